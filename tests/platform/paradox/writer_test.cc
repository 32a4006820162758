/*
 * Tests for the table writer, the primary-index verifier and the table-family helpers. A
 * TableBuilder takes a TableSchema and rows through AddRow; Build turns them into .db and .px byte
 * images, which TableFile::FromBytes reads back so that rows and header bytes can be compared.
 * VerifyPrimaryIndexBytes checks an index image against its table and returns a list of problems,
 * empty when none are found. WriteTableFamily and OpenTableFamily do the same work on files in a
 * temporary directory, where existing names, counters and any .val file must survive a rewrite.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/paradox/commit.h"
#include "platform/paradox/family.h"
#include "platform/paradox/files.h"
#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"
#include "platform/paradox/writer.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

using testing::AllRows;
using testing::Le16;
using testing::Le32;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using ByteVec = std::vector<std::uint8_t>;
using Row = std::vector<Value>;

// Eight fields, one of each stored type the tests use; the first keyFields of them form the key,
// and 0 gives an unkeyed table. The update time is fixed so the built images do not depend on the
// clock.
TableSchema ProductSchema(std::size_t keyFields = 2) {
  TableSchema schema;
  schema.fields = {{"PROCENTR", FieldType::kAlpha, 3}, {"PUMPSERIE", FieldType::kAlpha, 2},
                   {"CODEPOS", FieldType::kShort, 0},  {"GROUPS", FieldType::kLong, 0},
                   {"ISACC", FieldType::kLogical, 0},  {"PRICE", FieldType::kNumber, 0},
                   {"CHANGED", FieldType::kDate, 0},   {"TEXT", FieldType::kAlpha, 40}};
  schema.keyFieldCount = keyFields;
  schema.updateTime = 1700000000;
  return schema;
}

Row ProductRow(int i) {
  // Three base-26 letters of i, so keys stay unique for i below 17576; for example i = 5 gives
  // "AAF" and i = 27 gives "ABB".
  const std::string centre = std::string(1, static_cast<char>('A' + i / 676 % 26)) +
                             static_cast<char>('A' + i / 26 % 26) + static_cast<char>('A' + i % 26);
  // The other values cycle with i: the series is "QZ" when i is a multiple of 3 and "AB"
  // otherwise, the short runs from -50 to 49, and the logical is true for even i.
  return {centre,
          std::string(i % 3 == 0 ? "QZ" : "AB"),
          std::int64_t{i % 100 - 50},
          std::int64_t{i * 7919 - 100000},
          i % 2 == 0,
          i * 1.25,
          std::int64_t{DayNumberFromCivil({2024, 1, 1}) + i},
          std::string("Text ") + std::to_string(i)};
}

TableFile ReadImage(const ByteVec& bytes, const std::string& name = "t.db") {
  return TableFile::FromBytes(bytes, name);
}

// The expected read-back order: a stable sort on the first keyFields values, so rows with equal
// keys keep the order they were given in.
std::vector<Row> SortedByKey(std::vector<Row> rows, std::size_t keyFields) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    for (std::size_t k = 0; k < keyFields; ++k) {
      if (a[k] != b[k]) return a[k] < b[k];
    }
    return false;
  });
  return rows;
}

TEST(TableWriterTest, KeyedRowsComeBackSortedWithEveryValue) {
  std::vector<Row> rows;
  for (int i = 0; i < 500; ++i) rows.push_back(ProductRow(i));
  // The NULLs sit in non-key fields, so the sort order and key uniqueness stay as they were.
  rows[3][5] = Value{};  // NULL number
  rows[4][7] = Value{};  // NULL text
  rows[5][2] = Value{};  // NULL short
  rows[6][4] = Value{};  // NULL logical
  std::vector<Row> shuffled = rows;
  // A fixed seed makes the shuffle the same on every run, so any failure can be repeated.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  TableBuilder builder(ProductSchema());
  for (const Row& r : shuffled) builder.AddRow(r);
  const TableImages images = builder.Build("KVTTest.db");
  const TableFile table = ReadImage(images.db);
  EXPECT_EQ(AllRows(table), SortedByKey(rows, 2));
  EXPECT_TRUE(VerifyPrimaryIndexBytes(table, images.px, "KVTTest.px").empty());
  EXPECT_TRUE(table.Warnings().empty());
}

TEST(TableWriterTest, UnkeyedTablesKeepInsertionOrderAndHaveNoIndex) {
  std::vector<Row> rows;
  // Rows go in descending i; an unkeyed table must return them in that order and not sorted.
  for (int i = 0; i < 300; ++i) rows.push_back(ProductRow(299 - i));
  TableBuilder builder(ProductSchema(0));
  for (const Row& r : rows) builder.AddRow(r);
  const TableImages images = builder.Build("items.db");
  EXPECT_TRUE(images.px.empty());
  const TableFile table = ReadImage(images.db);
  EXPECT_EQ(table.Header().fileType, FileType::kUnkeyedDb);
  EXPECT_EQ(AllRows(table), rows);
}

TEST(TableWriterTest, HeadersCarryTheValuesTheEngineExpects) {
  TableBuilder builder(ProductSchema());
  for (int i = 0; i < 100; ++i) builder.AddRow(ProductRow(i));
  const TableImages images = builder.Build("KVTTest.db");
  const ByteVec& db = images.db;
  const ByteVec& px = images.px;
  // Field widths in bytes: alpha at its declared size, short 2, long 4, logical 1, number 8, date
  // 4, which is 64 in all.
  const std::size_t recordSize = 3 + 2 + 2 + 4 + 1 + 8 + 4 + 40;
  // Each 2048-byte block loses 6 bytes to its header, which leaves room for 2042 / 64 = 31
  // records; 100 rows therefore need (100 + 30) / 31 = 4 blocks.
  const std::size_t blocks = (100 + (2048 - 6) / recordSize - 1) / ((2048 - 6) / recordSize);
  struct Expect {
    const char* what;
    std::uint32_t actual;
    std::uint32_t expected;
  };
  const Expect dbValues[] = {
      {"record size", Le16(db, 0x00), recordSize},
      {"header size", Le16(db, 0x02), 0x0800},
      {"file type", db[0x04], 0},
      {"block KiB", db[0x05], 2},
      {"records", Le32(db, 0x06), 100},
      {"blocks in use", Le16(db, 0x0A), blocks},
      {"file blocks", Le16(db, 0x0C), blocks},
      {"first block", Le16(db, 0x0E), 1},
      {"last block", Le16(db, 0x10), blocks},
      {"key fields", Le16(db, 0x23), 2},
      {"encryption1", Le32(db, 0x25), 0xFF00FF00u},
      {"sort order", db[0x29], 0x4C},
      {"change count 1 >= 2", db[0x2D] >= 2, 1},
      {"version", db[0x39], 0x0C},
      {"max blocks", Le16(db, 0x3A), blocks},
      {"rights mask", Le16(db, 0x3E), 0x0F1F},
      {"byte 0x56", db[0x56], 0x20},
      {"version word", Le16(db, 0x58), 0x010C},
      {"version word copy", Le16(db, 0x5A), 0x010C},
      {"encryption2", Le32(db, 0x5C), 0},
      {"hi field id", Le16(db, 0x64), 9},
      {"code page", Le16(db, 0x6A), 1252},
      {"bytes 0x6C/0x6D", Le16(db, 0x6C), 0x0101},
      {"index workspace set", Le32(db, 0x16) != 0, 1},
      {"real header size", Le16(db, 0x51), Le16(db, 0x6E) + 0x58u + 9},
      {"px record size", Le16(px, 0x00), 3 + 2 + 6},
      {"px file type", px[0x04], 1},
      {"px records", Le32(px, 0x06), blocks},
      {"px blocks", Le16(px, 0x0C), 1},
      {"px first block", Le16(px, 0x0E), 1},
      {"px root", Le16(px, 0x1E), 1},
      {"px levels", px[0x20], 1},
      {"px key fields", Le16(px, 0x21), 2},
      {"px 0x23", Le16(px, 0x23), 0},
      {"px sort order", px[0x29], 0x4C},
      {"px change counter = db 0x2D", px[0x2C], db[0x2D]},
      {"px version", px[0x39], 0x0C},
      {"px real header size", Le16(px, 0x51), 0x58 + 2 * 2 + 4 + 261},
  };
  // Every entry is checked even after one fails, and the message names the value that differs.
  for (const Expect& e : dbValues) EXPECT_EQ(e.actual, e.expected) << e.what;
  // Reads the NUL-terminated text that starts 0x58 bytes past the offset held in the word at 0x6E.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&db[Le16(db, 0x6E) + 0x58])), "DBWINUS0");
  // Unused tail of the last block is zero.
  const std::size_t capacity = (2048 - 6) / recordSize;
  // With 31 records per block, the last of the 4 blocks holds 100 - 3 * 31 = 7 rows, and the zero
  // tail starts at 0x800 + 3 * 2048 + 6 + 7 * 64 = 8646.
  const std::size_t lastRows = 100 - (blocks - 1) * capacity;
  const std::size_t tail = 0x800 + (blocks - 1) * 2048 + 6 + lastRows * recordSize;
  EXPECT_TRUE(std::all_of(db.begin() + static_cast<std::ptrdiff_t>(tail), db.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST(TableWriterTest, IndexesGrowToAsManyLevelsAsNeeded) {
  struct Case {
    int rows;
    int keyWidth;
    int levels;
  };
  // Wide keys and 1 KiB data blocks make few entries per index block.
  const Case cases[] = {{0, 20, 0}, {1, 20, 1}, {60, 200, 1}, {600, 200, 2}, {6000, 200, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    TableSchema schema;
    schema.fields = {{"KEY", FieldType::kAlpha, c.keyWidth}, {"N", FieldType::kLong, 0}};
    schema.keyFieldCount = 1;
    // Only the 200-wide keys get 2 KiB blocks; the 20-wide cases keep the schema default of 0.
    schema.blockSizeKiB = c.keyWidth > 100 ? 2 : 0;
    TableBuilder builder(schema);
    // Rows are added in descending order so that the builder has to sort them. The zero-padded
    // keys sort as text in the same order as their numbers, which is why row r must hold N = r
    // afterwards.
    for (int i = c.rows - 1; i >= 0; --i) {
      char key[16];
      std::snprintf(key, sizeof key, "K%07d", i);
      const Value row[] = {std::string(key), std::int64_t{i}};
      builder.AddRow(row);
    }
    const TableImages images = builder.Build("levels.db");
    const TableFile table = ReadImage(images.db);
    ASSERT_EQ(table.RowCount(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(images.px[0x20], c.levels);
    EXPECT_TRUE(VerifyPrimaryIndexBytes(table, images.px, "levels.px").empty());
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
      ASSERT_EQ(std::get<std::int64_t>(table.Get(r, 1)), static_cast<std::int64_t>(r));
    }
  }
}

TEST(TableWriterTest, ValuesThatCannotBeStoredAreRefusedNamingTheField) {
  struct Case {
    const char* name;
    std::size_t field;
    // The Value that replaces the field at index field in row 2.
    Value value;
    // Text that the error message must contain.
    const char* mentions;
  };
  const Case cases[] = {
      {"text longer than the field", 7, std::string(41, 'x'), "field \"TEXT\""},
      {"character outside code page 1252", 7, std::string("\xD0\x96"), "U+0416"},
      {"invalid UTF-8", 7, std::string("\xFF"), "UTF-8"},
      {"Short out of range", 2, std::int64_t{40000}, "field \"CODEPOS\""},
      {"-32768 collides with NULL", 2, std::int64_t{-32768}, "out of range"},
      {"Long out of range", 3, std::int64_t{1} << 31, "field \"GROUPS\""},
      {"text for a number", 5, std::string("12"), "field \"PRICE\""},
      {"integer for a logical", 4, std::int64_t{1}, "field \"ISACC\""},
      {"infinite number", 5, 1.0 / 0.0, "not finite"},
      {"fractional Short", 2, 1.5, "not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableBuilder builder(ProductSchema());
    builder.AddRow(ProductRow(1));
    Row row = ProductRow(2);
    row[c.field] = c.value;
    try {
      // Row 2 is the second row given to the builder, and the message must name it as "row 2".
      builder.AddRow(row);
      ADD_FAILURE() << "accepted";
    } catch (const DataError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("row 2"), std::string::npos) << e.what();
    }
    // A refused row leaves the builder as it was: the count stays at one and a Build still
    // succeeds with that one row.
    EXPECT_EQ(builder.RowCount(), 1u);
    EXPECT_EQ(ReadImage(builder.Build("t.db").db).RowCount(), 1u);
  }
}

TEST(TableWriterTest, DuplicateKeysAreRefusedNamingTheKey) {
  TableBuilder builder(ProductSchema());
  builder.AddRow(ProductRow(5));
  builder.AddRow(ProductRow(6));
  Row dup = ProductRow(7);
  // ProductRow(5) has the key "AAF", "AB", so this row repeats it; AddRow accepts it and only
  // Build refuses it.
  dup[0] = std::string("AAF");
  dup[1] = std::string("AB");
  builder.AddRow(dup);
  try {
    builder.Build("t.db");
    FAIL() << "accepted";
  } catch (const DataError& e) {
    // The message lists every key field with its value, in key order.
    EXPECT_NE(std::string(e.what()).find("PROCENTR = \"AAF\", PUMPSERIE = \"AB\""),
              std::string::npos)
        << e.what();
  }
}

TEST(TableWriterTest, StructuresThatCannotBeWrittenAreRefused) {
  struct Case {
    const char* name;
    std::function<void(TableSchema&)> change;
  };
  const Case cases[] = {
      {"no fields",
       [](TableSchema& s) {
         s.fields.clear();
         s.keyFieldCount = 0;
       }},
      {"17 key fields",
       [](TableSchema& s) {
         // Seventeen short fields, each named, so the key count alone is what makes the schema
         // invalid.
         s.fields.resize(17, FieldDef{"", FieldType::kShort, 0});
         for (int i = 0; i < 17; ++i) s.fields[i].name = "F" + std::to_string(i);
         s.keyFieldCount = 17;
       }},
      {"more key fields than fields", [](TableSchema& s) { s.keyFieldCount = 9; }},
      {"Alpha width 0", [](TableSchema& s) { s.fields[7].size = 0; }},
      {"Alpha width 256", [](TableSchema& s) { s.fields[7].size = 256; }},
      {"duplicate names", [](TableSchema& s) { s.fields[7].name = "procentr"; }},
      {"26-character name", [](TableSchema& s) { s.fields[7].name = std::string(26, 'N'); }},
      {"memo field", [](TableSchema& s) { s.fields[7].type = FieldType::kMemo; }},
      {"code page iconv lacks", [](TableSchema& s) { s.codePage = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableSchema schema = ProductSchema();
    c.change(schema);
    // The braces make this a temporary; with parentheses the statement would declare a variable
    // named schema.
    EXPECT_THROW(TableBuilder{schema}, DataError);
  }
}

TEST(TableWriterTest, DictionarySortOrderOrdersKeysCaseInsensitively) {
  TableSchema schema;
  schema.fields = {{"Name", FieldType::kAlpha, 10}};
  schema.keyFieldCount = 1;
  // A dictionary sort order given by both its name and its header byte.
  schema.sortOrderId = "ANSIINTL";
  schema.sortOrderByte = 0x62;
  TableBuilder builder(schema);
  for (const char* name : {"beta", "Alpha", "ALPHA 2", "10", "9", "Zulu", "\xC3\xA9t\xC3\xA9"}) {
    const Value row[] = {std::string(name)};
    builder.AddRow(row);
  }
  const TableImages images = builder.Build("names.db");
  const TableFile table = ReadImage(images.db);
  std::vector<std::string> names;
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    names.push_back(std::get<std::string>(table.Get(r, 0)));
  }
  // Case is ignored but characters still compare one by one, so "10" comes before "9" and "Alpha"
  // before its longer form "ALPHA 2"; the non-ASCII name falls between "beta" and "Zulu".
  EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "Alpha", "ALPHA 2", "beta",
                                             "\xC3\xA9t\xC3\xA9", "Zulu"}));
  EXPECT_EQ(table.SortOrderId(), "ANSIINTL");
  EXPECT_TRUE(VerifyPrimaryIndexBytes(table, images.px, "names.px").empty());
}

TEST(PrimaryIndexVerifyTest, DamagedIndexesAreReported) {
  TableSchema schema;
  schema.fields = {{"KEY", FieldType::kAlpha, 200}, {"N", FieldType::kLong, 0}};
  schema.keyFieldCount = 1;
  schema.blockSizeKiB = 2;
  TableBuilder builder(schema);
  // 600 wide keys in 2 KiB blocks, enough to need two index levels, which the assert below
  // confirms before any damage is applied.
  for (int i = 0; i < 600; ++i) {
    const Value row[] = {std::string("K") + std::to_string(10000 + i), std::int64_t{i}};
    builder.AddRow(row);
  }
  const TableImages images = builder.Build("d.db");
  const TableFile table = ReadImage(images.db);
  ASSERT_EQ(images.px[0x20], 2);
  const std::size_t entry = 206;
  // root is the first entry of the first index block and leaf is the first entry of the second
  // one, each following the 0x800-byte header and a 6-byte block header.
  const std::size_t root = 0x800 + 6;
  const std::size_t leaf = 0x800 + 2048 + 6;
  struct Damage {
    const char* name;
    std::function<void(ByteVec&)> apply;
  };
  const Damage cases[] = {
      {"leaf key changed", [&](ByteVec& b) { b[leaf + entry + 3] ^= 1; }},
      {"leaf count changed", [&](ByteVec& b) { b[leaf + 203] ^= 1; }},
      {"leaf names another block", [&](ByteVec& b) { b[leaf + 201] ^= 3; }},
      {"root count changed", [&](ByteVec& b) { b[root + 203] ^= 1; }},
      {"root points to itself",
       [&](ByteVec& b) {
         b[root + 200] = 0x80;
         b[root + 201] = 1;
       }},
      {"root beyond the file", [&](ByteVec& b) { b[root + 200] = 0xF0; }},
      {"one level too many", [](ByteVec& b) { b[0x20] = 3; }},
      {"entry total wrong", [](ByteVec& b) { b[0x06] ^= 1; }},
      {"different key field",
       [](ByteVec& b) {
         b[0x59] = 100;
         b[0x00] = 106;
       }},
      {"change counter 0", [](ByteVec& b) { b[0x2C] = 0; }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    // Each damage is applied to a fresh copy, so the cases do not add up.
    ByteVec px = images.px;
    d.apply(px);
    std::vector<std::string> problems;
    // Damage may be found by the checks or stop the parse with a FormatError; either one counts as
    // reported.
    try {
      problems = VerifyPrimaryIndexBytes(table, px, "d.px");
    } catch (const FormatError& e) {
      problems.push_back(e.what());
    }
    EXPECT_FALSE(problems.empty());
  }
  // Rows out of order in the table itself.
  ByteVec db = images.db;
  // A record here is 200 + 4 = 204 bytes, so this swaps the first two rows of the first data block
  // and leaves the index untouched.
  std::swap_ranges(db.begin() + 0x800 + 6, db.begin() + 0x800 + 6 + 204,
                   db.begin() + 0x800 + 6 + 204);
  EXPECT_FALSE(VerifyPrimaryIndexBytes(ReadImage(db), images.px, "d.px").empty());
}

// ---------------------------------------------------------------------------------------------

TEST(TableFamilyTest, WriteOpenRewriteKeepsNamesCountersAndValFile) {
  TempDir dir;
  {
    TableBuilder builder(ProductSchema());
    for (int i = 0; i < 50; ++i) builder.AddRow(ProductRow(i));
    WriteTableFamily(dir.Path(), "KVTMain", builder);
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "KVTMain.db"));
  ASSERT_TRUE(std::filesystem::exists(dir / "KVTMain.px"));
  // The name is looked up without regard to case, and baseName gives back the spelling that is on
  // disk.
  TableFamily family = OpenTableFamily(dir.Path(), "kvtmain");
  EXPECT_EQ(family.baseName, "KVTMain");
  EXPECT_EQ(family.table.RowCount(), 50u);
  EXPECT_TRUE(family.hasPrimaryIndexFile);
  EXPECT_FALSE(family.hasValFile);

  // A table that was written by another program: other code page and sort order, a .val
  // tied to its header counter, upper-case names.
  const ByteVec val = {0x07, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x35, 0, 0, 0};
  std::filesystem::remove(dir / "KVTMain.db");
  std::filesystem::remove(dir / "KVTMain.px");
  {
    TableSchema schema = ProductSchema();
    schema.codePage = 850;
    schema.sortOrderId = "ascii";
    schema.sortOrderByte = 0;
    TableBuilder builder(schema);
    for (int i = 0; i < 50; ++i) builder.AddRow(ProductRow(i));
    TableImages images = builder.Build("KVTMAIN.DB");
    // Header bytes set by hand, as another program might have left them; the .val begins with the
    // same value that goes into 0x2E.
    images.db[0x2E] = 0x07;
    images.db[0x2D] = 9;
    images.px[0x2C] = 9;
    WriteFile(dir / "KVTMAIN.DB", images.db);
    WriteFile(dir / "KVTMAIN.PX", images.px);
    WriteFile(dir / "KVTMAIN.VAL", val);
  }
  family = OpenTableFamily(dir.Path(), "KVTMain");
  EXPECT_TRUE(family.hasValFile);
  // The new structure starts from the fields read out of the existing table, and KeepTableIdentity
  // carries its code page, sort order and counters over into the new schema.
  TableSchema schema = SchemaOf(family.table);
  schema.fields.push_back({"EXTRA", FieldType::kAlpha, 5});
  TableSchema rewritten = ProductSchema();
  rewritten.fields = schema.fields;
  KeepTableIdentity(rewritten, family.table);
  TableBuilder builder(rewritten);
  for (int i = 0; i < 10; ++i) {
    Row row = ProductRow(i);
    // Stored in code page 850, it must read back as the same UTF-8 text.
    row.push_back(std::string("\xC3\xBC"));  // u umlaut, in code page 850
    builder.AddRow(row);
  }
  // Given in lower case, the rewrite still goes to the existing upper-case files; the check below
  // confirms that no KVTMain.db appears.
  WriteTableFamily(dir.Path(), "kvtmain", builder);
  EXPECT_EQ(ReadFile(dir / "KVTMAIN.VAL"), val);
  const ByteVec db = ReadFile(dir / "KVTMAIN.DB");
  const ByteVec px = ReadFile(dir / "KVTMAIN.PX");
  EXPECT_EQ(db[0x2E], 0x07) << "the .val stays consistent";
  EXPECT_EQ(db[0x2D], 9);
  EXPECT_EQ(px[0x2C], 9);
  EXPECT_EQ(Le16(db, 0x6A), 850);
  EXPECT_EQ(db[0x29], 0);
  const TableFile table = TableFile::Read(dir / "KVTMAIN.DB");
  EXPECT_EQ(table.RowCount(), 10u);
  EXPECT_EQ(std::get<std::string>(table.Get(0, 8)), "\xC3\xBC");
  EXPECT_EQ(table.FieldName(8), "EXTRA");
  EXPECT_FALSE(std::filesystem::exists(dir / "KVTMain.db"));

  // No longer keyed: the .px goes in the same commit.
  TableSchema unkeyed = rewritten;
  unkeyed.keyFieldCount = 0;
  TableBuilder plain(unkeyed);
  // An unkeyed family with no rows.
  WriteTableFamily(dir.Path(), "KVTMain", plain);
  EXPECT_FALSE(std::filesystem::exists(dir / "KVTMAIN.PX"));
  EXPECT_EQ(TableFile::Read(dir / "KVTMAIN.DB").RowCount(), 0u);

  // Rows built from a fresh structure still keep the counter the .val repeats.
  TableBuilder fresh(ProductSchema());
  fresh.AddRow(ProductRow(1));
  // A schema built from scratch, without KeepTableIdentity; the write itself keeps byte 0x2E that
  // the .val matches, and since the table is keyed again its .px is written once more.
  WriteTableFamily(dir.Path(), "KVTMain", fresh);
  EXPECT_EQ(ReadFile(dir / "KVTMAIN.DB")[0x2E], 0x07);
  EXPECT_EQ(ReadFile(dir / "KVTMAIN.VAL"), val);
  EXPECT_TRUE(std::filesystem::exists(dir / "KVTMAIN.PX"));
}

TEST(TableFamilyTest, FailedWritesLeaveTheOldFamily) {
  TempDir dir;
  TableBuilder builder(ProductSchema());
  builder.AddRow(ProductRow(1));
  WriteTableFamily(dir.Path(), "T", builder);
  const ByteVec before = ReadFile(dir / "T.db");
  // AddRow takes the repeated key; the refusal comes only when the family is built, before the old
  // files are touched.
  builder.AddRow(ProductRow(1));  // duplicate key
  EXPECT_THROW(WriteTableFamily(dir.Path(), "T", builder), DataError);
  EXPECT_EQ(ReadFile(dir / "T.db"), before);
  EXPECT_THROW(OpenTableFamily(dir.Path(), "Missing"), FormatError);
}

}  // namespace
}  // namespace paradox
