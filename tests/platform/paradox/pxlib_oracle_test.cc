// pxlib, an independent implementation of the format, reads what the engine writes and writes
// tables the engine must read. pxlib 0.6.8 misreads NULL Long/Date fields on 64-bit systems and
// reads at most two index levels, so NULLs are checked on the raw record bytes and deeper
// indexes only through the engine's own verification.
#ifdef TAVROS_HAVE_PXLIB

extern "C" {
#include <paradox.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/paradox/codepage.h"
#include "platform/paradox/family.h"
#include "platform/paradox/files.h"
#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"
#include "platform/paradox/writer.h"
#include "pxcore_test_support.h"

// pxlib keeps small allocations until process exit; they are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpx.so\n";
}

namespace paradox {
namespace {

using testing::TempDir;
using Row = std::vector<Value>;

std::vector<std::string>& PxErrors() {
  static std::vector<std::string> errors;
  return errors;
}

void CollectError(pxdoc_t*, int, const char* message, void*) {
  PxErrors().push_back(message);
}

struct PxDocDeleter {
  void operator()(pxdoc_t* doc) const {
    PX_close(doc);
    PX_delete(doc);
  }
};
using PxDoc = std::unique_ptr<pxdoc_t, PxDocDeleter>;

PxDoc OpenPx(const std::filesystem::path& path) {
  PxErrors().clear();
  pxdoc_t* doc = PX_new2(CollectError, nullptr, nullptr, nullptr);
  if (PX_open_file(doc, path.c_str()) < 0) {
    PX_delete(doc);
    return nullptr;
  }
  return PxDoc(doc);
}

// A value as pxlib decodes it from the raw record, comparable with the engine's Value.
Value PxValue(pxdoc_t* doc, const pxfield_t& field, char* data, std::uint16_t codePage) {
  const int len = field.px_flen;
  if (IsAllZero(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len))) {
    return {};
  }
  switch (field.px_ftype) {
    case pxfAlpha: {
      char* text = nullptr;
      if (PX_get_data_alpha(doc, data, len, &text) <= 0 || !text) return {};
      std::string bytes(text);
      doc->free(doc, text);
      return ToUtf8(bytes, codePage);
    }
    case pxfShort: {
      short v = 0;
      if (PX_get_data_short(doc, data, len, &v) <= 0) return {};
      return std::int64_t{v};
    }
    case pxfLong:
    case pxfDate:
    case pxfTime:
    case pxfAutoInc: {
      long v = 0;
      if (PX_get_data_long(doc, data, len, &v) <= 0) return {};
      return std::int64_t{v};
    }
    case pxfNumber:
    case pxfCurrency:
    case pxfTimestamp: {
      double v = 0;
      if (PX_get_data_double(doc, data, len, &v) <= 0) return {};
      return v;
    }
    case pxfLogical: {
      char v = 0;
      if (PX_get_data_byte(doc, data, len, &v) <= 0) return {};
      return v != 0;
    }
    default:
      return Value{std::string("unsupported type")};
  }
}

// Every record of `path` as pxlib sees it.
std::vector<Row> PxRows(const std::filesystem::path& path, std::uint16_t codePage) {
  PxDoc doc = OpenPx(path);
  EXPECT_TRUE(doc) << "pxlib cannot open " << path;
  if (!doc) return {};
  const int numFields = PX_get_num_fields(doc.get());
  const pxfield_t* fields = PX_get_fields(doc.get());
  std::vector<char> record(static_cast<std::size_t>(PX_get_recordsize(doc.get())));
  std::vector<Row> rows;
  for (int r = 0; r < PX_get_num_records(doc.get()); ++r) {
    EXPECT_NE(PX_get_record(doc.get(), r, record.data()), nullptr) << "record " << r;
    Row row;
    char* p = record.data();
    for (int f = 0; f < numFields; ++f) {
      row.push_back(PxValue(doc.get(), fields[f], p, codePage));
      p += fields[f].px_flen;
    }
    rows.push_back(std::move(row));
  }
  EXPECT_TRUE(PxErrors().empty()) << PxErrors().front();
  return rows;
}

// pxlib reads the .px (up to two levels) and attaches it to the table.
void ExpectPxlibAcceptsIndex(const std::filesystem::path& db, const std::filesystem::path& px) {
  PxDoc table = OpenPx(db);
  ASSERT_TRUE(table);
  PxDoc index = OpenPx(px);
  ASSERT_TRUE(index) << "pxlib cannot open " << px;
  EXPECT_EQ(PX_read_primary_index(index.get()), 0);
  EXPECT_EQ(PX_add_primary_index(table.get(), index.get()), 0);
  EXPECT_TRUE(PxErrors().empty()) << PxErrors().front();
}

struct EngineCase {
  const char* name;
  std::size_t rows;
  std::size_t keyFields;
  int keyWidth;
  int levels;  // expected .px levels (keyed tables)
};

TEST(PxlibOracleTest, PxlibReadsEveryTableTheEngineWrites) {
  const EngineCase cases[] = {
      {"keyed, no rows", 0, 1, 5, 0},
      {"keyed, one block", 10, 1, 5, 1},
      {"keyed, many blocks", 2000, 2, 5, 1},
      {"keyed, two index levels", 400, 1, 200, 2},
      {"keyed, three index levels", 1500, 1, 200, 3},
      {"keyed, four index levels", 9000, 1, 250, 4},
      {"unkeyed, no rows", 0, 0, 5, 0},
      {"unkeyed, many blocks", 3000, 0, 5, 0},
  };
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TableSchema schema;
    schema.fields = {{"Code", FieldType::kAlpha, c.keyWidth}, {"Series", FieldType::kAlpha, 2},
                     {"Pos", FieldType::kShort, 0},           {"Groups", FieldType::kLong, 0},
                     {"Locked", FieldType::kLogical, 0},      {"Price", FieldType::kNumber, 0},
                     {"Changed", FieldType::kDate, 0},        {"Text", FieldType::kAlpha, 100}};
    schema.keyFieldCount = c.keyFields;
    TableBuilder builder(schema);
    std::vector<Row> expected;
    for (std::size_t i = 0; i < c.rows; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "%05zu", (i * 7919) % 100000);
      Row row = {std::string(code),
                 std::string(i % 2 ? "QZ" : "AB"),
                 std::int64_t{static_cast<int>(i % 200) - 100},
                 std::int64_t{static_cast<std::int64_t>(i) * 100003 - 5000000},
                 i % 3 == 0,
                 static_cast<double>(i) / 8 - 17,
                 std::int64_t{DayNumberFromCivil({1999, 12, 31}) + static_cast<int>(i)},
                 std::string("Text \xC3\xA9 ") + std::to_string(i)};
      if (i % 5 == 1) {  // NULLs in every non-key field
        for (std::size_t f = c.keyFields; f < row.size(); ++f) row[f] = Value{};
      }
      builder.AddRow(row);
      expected.push_back(row);
    }
    WriteTableFamily(dir.Path(), "Oracle", builder);
    const TableFile table = TableFile::Read(dir / "Oracle.db");
    const std::vector<Row> engineRows = testing::AllRows(table);
    EXPECT_EQ(engineRows.size(), expected.size());
    EXPECT_EQ(PxRows(dir / "Oracle.db", 1252), engineRows);
    if (c.keyFields > 0) {
      const std::vector<std::uint8_t> px = testing::ReadFile(dir / "Oracle.px");
      EXPECT_EQ(px[0x20], c.levels);
      EXPECT_TRUE(VerifyPrimaryIndex(table, dir / "Oracle.px").empty());
      if (c.levels >= 1 && c.levels <= 2)
        ExpectPxlibAcceptsIndex(dir / "Oracle.db", dir / "Oracle.px");
    }
  }
}

TEST(PxlibOracleTest, EveryCharacterOfCodePage1252SurvivesBothReaders) {
  TempDir dir;
  TableSchema schema;
  schema.fields = {{"N", FieldType::kShort, 0}, {"Text", FieldType::kAlpha, 16}};
  schema.keyFieldCount = 1;
  TableBuilder builder(schema);
  std::vector<std::string> texts;
  for (int first = 1; first < 256; first += 16) {
    std::string bytes;
    for (int b = first; b < first + 16 && b < 256; ++b) bytes.push_back(static_cast<char>(b));
    texts.push_back(bytes);
    const Value row[] = {std::int64_t{first}, ToUtf8(bytes, 1252)};
    builder.AddRow(row);
  }
  WriteTableFamily(dir.Path(), "Chars", builder);
  // pxlib without recoding hands out the stored bytes.
  PxDoc doc = OpenPx(dir / "Chars.db");
  ASSERT_TRUE(doc);
  char record[18];
  for (std::size_t r = 0; r < texts.size(); ++r) {
    ASSERT_NE(PX_get_record(doc.get(), static_cast<int>(r), record), nullptr);
    EXPECT_EQ(std::string(record + 2, 16).substr(0, texts[r].size()), texts[r]) << r;
  }
  const TableFile table = TableFile::Read(dir / "Chars.db");
  for (std::size_t r = 0; r < texts.size(); ++r) {
    EXPECT_EQ(table.RawText(r, 1), texts[r]);
    EXPECT_EQ(FromUtf8(std::get<std::string>(table.Get(r, 1)), 1252), texts[r]);
  }
}

// Tables written by pxlib, the way its own index tool writes them.
struct PxField {
  const char* name;
  char type;
  int len;
};

void PxCreate(const std::filesystem::path& dir, const std::vector<PxField>& spec, int keyFields,
              const std::vector<std::vector<std::uint8_t>>& records) {
  auto* fields = static_cast<pxfield_t*>(std::malloc(sizeof(pxfield_t) * spec.size()));
  for (std::size_t i = 0; i < spec.size(); ++i) {
    fields[i].px_fname = strdup(spec[i].name);
    fields[i].px_ftype = spec[i].type;
    fields[i].px_flen = spec[i].len;
    fields[i].px_fdc = 0;
  }
  PxErrors().clear();
  pxdoc_t* doc = PX_new2(CollectError, nullptr, nullptr, nullptr);
  const std::string db = (dir / "pxlib.db").string();
  ASSERT_EQ(PX_create_file(doc, fields, static_cast<int>(spec.size()), db.c_str(),
                           keyFields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB),
            0);
  if (keyFields > 0) PX_set_value(doc, "numprimkeys", static_cast<float>(keyFields));
  for (const auto& record : records) {
    std::vector<char> buf(record.begin(), record.end());
    ASSERT_GE(PX_put_record(doc, buf.data()), 0);
  }
  if (keyFields > 0) {
    auto* keys = static_cast<pxfield_t*>(std::malloc(sizeof(pxfield_t) * keyFields));
    for (int i = 0; i < keyFields; ++i) {
      keys[i] = fields[i];
      keys[i].px_fname = strdup(spec[i].name);
    }
    pxdoc_t* index = PX_new2(CollectError, nullptr, nullptr, nullptr);
    const std::string px = (dir / "pxlib.px").string();
    ASSERT_EQ(PX_create_file(index, keys, keyFields, px.c_str(), pxfFileTypPrimIndex), 0);
    ASSERT_EQ(PX_write_primary_index(doc, index), 0);
    PX_close(index);
    PX_delete(index);
  }
  PX_close(doc);
  PX_delete(doc);
  EXPECT_TRUE(PxErrors().empty()) << PxErrors().front();
}

TEST(PxlibOracleTest, TheEngineReadsTablesPxlibWrites) {
  const std::vector<PxField> spec = {{"Key", pxfAlpha, 8},     {"Small", pxfShort, 2},
                                     {"Big", pxfLong, 4},      {"Flag", pxfLogical, 1},
                                     {"Amount", pxfNumber, 8}, {"Day", pxfDate, 4},
                                     {"Note", pxfAlpha, 30}};
  std::vector<FieldDesc> fields;
  for (const PxField& f : spec)
    fields.push_back(
        FieldDesc{f.name, static_cast<FieldType>(f.type), static_cast<std::uint8_t>(f.len)});
  // 20000 rows give pxlib's index two levels.
  const std::pair<std::size_t, int> cases[] = {{0, 0},   {0, 1},   {1, 0},    {1, 1},
                                               {700, 0}, {700, 1}, {20000, 1}};
  for (const auto& [count, keyFields] : cases) {
    {
      SCOPED_TRACE(std::to_string(count) + " rows, keyed " + std::to_string(keyFields));
      TempDir dir;
      std::vector<std::vector<std::uint8_t>> records;
      std::vector<Row> expected;
      for (std::size_t i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "K%06u", static_cast<unsigned>(i));
        Row row = {std::string(key),
                   std::int64_t{static_cast<int>(i % 3000) - 1500},
                   std::int64_t{static_cast<std::int64_t>(i) * -4001},
                   i % 2 == 0,
                   static_cast<double>(i) * 0.5 - 3,
                   std::int64_t{DayNumberFromCivil({2001, 2, 3}) + static_cast<int>(i % 1000)},
                   std::string("N\xC3\xBC") + std::to_string(i)};
        if (i % 7 == 3) {
          for (std::size_t f = 1; f < row.size(); ++f) row[f] = Value{};
        }
        std::vector<std::uint8_t> record(8 + 2 + 4 + 1 + 8 + 4 + 30, 0);
        std::size_t at = 0;
        for (std::size_t f = 0; f < fields.size(); ++f) {
          EXPECT_EQ(EncodeValue(fields[f], row[f], 1252, record.data() + at), "");
          at += fields[f].StorageSize();
        }
        records.push_back(std::move(record));
        expected.push_back(std::move(row));
      }
      PxCreate(dir.Path(), spec, keyFields, records);
      const TableFile table = TableFile::Read(dir / "pxlib.db");
      EXPECT_EQ(testing::AllRows(table), expected);
      EXPECT_EQ(table.IsKeyed(), keyFields > 0);
      EXPECT_EQ(PxRows(dir / "pxlib.db", 1252), expected);
      if (keyFields > 0) {
        EXPECT_EQ(VerifyPrimaryIndex(table, dir / "pxlib.px"), std::vector<std::string>{});
      }
    }
  }
}

TEST(PxlibOracleTest, SamplesReadTheSameThroughBothReaders) {
  const std::filesystem::path samples = testing::SamplesDir();
  if (samples.empty()) GTEST_SKIP() << "samples directory not available";
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(samples)) {
    if (!EqualsNoCase(entry.path().extension().string(), ".db")) continue;
    SCOPED_TRACE(entry.path().string());
    std::unique_ptr<TableFile> table;
    try {
      table = std::make_unique<TableFile>(TableFile::Read(entry.path()));
    } catch (const EncryptedTableError&) {
      continue;
    }
    bool simple = true;
    for (const FieldDesc& f : table->Fields()) {
      simple &= f.type == FieldType::kAlpha || f.type == FieldType::kShort ||
                f.type == FieldType::kLong || f.type == FieldType::kDate ||
                f.type == FieldType::kNumber || f.type == FieldType::kMoney ||
                f.type == FieldType::kLogical || f.type == FieldType::kTime ||
                f.type == FieldType::kAutoInc || f.type == FieldType::kTimestamp;
    }
    if (!simple || !table->CodePageSupported()) continue;
    // pxlib opens files for update: give it a copy.
    TempDir dir;
    std::filesystem::copy_file(entry.path(), dir / "copy.db");
    EXPECT_EQ(PxRows(dir / "copy.db", table->CodePage()), testing::AllRows(*table));
    ++compared;
  }
  EXPECT_GT(compared, 20u);
}

}  // namespace
}  // namespace paradox

#endif  // TAVROS_HAVE_PXLIB
