// The engine against tables written by the original database engine.
#include <gtest/gtest.h>

#include "platform/paradox/family.h"
#include "platform/paradox/files.h"
#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"
#include "platform/paradox/writer.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

using testing::SamplesDir;
using testing::TempDir;

std::vector<std::filesystem::path> SampleTables() {
  std::vector<std::filesystem::path> tables;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SamplesDir())) {
    if (EqualsNoCase(entry.path().extension().string(), ".db")) tables.push_back(entry.path());
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

bool Writable(const TableFile& table) {
  for (const FieldDesc& f : table.Fields()) {
    if (IsBlobType(f.type)) return false;
  }
  return table.CodePageSupported();
}

class SampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SamplesDir().empty()) GTEST_SKIP() << "samples directory not available";
  }
};

TEST_F(SampleTest, EveryTableReadsAndEveryPrimaryIndexVerifies) {
  for (const std::filesystem::path& path : SampleTables()) {
    SCOPED_TRACE(path.string());
    const bool encryptedSample = path.parent_path().filename() == "encrypt";
    try {
      const TableFile table = TableFile::Read(path);
      EXPECT_FALSE(encryptedSample);
      EXPECT_EQ(table.RowCount(), table.Header().numRecords);
      for (const std::string& w : table.Warnings()) {
        EXPECT_NE(w.find("code page"), std::string::npos) << w;
      }
      for (std::size_t r = 0; r < table.RowCount(); ++r) {
        for (std::size_t f = 0; f < table.FieldCount(); ++f) (void)table.Get(r, f);
      }
      if (const auto px = FindSibling(path, ".px"); px && table.IsKeyed()) {
        EXPECT_EQ(VerifyPrimaryIndex(table, *px), std::vector<std::string>{});
      }
    } catch (const EncryptedTableError& e) {
      EXPECT_TRUE(encryptedSample) << e.what();
      EXPECT_NE(std::string(e.what()).find("encrypted"), std::string::npos);
    }
  }
}

TEST_F(SampleTest, RewrittenTablesEqualTheOriginalsAndTheirIndexesVerify) {
  for (const std::filesystem::path& path : SampleTables()) {
    if (path.parent_path().filename() == "encrypt") continue;
    const TableFile original = TableFile::Read(path);
    if (!Writable(original)) continue;
    SCOPED_TRACE(path.string());
    TableBuilder builder(SchemaOf(original));
    for (std::size_t r = 0; r < original.RowCount(); ++r) builder.AddRecord(original.Record(r));
    TempDir dir;
    const std::string name = path.stem().string();
    WriteTableFamily(dir.Path(), name, builder);
    const TableFile copy = TableFile::Read(*FindTableFile(dir.Path(), name));
    // Same rows in the same order: the engine's key order is the original engine's.
    EXPECT_EQ(testing::AllRows(copy), testing::AllRows(original));
    EXPECT_EQ(copy.CodePage(), original.CodePage());
    EXPECT_EQ(copy.SortOrderId(), original.SortOrderId());
    EXPECT_EQ(copy.Header().changeCount2, original.Header().changeCount2);
    EXPECT_EQ(copy.KeyFieldCount(), original.KeyFieldCount());
    if (original.IsKeyed()) {
      const auto px = FindSibling(dir / (name + ".db"), ".px");
      ASSERT_TRUE(px.has_value());
      EXPECT_EQ(VerifyPrimaryIndex(copy, *px), std::vector<std::string>{});
    }
  }
}

TEST_F(SampleTest, FamiliesWithSecondaryIndexesRewriteThroughTheFamilyApi) {
  std::size_t rewritten = 0;
  for (const std::filesystem::path& path : SampleTables()) {
    const std::string stem = path.stem().string();
    const std::filesystem::path sampleDir = path.parent_path();
    if (ListSecondaryIndexFiles(sampleDir, stem).empty()) continue;
    if (!Writable(TableFile::Read(path))) continue;
    SCOPED_TRACE(path.string());
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(sampleDir)) {
      if (EqualsNoCase(entry.path().stem().string(), stem)) {
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
      }
    }
    const TableFamily family = OpenTableFamily(dir.Path(), stem);
    ASSERT_FALSE(family.indexes.empty());
    TableBuilder builder(SchemaOf(family.table));
    for (std::size_t r = 0; r < family.table.RowCount(); ++r) {
      builder.AddRecord(family.table.Record(r));
    }
    try {
      WriteTableFamily(dir.Path(), stem, builder, family.indexes);
    } catch (const SecondaryIndexError& e) {
      EXPECT_EQ(e.GetReason(), SecondaryIndexError::Reason::kUnsupported) << e.what();
      continue;
    }
    const TableFamily again = OpenTableFamily(dir.Path(), stem);
    EXPECT_EQ(testing::AllRows(again.table), testing::AllRows(family.table));
    EXPECT_EQ(again.indexes.size(), family.indexes.size());
    if (family.table.IsKeyed()) {
      EXPECT_EQ(VerifyPrimaryIndex(again.table, *FindSibling(dir / (stem + ".db"), ".px")),
                std::vector<std::string>{});
    }
    EXPECT_EQ(VerifySecondaryIndexes(dir.Path(), stem), std::vector<std::string>{});
    ++rewritten;
  }
  EXPECT_GT(rewritten, 0u);
}

TEST_F(SampleTest, FieldValuesDecodeAsTheEngineWroteThem) {
  struct Case {
    const char* file;
    std::size_t row;
    std::size_t field;
    const char* text;  // FormatValue form; "" = NULL
  };
  const Case cases[] = {
      {"fields/time.db", 0, 0, "01:00:01"},
      {"fields/time.db", 1, 0, ""},
      {"fields/timestamp.db", 1, 0, "2020-02-01 01:00:01"},
      {"fields/date7.db", 0, 0, "2018-01-01"},
      {"fields/date7.db", 3, 0, ""},
      {"fields/long.db", 2, 0, "3"},
      {"fields/long.db", 2, 1, ""},
      {"fields/logical.db", 1, 0, "False"},
      {"fields/bcd.db", 1, 0, "-1.23"},
      {"fields/memo.db", 1, 1, "01234567890\n"},
      {"db/DECIMAL.DB", 8, 0, "-1.387"},
      {"db/SERVER.DB", 2, 1, "/NEWCUST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " row " + std::to_string(c.row));
    const TableFile table = TableFile::Read(SamplesDir() / c.file);
    ASSERT_LT(c.row, table.RowCount());
    EXPECT_EQ(FormatValue(table.Get(c.row, c.field), table.Fields()[c.field].type), c.text);
    EXPECT_EQ(table.IsNull(c.row, c.field), std::string(c.text).empty());
  }
  const TableFile autoInc = TableFile::Read(SamplesDir() / "fields/long.db");
  EXPECT_EQ(autoInc.Header().autoInc, 3u);
}

TEST_F(SampleTest, MissingBlobFileGivesNullsAndAFlag) {
  TempDir dir;
  std::filesystem::copy_file(SamplesDir() / "fields/memo.db", dir / "memo.db");
  const TableFile withBlobs = TableFile::Read(SamplesDir() / "fields/memo.db");
  EXPECT_FALSE(withBlobs.BlobFileMissing());
  EXPECT_FALSE(withBlobs.IsNull(0, 1));
  for (const ReadOptions options : {ReadOptions{}, ReadOptions{false}}) {
    const TableFile table = TableFile::Read(dir / "memo.db", options);
    EXPECT_TRUE(table.BlobFileMissing());
    ASSERT_EQ(table.RowCount(), 2u);
    EXPECT_TRUE(table.IsNull(0, 1)) << "data lives only in the .mb";
    EXPECT_EQ(table.Get(0, 0), Value{std::int64_t{1}});
  }
}

TEST_F(SampleTest, DamagedBlobReferencesRaiseFormatError) {
  const std::filesystem::path sample = SamplesDir() / "fields/memo.db";
  std::vector<std::uint8_t> db = testing::ReadFile(sample);
  std::vector<std::uint8_t> mb = testing::ReadFile(SamplesDir() / "fields/memo.mb");
  const TableFile good = TableFile::FromBytes(db, "memo.db", mb);
  const std::size_t leader = good.Fields()[1].StorageSize() - kBlobTailSize;
  const std::size_t tail = BlockOffset(good.Header(), good.Blocks()[0].number) + kBlockHeaderSize +
                           good.FieldOffset(1) + leader;
  struct Damage {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  const Damage cases[] = {{"block beyond the .mb", tail + 3, 0x7F},
                          {"slot index out of range", tail, 0x70},
                          {"length larger than the BLOB", tail + 6, 0x7F}};
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    std::vector<std::uint8_t> bad = db;
    bad[d.at] = d.value;
    const TableFile table = TableFile::FromBytes(bad, "memo.db", mb);
    EXPECT_THROW((void)table.Get(0, 1), FormatError);
  }
}

}  // namespace
}  // namespace paradox
