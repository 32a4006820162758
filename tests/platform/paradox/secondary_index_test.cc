#include "platform/paradox/secondary_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if defined(TAVROS_HAVE_PXLIB)
extern "C" {
#include <paradox.h>
}
#endif

#include "platform/paradox/commit.h"
#include "platform/paradox/format.h"
#include "platform/paradox/writer.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Helpers

using testing::SamplesDir;

#define SKIP_WITHOUT_SAMPLES()                                                        \
  if (SamplesDir().empty()) {                                                         \
    GTEST_SKIP() << "engine-written sample files not found (" TAVROS_SAMPLES_DIR ")"; \
  }

FileImage LoadImage(const fs::path& path) {
  return FileImage{path.filename().string(), testing::ReadFile(path)};
}

const FileImage* Find(const std::vector<FileImage>& images, const std::string& name) {
  for (const FileImage& f : images) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

FileImage& FindMutable(std::vector<FileImage>& images, const std::string& name) {
  for (FileImage& f : images) {
    if (f.name == name) return f;
  }
  ADD_FAILURE() << "no image " << name;
  return images.front();
}

FileHeader Header(const FileImage& f) {
  return ParseHeader(f.bytes, f.bytes.size(), f.name);
}

std::uint16_t RawU16(const FileImage& f, std::size_t offset) {
  return testing::Le16(f.bytes, offset);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// A sample family loaded as images: the .DB, its .PX (if any) and its index files.
struct Family {
  FileImage db;
  std::optional<FileImage> px;
  std::vector<FileImage> indexFiles;
};

Family LoadSampleFamily(const std::string& folder, const std::string& base) {
  Family f;
  for (const auto& entry : fs::directory_iterator(SamplesDir() / folder)) {
    const std::string name = entry.path().filename().string();
    const std::string stem = entry.path().stem().string();
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
    if (stem != base) continue;
    if (ext == ".DB") f.db = LoadImage(entry.path());
    if (ext == ".PX") f.px = LoadImage(entry.path());
    if (IsSecondaryIndexFileName(name, base)) f.indexFiles.push_back(LoadImage(entry.path()));
  }
  return f;
}

// The header relations engine-written families show between a table, its primary index and a
// maintained secondary index; our own files must show them too.
void ExpectFamilyStructure(const FileHeader& db, const FileHeader& px, const FileImage& x,
                           const FileImage& y, bool checkTableCounter) {
  SCOPED_TRACE(x.name);
  const FileHeader xh = Header(x);
  const FileHeader yh = Header(y);
  const bool named = xh.fileType == FileType::kSecondaryIncrementalG;
  EXPECT_TRUE(named || xh.fileType == FileType::kSecondaryIncremental);
  EXPECT_EQ(yh.fileType, named ? FileType::kSecondaryIndexYG : FileType::kSecondaryIndexY);
  EXPECT_EQ(xh.fileVersionId, db.fileVersionId);
  EXPECT_EQ(xh.maxTableSize, db.maxTableSize);
  EXPECT_EQ(xh.numRecords, db.numRecords);
  EXPECT_EQ(xh.sortOrder, db.sortOrder);
  EXPECT_EQ(xh.sortOrderId, db.sortOrderId);
  EXPECT_EQ(xh.codePage, db.codePage);
  EXPECT_EQ(xh.encryption1, kEncryption1V4);
  EXPECT_EQ(xh.rightsMask, 0x0F1F);
  EXPECT_EQ(xh.byte56, 0x20);
  EXPECT_EQ(xh.indexChangeCount, 0xFF);
  EXPECT_EQ(x.bytes[0x2F], px.indexChangeCount) << "X must name the .PX revision it belongs to";
  if (checkTableCounter) {
    EXPECT_EQ(xh.changeCount2, db.changeCount2);
  }
  // Index fields, then the table's key fields, then the block hint.
  ASSERT_GE(xh.fields.size(), db.primaryKeyFields + 2u);
  const std::size_t indexFields = xh.fields.size() - db.primaryKeyFields - 1;
  EXPECT_EQ(xh.primaryKeyFields, indexFields + db.primaryKeyFields);
  EXPECT_EQ(xh.indexFieldNumber, xh.fieldNumbers.at(0) & 0x7FFF);
  for (std::size_t i = 0; i < db.primaryKeyFields; ++i) {
    EXPECT_EQ(xh.fields[indexFields + i].type, db.fields[i].type);
    EXPECT_EQ(xh.fieldNumbers[indexFields + i], indexFields + i + 1);
  }
  EXPECT_EQ(xh.fields.back().name, "Blk Num");
  EXPECT_EQ(xh.fields.back().type, FieldType::kShort);
  std::uint16_t maxNumber = 0;
  for (std::uint16_t n : xh.fieldNumbers)
    maxNumber = std::max<std::uint16_t>(maxNumber, n & 0x7FFF);
  EXPECT_EQ(RawU16(x, 0x64), maxNumber + 1);
  if (named) {
    ASSERT_FALSE(xh.indexName.empty());
    const std::size_t at = RawU16(x, 0x68) + 0x58u;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x.bytes.data() + at)), xh.indexName);
  } else {
    EXPECT_TRUE(xh.indexName.empty());
    EXPECT_EQ(xh.word68, 0);
  }
  // The Y file is the primary index of the X file.
  EXPECT_EQ(yh.fields.size(), xh.primaryKeyFields);
  for (std::size_t i = 0; i < yh.fields.size(); ++i) {
    EXPECT_EQ(yh.fields[i].type, xh.fields[i].type);
    EXPECT_EQ(yh.fields[i].sizeByte, xh.fields[i].sizeByte);
  }
  EXPECT_EQ(yh.recordSize, xh.recordSize - 2 + 6);
  EXPECT_EQ(yh.maxTableSize, 2);
  EXPECT_EQ(yh.sortOrder, db.sortOrder);
  EXPECT_EQ(yh.primaryKeyFields, 0);
  EXPECT_EQ(yh.encryption1, 0u);
  EXPECT_EQ(yh.indexRoot, 1);
  if (xh.numRecords == 0) {
    EXPECT_EQ(yh.numIndexLevels, 0);
  } else {
    EXPECT_GE(yh.numIndexLevels, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Definitions and contents of engine-written samples

struct SampleIndex {
  const char* folder;
  const char* base;
  const char* xFile;
  const char* yFile;
  const char* name;
  std::vector<std::string> fields;
  bool caseInsensitive;
  bool descending;
  bool maintained;
  bool rebuildable;
};

const std::vector<SampleIndex>& SampleIndexes() {
  static const std::vector<SampleIndex> cases = {
      {"db",
       "CUSTOMER",
       "CUSTOMER.X06",
       "CUSTOMER.Y06",
       "City",
       {"City"},
       false,
       false,
       true,
       true},
      {"db",
       "AREACODES",
       "AREACODES.XG0",
       "AREACODES.YG0",
       "ste",
       {"State"},
       true,
       false,
       true,
       true},
      {"joins", "C", "C.X02", "C.Y02", "A", {"A"}, false, false, true, true},
      {"joins", "C", "C.X03", "C.Y03", "B", {"B"}, false, false, true, true},
      {"joins", "fk4", "fk4.XG0", "fk4.YG0", "reference", {"FK1", "FK"}, false, false, true, true},
      {"joins", "multiple", "multiple.X02", "multiple.Y02", "FK", {"FK"}, false, false, true, true},
      {"joins",
       "multiple",
       "multiple.X04",
       "multiple.Y04",
       "FK2",
       {"FK2"},
       false,
       false,
       true,
       true},
      {"joins",
       "indexed",
       "indexed.xg0",
       "indexed.yg0",
       "Descending",
       {"Indexed"},
       true,
       true,
       false,
       false},
      {"joins", "case", "case.x01", "case.y01", "C", {"C"}, false, false, false, false},
  };
  return cases;
}

TEST(SecondaryIndexSamples, DefinitionsAreReadFromTheFiles) {
  SKIP_WITHOUT_SAMPLES();
  for (const SampleIndex& c : SampleIndexes()) {
    SCOPED_TRACE(c.xFile);
    const std::vector<SecondaryIndexDef> defs =
        ReadSecondaryIndexDefs(SamplesDir() / c.folder, c.base);
    const auto it = std::find_if(defs.begin(), defs.end(), [&](const SecondaryIndexDef& d) {
      return d.xFileName == c.xFile;
    });
    ASSERT_NE(it, defs.end());
    EXPECT_EQ(it->name, c.name);
    EXPECT_EQ(it->fields, c.fields);
    EXPECT_EQ(it->yFileName, c.yFile);
    EXPECT_EQ(it->caseInsensitive, c.caseInsensitive);
    EXPECT_EQ(it->descending, c.descending);
    EXPECT_EQ(it->maintained, c.maintained);
    EXPECT_FALSE(it->unique);
    EXPECT_EQ(it->rebuildProblem.empty(), c.rebuildable) << it->rebuildProblem;
  }
}

TEST(SecondaryIndexSamples, VerifyAgainstTheirTables) {
  SKIP_WITHOUT_SAMPLES();
  for (const char* family :
       {"db/CUSTOMER", "db/AREACODES", "joins/C", "joins/fk1", "joins/fk2", "joins/fk3",
        "joins/fk4", "joins/multiple", "joins/to_multiple", "joins/indexed", "joins/case"}) {
    SCOPED_TRACE(family);
    const fs::path path = SamplesDir() / family;
    EXPECT_EQ(Joined(VerifySecondaryIndexes(path.parent_path(), path.filename().string())), "");
  }
}

TEST(SecondaryIndexSamples, EntriesFollowIndexValueThenKeyWithBlockHints) {
  SKIP_WITHOUT_SAMPLES();
  const Family f = LoadSampleFamily("db", "CUSTOMER");
  const SecondaryIndexContents c = ReadSecondaryIndexContents(
      f.db, *Find(f.indexFiles, "CUSTOMER.X06"), *Find(f.indexFiles, "CUSTOMER.Y06"));
  ASSERT_EQ(c.entries.size(), 20u);
  EXPECT_EQ(c.indexFieldCount, 1u);
  // Three customers in Aptos (numbers 12..14), all in the third of four 5-row blocks.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(DecodeAlpha(c.entries[i].indexKey.data(), 15), "Aptos");
    EXPECT_EQ(DecodeLong(c.entries[i].primaryKey.data()), 12 + i);
    EXPECT_EQ(c.entries[i].hint, 3);
  }
  EXPECT_EQ(DecodeAlpha(c.entries[3].indexKey.data(), 15), "Los Gatos");
  EXPECT_EQ(c.entries[3].hint, 1);
  EXPECT_EQ(c.yHeader.numRecords, 1u);
}

// Rebuilding a sample's index from its table must give the engine's own bytes: same records in
// the same blocks, same Y entries, same header layout.
TEST(SecondaryIndexSamples, RebuildReproducesTheEngineFiles) {
  SKIP_WITHOUT_SAMPLES();
  for (const SampleIndex& c : SampleIndexes()) {
    if (!c.rebuildable) continue;
    SCOPED_TRACE(c.xFile);
    const Family f = LoadSampleFamily(c.folder, c.base);
    ASSERT_TRUE(f.px);
    std::vector<SecondaryIndexDef> defs = ReadSecondaryIndexDefs(f.db, f.indexFiles);
    defs.erase(std::remove_if(defs.begin(), defs.end(),
                              [&](const SecondaryIndexDef& d) { return d.xFileName != c.xFile; }),
               defs.end());
    ASSERT_EQ(defs.size(), 1u);
    const std::vector<FileImage> built = BuildSecondaryIndexFiles(f.db, *f.px, defs);
    ASSERT_EQ(built.size(), 2u);
    const FileImage& x = built[0];
    const FileImage& y = built[1];
    EXPECT_EQ(x.name, c.xFile);
    EXPECT_EQ(y.name, c.yFile);
    const FileImage& sx = *Find(f.indexFiles, c.xFile);
    const FileImage& sy = *Find(f.indexFiles, c.yFile);
    const FileHeader bh = Header(x);
    const FileHeader sh = Header(sx);
    EXPECT_EQ(bh.recordSize, sh.recordSize);
    EXPECT_EQ(bh.fileType, sh.fileType);
    EXPECT_EQ(bh.numRecords, sh.numRecords);
    EXPECT_EQ(bh.fileBlocks, sh.fileBlocks);
    EXPECT_EQ(bh.firstBlock, sh.firstBlock);
    EXPECT_EQ(bh.lastBlock, sh.lastBlock);
    EXPECT_EQ(bh.indexFieldNumber, sh.indexFieldNumber);
    EXPECT_EQ(bh.primaryKeyFields, sh.primaryKeyFields);
    EXPECT_EQ(bh.fields, sh.fields);
    EXPECT_EQ(bh.fieldNumbers, sh.fieldNumbers);
    EXPECT_EQ(bh.sortOrderId, sh.sortOrderId);
    EXPECT_EQ(bh.indexName, sh.indexName);
    EXPECT_EQ(bh.refIntegrity, sh.refIntegrity);
    EXPECT_EQ(bh.word68, sh.word68);
    EXPECT_EQ(bh.realHeaderSize, sh.realHeaderSize);
    EXPECT_EQ(RawU16(x, 0x64), RawU16(sx, 0x64));
    EXPECT_EQ(x.bytes[0x2F], sx.bytes[0x2F]);
    // Data: every used byte of every block.
    const std::size_t blockSize = bh.BlockSize();
    for (std::size_t b = 0; b < bh.fileBlocks; ++b) {
      const std::size_t at = bh.headerSize + b * blockSize;
      const std::size_t used =
          kBlockHeaderSize +
          static_cast<std::size_t>(ParseBlockHeader(x.bytes.data() + at).lastRecordOffset +
                                   bh.recordSize);
      ASSERT_LE(at + used, sx.bytes.size());
      EXPECT_TRUE(
          std::equal(x.bytes.begin() + at, x.bytes.begin() + at + used, sx.bytes.begin() + at))
          << "X block " << b + 1;
    }
    const FileHeader byh = Header(y);
    const FileHeader syh = Header(sy);
    EXPECT_EQ(byh.recordSize, syh.recordSize);
    EXPECT_EQ(byh.numRecords, syh.numRecords);
    EXPECT_EQ(byh.fileBlocks, syh.fileBlocks);
    EXPECT_EQ(byh.indexRoot, syh.indexRoot);
    EXPECT_EQ(byh.numIndexLevels, syh.numIndexLevels);
    EXPECT_EQ(byh.realHeaderSize, syh.realHeaderSize);
    if (byh.fileBlocks > 0) {
      const std::size_t at = byh.headerSize;
      const std::size_t used = kBlockHeaderSize + byh.numRecords * byh.recordSize;
      EXPECT_TRUE(
          std::equal(y.bytes.begin() + at, y.bytes.begin() + at + used, sy.bytes.begin() + at));
    }
    ExpectFamilyStructure(Header(f.db), Header(*f.px), sx, sy, c.base != std::string("fk4"));
    ExpectFamilyStructure(Header(f.db), Header(*f.px), x, y, true);
  }
}

TEST(SecondaryIndexSamples, IndexesTheEngineCannotRebuildAreRefusedByName) {
  SKIP_WITHOUT_SAMPLES();
  for (const SampleIndex& c : SampleIndexes()) {
    if (c.rebuildable) continue;
    SCOPED_TRACE(c.xFile);
    Family f = LoadSampleFamily(c.folder, c.base);
    // Unkeyed tables have no .PX; hand in any primary index so that the definition decides.
    const Family keyed = LoadSampleFamily("db", "CUSTOMER");
    const std::vector<SecondaryIndexDef> defs = ReadSecondaryIndexDefs(f.db, f.indexFiles);
    try {
      BuildSecondaryIndexFiles(f.db, *keyed.px, defs);
      ADD_FAILURE() << "no error";
    } catch (const SecondaryIndexError& e) {
      EXPECT_EQ(e.GetReason(), SecondaryIndexError::Reason::kUnsupported);
      EXPECT_EQ(e.IndexName(), c.name);
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.name + "\""), std::string::npos)
          << e.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A table like KVTMain: keyed on PUMPSERIE, with a unique single-field and a unique composite
// index.

struct Series {
  std::string code;
  std::int64_t importOrder;
  std::string centre;
  std::string lang;
  std::string text;  // PUMPTEXT; empty: centre and code
};

TableSchema KvtMainSchema() {
  TableSchema schema;
  schema.fields = {{"PUMPSERIE", FieldType::kAlpha, 2},
                   {"IMPORTORDER", FieldType::kShort, 0},
                   {"PROCENTR", FieldType::kAlpha, 3},
                   {"PUMPTEXT", FieldType::kAlpha, 5},
                   {"PUMPTEXT_LANG", FieldType::kAlpha, 50}};
  schema.keyFieldCount = 1;
  schema.updateTime = 1'700'000'000u;
  return schema;
}

TableImages BuildKvtMain(const std::vector<Series>& rows) {
  TableBuilder builder(KvtMainSchema());
  for (const Series& s : rows) {
    const Value values[] = {s.code, s.importOrder, s.centre,
                            s.text.empty() ? s.centre + s.code : s.text,
                            s.lang.empty() ? Value{} : Value{s.lang}};
    builder.AddRow(values);
  }
  return builder.Build("KVTMain.DB");
}

std::vector<SecondaryIndexDef> KvtMainIndexes() {
  SecondaryIndexDef order;
  order.name = "IDX_IMPORTORDER";
  order.fields = {"IMPORTORDER"};
  order.unique = true;
  SecondaryIndexDef text;
  text.name = "IDX_PUMPTEXT_LANG";
  text.fields = {"PUMPTEXT_LANG", "PUMPTEXT"};
  text.unique = true;
  return {order, text};
}

const std::vector<Series>& FourSeries() {
  static const std::vector<Series> rows = {{"QZ", 10003, "HXA", "Pumps QZ"},
                                           {"AB", 10001, "HXA", ""},
                                           {"MX", 20001, "HXB", "Accessories"},
                                           {"CD", 10002, "HXB", ""}};
  return rows;
}

struct Built {
  FileImage db;
  FileImage px;
  std::vector<FileImage> indexFiles;
};

Built BuildFamily(const std::vector<Series>& rows, const std::vector<SecondaryIndexDef>& defs) {
  const TableImages t = BuildKvtMain(rows);
  Built b{{"KVTMain.DB", t.db}, {"KVTMain.PX", t.px}, {}};
  b.indexFiles = BuildSecondaryIndexFiles(b.db, b.px, defs);
  return b;
}

TEST(SecondaryIndexWrite, KvtMainIndexesHaveTheEngineStructure) {
  const std::vector<SecondaryIndexDef> defs = KvtMainIndexes();
  const Built b = BuildFamily(FourSeries(), defs);
  ASSERT_EQ(b.indexFiles.size(), 4u);
  const char* names[] = {"KVTMain.XG0", "KVTMain.YG0", "KVTMain.XG1", "KVTMain.YG1"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(b.indexFiles[i].name, names[i]);
  const FileHeader db = Header(b.db);
  const FileHeader px = Header(b.px);
  for (std::size_t i = 0; i < 4; i += 2) {
    ExpectFamilyStructure(db, px, b.indexFiles[i], b.indexFiles[i + 1], true);
  }

  const FileHeader x0 = Header(b.indexFiles[0]);
  EXPECT_EQ(x0.indexName, "IDX_IMPORTORDER");
  EXPECT_EQ(x0.tableName, "KVTMain.XG0");
  EXPECT_EQ(x0.indexFieldNumber, 2);
  EXPECT_EQ(x0.fieldNumbers, (std::vector<std::uint16_t>{2, 2, 3}));
  EXPECT_EQ(x0.refIntegrity, 0);  // case-sensitive, ascending
  const FileHeader x1 = Header(b.indexFiles[2]);
  EXPECT_EQ(x1.indexName, "IDX_PUMPTEXT_LANG");
  EXPECT_EQ(x1.fieldNumbers, (std::vector<std::uint16_t>{5, 4, 3, 4}));
  EXPECT_EQ(x1.fields[0].name, "PUMPTEXT_LANG");
  EXPECT_EQ(x1.fields[1].name, "PUMPTEXT");
  EXPECT_EQ(x1.fields[2].name, "PUMPSERIE");

  // Family counters: one sequence after the .PX, the Y repeating its X's change counter.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Header(b.indexFiles[i]).sequence12, px.sequence12 + 1 + i) << b.indexFiles[i].name;
  }
  EXPECT_EQ(Header(b.indexFiles[1]).indexChangeCount, x0.changeCount1);
  EXPECT_GE(x0.changeCount1, 2);

  const SecondaryIndexContents byOrder =
      ReadSecondaryIndexContents(b.db, b.indexFiles[0], b.indexFiles[1]);
  std::vector<std::string> order;
  for (const SecondaryIndexEntry& e : byOrder.entries) {
    order.emplace_back(DecodeAlpha(e.primaryKey.data(), 2));
    EXPECT_EQ(e.hint, 1);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"AB", "CD", "QZ", "MX"}));

  const SecondaryIndexContents byText =
      ReadSecondaryIndexContents(b.db, b.indexFiles[2], b.indexFiles[3]);
  order.clear();
  for (const SecondaryIndexEntry& e : byText.entries) {
    order.emplace_back(DecodeAlpha(e.primaryKey.data(), 2));
  }
  // Blank PUMPTEXT_LANG sorts first, then by PUMPTEXT.
  EXPECT_EQ(order, (std::vector<std::string>{"AB", "CD", "MX", "QZ"}));

  EXPECT_EQ(Joined(VerifySecondaryIndexes(b.db, &b.px, b.indexFiles, &defs)), "");
}

TEST(SecondaryIndexWrite, SingleFieldIndexGoesToAnXnnFile) {
  SecondaryIndexDef def;
  def.name = "PROCENTR";
  def.fields = {"PROCENTR"};
  const Built b = BuildFamily(FourSeries(), {def});
  ASSERT_EQ(b.indexFiles.size(), 2u);
  EXPECT_EQ(b.indexFiles[0].name, "KVTMain.X03");
  EXPECT_EQ(b.indexFiles[1].name, "KVTMain.Y03");
  const FileHeader x = Header(b.indexFiles[0]);
  EXPECT_EQ(x.fileType, FileType::kSecondaryIncremental);
  EXPECT_EQ(x.indexFieldNumber, 3);
  EXPECT_TRUE(x.indexName.empty());
  ExpectFamilyStructure(Header(b.db), Header(b.px), b.indexFiles[0], b.indexFiles[1], true);
  const std::vector<SecondaryIndexDef> read = ReadSecondaryIndexDefs(b.db, b.indexFiles);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, "PROCENTR");
  EXPECT_TRUE(read[0].IsSingleFieldFile());
  EXPECT_EQ(Joined(VerifySecondaryIndexes(b.db, &b.px, b.indexFiles)), "");
}

TEST(SecondaryIndexWrite, LargeTableGetsMultiBlockFilesAndATwoLevelTree) {
  std::vector<Series> rows;
  for (int i = 0; i < 676; ++i) {
    const std::string code{static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
    // 7919 is prime to 676: every import order once, in an order unlike the key's.
    rows.push_back({code, 10000 + (i * 7919) % 676, "HXA", "Series " + std::to_string(675 - i)});
  }
  const std::vector<SecondaryIndexDef> defs = KvtMainIndexes();
  const Built b = BuildFamily(rows, defs);
  const FileHeader x1 = Header(b.indexFiles[2]);
  const FileHeader y1 = Header(b.indexFiles[3]);
  EXPECT_GT(x1.fileBlocks, 1);
  EXPECT_EQ(x1.numRecords, rows.size());
  EXPECT_EQ(Joined(VerifySecondaryIndexes(b.db, &b.px, b.indexFiles, &defs)), "");

  // A table large enough for a second level in the Y file: 59-byte entries fill 34 to a
  // 2 KiB block, 63-byte Y entries 32 to a block, so more than 32 X blocks.
  TableSchema schema;
  schema.fields = {{"ID", FieldType::kLong, 0}, {"NAME", FieldType::kAlpha, 60}};
  schema.keyFieldCount = 1;
  schema.updateTime = 1u;
  TableBuilder builder(schema);
  for (std::int64_t i = 0; i < 3000; ++i) {
    const Value values[] = {i, "name " + std::to_string((i * 7) % 3000)};
    builder.AddRow(values);
  }
  const TableImages t = builder.Build("BIG.DB");
  SecondaryIndexDef byName;
  byName.name = "ByName";
  byName.fields = {"NAME"};
  byName.unique = true;
  const FileImage db{"BIG.DB", t.db};
  const FileImage px{"BIG.PX", t.px};
  const std::vector<FileImage> files = BuildSecondaryIndexFiles(db, px, {byName});
  const FileHeader y = Header(files[1]);
  EXPECT_EQ(y.numIndexLevels, 2);
  EXPECT_EQ(y.indexRoot, 1);
  EXPECT_GT(y.fileBlocks, 2);
  EXPECT_EQ(Joined(VerifySecondaryIndexes(db, &px, files)), "");
}

TEST(SecondaryIndexWrite, DuplicateValuesInAUniqueIndexAreRefused) {
  struct Case {
    const char* what;
    std::vector<Series> rows;
    const char* index;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"same import order",
       {{"QZ", 10007, "HXA", "a"}, {"AB", 10007, "HXA", "b"}},
       "IDX_IMPORTORDER",
       "IMPORTORDER = 10007"},
      {"same text and keyword",
       {{"QZ", 10001, "HXA", "Text", "HXAQZ"}, {"AB", 10002, "HXA", "Text", "HXAQZ"}},
       "IDX_PUMPTEXT_LANG",
       "PUMPTEXT_LANG = \"Text\", PUMPTEXT = \"HXAQZ\""},
      {"both blank",
       {{"QZ", 10001, "HXA", "", " "}, {"AB", 10002, "HXA", "", " "}},
       "IDX_PUMPTEXT_LANG",
       "PUMPTEXT_LANG = (blank)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TableImages t = BuildKvtMain(c.rows);
    try {
      BuildSecondaryIndexFiles({"KVTMain.DB", t.db}, {"KVTMain.PX", t.px}, KvtMainIndexes());
      ADD_FAILURE() << "no error";
    } catch (const SecondaryIndexError& e) {
      EXPECT_EQ(e.GetReason(), SecondaryIndexError::Reason::kKeyViolation);
      EXPECT_EQ(e.IndexName(), c.index);
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("KVTMain.DB"), std::string::npos) << e.what();
    }
  }
  // The same values in a non-unique index are fine.
  std::vector<SecondaryIndexDef> plain = KvtMainIndexes();
  plain[0].unique = false;
  plain.pop_back();
  const Built b = BuildFamily({{"QZ", 10007, "HXA", "a"}, {"AB", 10007, "HXA", "b"}}, plain);
  EXPECT_EQ(Joined(VerifySecondaryIndexes(b.db, &b.px, b.indexFiles)), "");
}

TEST(SecondaryIndexWrite, DefinitionsThatCannotBeWrittenAreRefusedByName) {
  using R = SecondaryIndexError::Reason;
  struct Case {
    const char* what;
    SecondaryIndexDef def;
    R reason;
    const char* problem;
  };
  auto def = [](std::string name, std::vector<std::string> fields) {
    SecondaryIndexDef d;
    d.name = std::move(name);
    d.fields = std::move(fields);
    return d;
  };
  SecondaryIndexDef descending = def("Newest", {"IMPORTORDER"});
  descending.descending = true;
  SecondaryIndexDef unmaintained = def("Loose", {"PROCENTR"});
  unmaintained.maintained = false;
  SecondaryIndexDef readBack = def("Odd", {"PROCENTR"});
  readBack.rebuildProblem = "its file layout is not recognised";
  const std::vector<Case> cases = {
      {"descending", descending, R::kUnsupported, "descending"},
      {"non-maintained", unmaintained, R::kUnsupported, "non-maintained"},
      {"unreproducible file", readBack, R::kUnsupported, "layout"},
      {"unknown field", def("ByColour", {"COLOUR"}), R::kInvalidDefinition, "no field COLOUR"},
      {"field twice", def("Twice", {"PROCENTR", "procentr"}), R::kInvalidDefinition, "twice"},
      {"no fields", def("Empty", {}), R::kInvalidDefinition, "1 to 16 fields"},
      {"named after another field", def("PUMPTEXT", {"PROCENTR"}), R::kInvalidDefinition,
       "field's name"},
      {"name outside the code page", def("\u0418\u043D\u0434\u0435\u043A\u0441", {"PROCENTR"}),
       R::kInvalidDefinition, "code page 1252"},
      {"name too long", def("IDX_A_NAME_OF_TWENTY_SIX_X", {"PROCENTR"}), R::kInvalidDefinition,
       "longer than 25"},
  };
  const TableImages t = BuildKvtMain(FourSeries());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      BuildSecondaryIndexFiles({"KVTMain.DB", t.db}, {"KVTMain.PX", t.px},
                               {KvtMainIndexes()[0], c.def});
      ADD_FAILURE() << "no error";
    } catch (const SecondaryIndexError& e) {
      EXPECT_EQ(e.GetReason(), c.reason);
      EXPECT_EQ(e.IndexName(), c.def.name);
      EXPECT_NE(std::string(e.what()).find("\"" + c.def.name + "\""), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
    }
  }
  // Two indexes of one name.
  EXPECT_THROW(BuildSecondaryIndexFiles({"KVTMain.DB", t.db}, {"KVTMain.PX", t.px},
                                        {KvtMainIndexes()[0], KvtMainIndexes()[0]}),
               SecondaryIndexError);
}

TEST(SecondaryIndexWrite, CaseInsensitiveIndexStoresUpperCaseAsciiAndRefusesOtherLetters) {
  SecondaryIndexDef def;
  def.name = "ByText";
  def.fields = {"PUMPTEXT_LANG"};
  def.caseInsensitive = true;
  const Built b = BuildFamily({{"QZ", 1, "HXA", "beta"}, {"AB", 2, "HXA", "Alpha"}}, {def});
  const FileHeader x = Header(b.indexFiles[0]);
  EXPECT_EQ(x.refIntegrity & kIndexOptionCaseInsensitive, kIndexOptionCaseInsensitive);
  const SecondaryIndexContents c =
      ReadSecondaryIndexContents(b.db, b.indexFiles[0], b.indexFiles[1]);
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(DecodeAlpha(c.entries[0].indexKey.data(), 50), "ALPHA");
  EXPECT_EQ(DecodeAlpha(c.entries[1].indexKey.data(), 50), "BETA");
  EXPECT_EQ(Joined(VerifySecondaryIndexes(b.db, &b.px, b.indexFiles)), "");

  const TableImages t = BuildKvtMain({{"QZ", 1, "HXA", "\xC3\xA9t\xC3\xA9"}});  // "été"
  try {
    BuildSecondaryIndexFiles({"KVTMain.DB", t.db}, {"KVTMain.PX", t.px}, {def});
    ADD_FAILURE() << "no error";
  } catch (const SecondaryIndexError& e) {
    EXPECT_EQ(e.IndexName(), "ByText");
    EXPECT_NE(std::string(e.what()).find("\"été\""), std::string::npos) << e.what();
  }
}

TEST(SecondaryIndexWrite, RebuildKeepsFileNamesAndAdvancesTheChangeCounter) {
  const std::vector<SecondaryIndexDef> defs = KvtMainIndexes();
  Built b = BuildFamily(FourSeries(), defs);
  // Files of another spelling, as copied from another system.
  b.indexFiles[2].name = "kvtmain.xg1";
  b.indexFiles[3].name = "kvtmain.yg1";
  std::vector<SecondaryIndexDef> read = ReadSecondaryIndexDefs(b.db, b.indexFiles);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "IDX_IMPORTORDER");
  EXPECT_EQ(read[1].name, "IDX_PUMPTEXT_LANG");
  EXPECT_EQ(read[1].fields, defs[1].fields);
  EXPECT_EQ(read[1].xFileName, "kvtmain.xg1");
  for (SecondaryIndexDef& d : read) d.unique = true;
  const std::vector<FileImage> again = BuildSecondaryIndexFiles(b.db, b.px, read);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[2].name, "kvtmain.xg1");
  EXPECT_EQ(again[3].name, "kvtmain.yg1");
  const FileHeader before = Header(b.indexFiles[0]);
  const FileHeader after = Header(again[0]);
  EXPECT_EQ(after.changeCount1, before.changeCount1 + 1);
  EXPECT_EQ(Header(again[1]).indexChangeCount, after.changeCount1);
  // Apart from that counter the files are the same.
  std::vector<std::uint8_t> x0 = again[0].bytes;
  x0[0x2D] = b.indexFiles[0].bytes[0x2D];
  EXPECT_EQ(x0, b.indexFiles[0].bytes);
}

TEST(SecondaryIndexRead, DamagedIndexFileLeavesTheTableReadableButIsNeverRewrittenStale) {
  Built b = BuildFamily(FourSeries(), KvtMainIndexes());
  b.indexFiles[2].bytes.resize(40);  // KVTMain.XG1 cut short
  const std::vector<SecondaryIndexDef> read = ReadSecondaryIndexDefs(b.db, b.indexFiles);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0].rebuildProblem.empty());
  EXPECT_EQ(read[1].name, "KVTMain.XG1");
  EXPECT_NE(read[1].rebuildProblem.find("cannot be read"), std::string::npos);
  try {
    BuildSecondaryIndexFiles(b.db, b.px, read);
    ADD_FAILURE() << "no error";
  } catch (const SecondaryIndexError& e) {
    EXPECT_EQ(e.IndexName(), "KVTMain.XG1");
    EXPECT_EQ(e.GetReason(), SecondaryIndexError::Reason::kUnsupported);
  }
  EXPECT_NE(Joined(VerifySecondaryIndexes(b.db, &b.px, b.indexFiles)).find("KVTMain.XG1: "),
            std::string::npos);
}

TEST(SecondaryIndexVerify, DamageIsReportedWithTheFileName) {
  const std::vector<SecondaryIndexDef> defs = KvtMainIndexes();
  const Built good = BuildFamily(FourSeries(), defs);
  const std::size_t data = Header(good.indexFiles[0]).headerSize + kBlockHeaderSize;
  const std::size_t rec = Header(good.indexFiles[0]).recordSize;
  struct Case {
    const char* what;
    void (*damage)(Built&, std::size_t data, std::size_t rec);
    const char* file;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"entries swapped",
       [](Built& b, std::size_t at, std::size_t size) {
         auto& x = FindMutable(b.indexFiles, "KVTMain.XG0").bytes;
         std::swap_ranges(x.begin() + at, x.begin() + at + size, x.begin() + at + size);
       },
       "KVTMain.XG0", "out of key order"},
      {"wrong block hint",
       [](Built& b, std::size_t at, std::size_t size) {
         auto& x = FindMutable(b.indexFiles, "KVTMain.XG0").bytes;
         EncodeShort(2, x.data() + at + size - 2);
       },
       "KVTMain.XG0", "gives block 2"},
      {"stale index value",
       [](Built& b, std::size_t at, std::size_t) {
         auto& x = FindMutable(b.indexFiles, "KVTMain.XG0").bytes;
         EncodeShort(9999, x.data() + at);
       },
       "KVTMain.XG0", "but the row has"},
      {"entry dropped",
       [](Built& b, std::size_t, std::size_t size) {
         auto& x = FindMutable(b.indexFiles, "KVTMain.XG0").bytes;
         const std::size_t blockAt = Header(b.indexFiles[0]).headerSize;
         const auto last = static_cast<std::int16_t>(x[blockAt + 4] | (x[blockAt + 5] << 8));
         x[blockAt + 4] = static_cast<std::uint8_t>(last - size);
         x[blockAt + 5] = static_cast<std::uint8_t>((last - size) >> 8);
         x[0x06] = 3;
       },
       "KVTMain.XG0", "is missing"},
      {"built for another primary index",
       [](Built& b, std::size_t, std::size_t) {
         FindMutable(b.indexFiles, "KVTMain.XG1").bytes[0x2F] ^= 0x01;
       },
       "KVTMain.XG1", "primary index revision"},
      {"leaf count wrong",
       [](Built& b, std::size_t, std::size_t) {
         auto& y = FindMutable(b.indexFiles, "KVTMain.YG1").bytes;
         const std::size_t entry = Header(b.indexFiles[3]).headerSize + kBlockHeaderSize;
         EncodeShort(3, y.data() + entry + Header(b.indexFiles[3]).recordSize - 4);
       },
       "KVTMain.YG1", "leaf entry 1"},
      {"Y file missing",
       [](Built& b, std::size_t, std::size_t) { b.indexFiles.erase(b.indexFiles.begin() + 1); },
       "KVTMain.XG0", "KVTMain.YG0 is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Built b = good;
    c.damage(b, data, rec);
    const std::string report = Joined(VerifySecondaryIndexes(b.db, &b.px, b.indexFiles, &defs));
    EXPECT_NE(report.find(std::string(c.file) + ": "), std::string::npos) << report;
    EXPECT_NE(report.find(c.problem), std::string::npos) << report;
  }
  // An index the caller expects but the family lacks.
  Built lacking = good;
  lacking.indexFiles.resize(2);
  EXPECT_NE(Joined(VerifySecondaryIndexes(lacking.db, &lacking.px, lacking.indexFiles, &defs))
                .find("\"IDX_PUMPTEXT_LANG\" is missing"),
            std::string::npos);
}

#if defined(TAVROS_HAVE_PXLIB)
// An independent reader opens the written X and Y files as tables and sees our records.
TEST(SecondaryIndexOracle, PxlibReadsTheWrittenFiles) {
  const testing::TempDir dir;
  const Built b = BuildFamily(FourSeries(), KvtMainIndexes());
  for (const FileImage& f : b.indexFiles) {
    SCOPED_TRACE(f.name);
    const fs::path path = dir / f.name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()),
               static_cast<std::streamsize>(f.bytes.size()));
    const FileHeader h = Header(f);
    pxdoc_t* doc = PX_new();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(PX_open_file(doc, path.c_str()), 0);
    EXPECT_EQ(PX_get_num_records(doc), static_cast<int>(h.numRecords));
    ASSERT_EQ(PX_get_num_fields(doc), static_cast<int>(h.fields.size()));
    const pxfield_t* fields = PX_get_fields(doc);
    const bool isX = h.fileType == FileType::kSecondaryIncrementalG;
    for (std::size_t i = 0; isX && i < h.fields.size(); ++i) {
      EXPECT_EQ(std::string(fields[i].px_fname), h.fields[i].name);
      EXPECT_EQ(fields[i].px_flen, static_cast<int>(h.fields[i].StorageSize()));
    }
    std::vector<char> record(h.recordSize);
    for (std::uint32_t r = 0; isX && r < h.numRecords; ++r) {
      ASSERT_NE(PX_get_record(doc, static_cast<int>(r), record.data()), nullptr);
      const std::uint8_t* ours =
          f.bytes.data() + h.headerSize + kBlockHeaderSize + r * h.recordSize;
      EXPECT_TRUE(std::equal(record.begin(), record.end(), reinterpret_cast<const char*>(ours)))
          << "record " << r;
    }
    PX_close(doc);
    PX_delete(doc);
  }
}
#endif

TEST(SecondaryIndexFiles, CommittedFamilyReadsBackAndStaleFilesAreFound) {
  const testing::TempDir temp;
  const fs::path& dir = temp.Path();
  const std::vector<SecondaryIndexDef> defs = KvtMainIndexes();
  const Built b = BuildFamily(FourSeries(), defs);
  std::vector<FileImage> family = b.indexFiles;
  family.push_back(b.db);
  family.push_back(b.px);
  // Leftovers of an older definition in other spellings.
  std::ofstream(dir / "KVTMAIN.xg3") << "old";
  std::ofstream(dir / "KVTMain.X05") << "old";
  std::ofstream(dir / "Other.XG0") << "other table";
  CommitFamily(dir, family);

  EXPECT_EQ(ListSecondaryIndexFiles(dir, "kvtmain"),
            (std::vector<std::string>{"KVTMAIN.xg3", "KVTMain.X05", "KVTMain.XG0", "KVTMain.XG1",
                                      "KVTMain.YG0", "KVTMain.YG1"}));
  EXPECT_EQ(StaleSecondaryIndexFiles(dir, "KVTMain", b.indexFiles),
            (std::vector<std::string>{"KVTMAIN.xg3", "KVTMain.X05"}));
  CommitFamily(dir, {}, StaleSecondaryIndexFiles(dir, "KVTMain", b.indexFiles));

  const std::vector<SecondaryIndexDef> read = ReadSecondaryIndexDefs(dir, "KVTMain");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "IDX_IMPORTORDER");
  EXPECT_EQ(read[1].fields, defs[1].fields);
  EXPECT_EQ(Joined(VerifySecondaryIndexes(dir, "KVTMain", &defs)), "");
  EXPECT_TRUE(ReadSecondaryIndexDefs(dir, "NoSuchTable").empty());
}

}  // namespace
}  // namespace paradox
