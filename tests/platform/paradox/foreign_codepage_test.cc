// Tables from other countries declare code pages without a table of our own (936, 1255, ...):
// their text must come out as the characters that were stored, and go back as the same bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/paradox/codepage.h"
#include "platform/paradox/family.h"
#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"
#include "platform/paradox/writer.h"
#include "pxcore_test_support.h"

#ifdef TAVROS_HAVE_PXLIB
extern "C" {
#include <paradox.h>
}
#endif

namespace paradox {
namespace {

using testing::TempDir;

struct Sample {
  std::uint16_t codePage;
  bool multiByte;
  const char* bytes;  // in the code page
  const char* utf8;
};

// Real words; the Big5 and Shift-JIS ones have an ASCII byte ("\" 0x5C) as a trail byte.
const Sample kSamples[] = {
    {936, true, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},                      // 中文
    {936, true, "ab\xD6\xD0 1", "ab\xE4\xB8\xAD 1"},                                  // ab中 1
    {950, true, "\xA5\x5C\xA4\xD2", "\xE5\x8A\x9F\xE5\xA4\xAB"},                      // 功夫
    {949, true, "\xC7\xD1\xB1\xB9", "\xED\x95\x9C\xEA\xB5\xAD"},                      // 한국
    {932, true, "\x93\xFA\x96\x7B\x83\x5C", "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x82\xBD"},  // 日本ソ
    {1255, false, "\xF9\xEC\xE5\xED", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},            // שלום
    {1253, false, "\xE1\xE2\xE3", "\xCE\xB1\xCE\xB2\xCE\xB3"},                        // αβγ
};

// A value in a heap block of exactly its size, so that a read past it is caught by the sanitizer.
std::unique_ptr<char[]> Exact(std::string_view bytes) {
  auto block = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  return block;
}

TEST(ForeignCodePageTest, RealTextDecodesAndEncodesBack) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(std::to_string(s.codePage) + " " + s.utf8);
    EXPECT_TRUE(IsSupportedCodePage(s.codePage));
    EXPECT_EQ(EffectiveCodePage(s.codePage), s.codePage);
    EXPECT_EQ(IsMultiByteCodePage(s.codePage), s.multiByte);
    EXPECT_EQ(ToUtf8(s.bytes, s.codePage), s.utf8);
    std::string appended = "x";
    AppendUtf8(s.bytes, s.codePage, appended);
    EXPECT_EQ(appended, std::string("x") + s.utf8);
    EXPECT_EQ(FromUtf8(s.utf8, s.codePage), std::string(s.bytes));
  }
}

TEST(ForeignCodePageTest, ValuesCutInsideACharacterKeepTheirBytes) {
  for (const Sample& s : kSamples) {
    const std::string bytes = s.bytes;
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
      SCOPED_TRACE(std::to_string(s.codePage) + " " + s.utf8 + " cut at " + std::to_string(length));
      const std::unique_ptr<char[]> value = Exact(std::string_view(bytes).substr(0, length));
      const std::string text = ToUtf8(std::string_view(value.get(), length), s.codePage);
      // A cut character shows as its lone bytes, and writing the text back restores them.
      EXPECT_EQ(FromUtf8(text, s.codePage), bytes.substr(0, length));
    }
  }
  // A lone lead byte at the end, and a byte that starts no character at all (0x80 in GBK).
  const std::string cut = ToUtf8("a\xD6", 936);
  EXPECT_EQ(cut.substr(0, 1), "a");
  EXPECT_EQ(FromUtf8(cut, 936), std::string("a\xD6"));
  EXPECT_EQ(FromUtf8(ToUtf8("\x80z", 936), 936), std::string("\x80z"));
}

TEST(ForeignCodePageTest, CharactersTheCodePageLacksAreRefused) {
  struct Case {
    std::uint16_t codePage;
    const char* utf8;
    char32_t bad;
  };
  const Case cases[] = {
      {936, "a\xE0\xB8\x81", 0x0E01},  // Thai ko kai
      {1255, "\xE4\xB8\xAD", 0x4E2D},  // 中
      {949, "x\xD7\xA9y", 0x05E9},     // Hebrew shin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.utf8);
    char32_t bad = 0xFFFF;
    EXPECT_FALSE(FromUtf8(c.utf8, c.codePage, &bad).has_value());
    EXPECT_EQ(bad, c.bad);
  }
  char32_t bad = 0;
  EXPECT_FALSE(FromUtf8(std::string("\xE4\xB8\xAD\0", 4), 936, &bad).has_value());
  EXPECT_EQ(bad, 0u);
  EXPECT_FALSE(FromUtf8("\xE4\xB8", 936, &bad).has_value()) << "truncated UTF-8";
  EXPECT_EQ(bad, 0xFFFDu);
}

TEST(ForeignCodePageTest, CodePagesIconvLacksAreReadAs1252WithAWarning) {
  EXPECT_FALSE(IsSupportedCodePage(0));
  EXPECT_EQ(EffectiveCodePage(0), 1252);
  EXPECT_EQ(ToUtf8("\xE9", 0), "\xC3\xA9");

  TempDir dir;
  for (const std::uint16_t codePage : {std::uint16_t{936}, std::uint16_t{0}}) {
    SCOPED_TRACE(codePage);
    TableSchema schema;
    schema.fields = {{"Name", FieldType::kAlpha, 10}};
    TableBuilder builder(schema);
    const Value row[] = {std::string("plain")};
    builder.AddRow(row);
    TableImages images = builder.Build("cp.db");
    images.db[0x6A] = static_cast<std::uint8_t>(codePage & 0xFF);
    images.db[0x6B] = static_cast<std::uint8_t>(codePage >> 8);
    testing::WriteFile(dir / "cp.db", images.db);
    const TableFile table = TableFile::Read(dir / "cp.db");
    EXPECT_EQ(table.CodePage(), codePage);
    EXPECT_EQ(table.CodePageSupported(), codePage != 0);
    bool warned = false;
    for (const std::string& w : table.Warnings()) warned |= w.find("code page") != w.npos;
    EXPECT_EQ(warned, codePage == 0);
  }
}

#ifdef TAVROS_HAVE_PXLIB
// The Alpha values of `path` as pxlib reads them: recoded to UTF-8 through its own use of iconv,
// or the stored bytes.
std::vector<std::string> PxlibTexts(const std::filesystem::path& path, int field, bool recode) {
  pxdoc_t* doc = PX_new();
  EXPECT_EQ(PX_open_file(doc, path.c_str()), 0);
  if (recode) {
    EXPECT_EQ(PX_set_parameter(doc, "targetencoding", "UTF-8"), 0);
  }
  const pxfield_t* fields = PX_get_fields(doc);
  std::size_t offset = 0;
  for (int f = 0; f < field; ++f) offset += static_cast<std::size_t>(fields[f].px_flen);
  std::vector<char> record(static_cast<std::size_t>(PX_get_recordsize(doc)));
  std::vector<std::string> texts;
  for (int r = 0; r < PX_get_num_records(doc); ++r) {
    EXPECT_NE(PX_get_record(doc, r, record.data()), nullptr);
    char* text = nullptr;
    if (PX_get_data_alpha(doc, record.data() + offset, fields[field].px_flen, &text) > 0 && text) {
      texts.emplace_back(text);
      doc->free(doc, text);
    } else {
      texts.emplace_back();
    }
  }
  PX_close(doc);
  PX_delete(doc);
  return texts;
}
#endif

TEST(ForeignCodePageTest, TablesInForeignCodePagesRoundTripThroughWriterReaderAndPxlib) {
  struct Case {
    std::uint16_t codePage;
    const char* sortOrderId;
    std::uint8_t sortOrderByte;
    std::vector<std::string> texts;   // UTF-8, in key order
    std::vector<std::string> stored;  // the bytes expected in the file
    // pxlib's recoding leaves a character glibc's 1255 converter holds back for combining in
    // the converter (it never flushes): for 1255 pxlib is asked for the stored bytes only.
    bool pxlibRecodes;
  };
  const Case cases[] = {
      {936,
       "china",
       3,
       {"A\xE4\xB8\xAD", "\xE6\x96\x87\xE5\xAD\x97", "\xE4\xB8\xAD\xE6\x96\x87"},
       {"A\xD6\xD0", "\xCE\xC4\xD7\xD6", "\xD6\xD0\xCE\xC4"},
       true},
      {1255,
       "DBWINUS0",
       0x4C,
       {"a", "\xD7\x90\xD7\x91", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
       {"a", "\xE0\xE1", "\xF9\xEC\xE5\xED"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    TempDir dir;
    TableSchema schema;
    schema.fields = {{"Name", FieldType::kAlpha, 8}, {"N", FieldType::kShort, 0}};
    schema.keyFieldCount = 1;
    schema.codePage = c.codePage;
    schema.sortOrderId = c.sortOrderId;
    schema.sortOrderByte = c.sortOrderByte;
    TableBuilder builder(schema);
    // Added in reverse so that the writer's key sort has work to do.
    for (std::size_t i = c.texts.size(); i-- > 0;) {
      const Value row[] = {c.texts[i], std::int64_t{static_cast<std::int64_t>(i)}};
      builder.AddRow(row);
    }
    WriteTableFamily(dir.Path(), "Foreign", builder);

    const TableFile table = TableFile::Read(dir / "Foreign.db");
    EXPECT_TRUE(table.Warnings().empty()) << table.Warnings().front();
    EXPECT_EQ(table.CodePage(), c.codePage);
    ASSERT_EQ(table.RowCount(), c.texts.size());
    for (std::size_t r = 0; r < c.texts.size(); ++r) {
      EXPECT_EQ(table.RawText(r, 0), c.stored[r]);
      EXPECT_EQ(std::get<std::string>(table.Get(r, 0)), c.texts[r]);
    }
    EXPECT_EQ(VerifyPrimaryIndex(table, dir / "Foreign.px"), std::vector<std::string>{});

    // Read and written again unchanged: the same bytes.
    TableBuilder again(SchemaOf(table));
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
      const Value row[] = {table.Get(r, 0), table.Get(r, 1)};
      again.AddRow(row);
    }
    WriteTableFamily(dir.Path(), "Foreign", again);
    const TableFile reread = TableFile::Read(dir / "Foreign.db");
    EXPECT_EQ(testing::AllRows(reread), testing::AllRows(table));
    for (std::size_t r = 0; r < c.texts.size(); ++r) EXPECT_EQ(reread.RawText(r, 0), c.stored[r]);

#ifdef TAVROS_HAVE_PXLIB
    EXPECT_EQ(PxlibTexts(dir / "Foreign.db", 0, c.pxlibRecodes),
              c.pxlibRecodes ? c.texts : c.stored);
#endif
  }
}

TEST(ForeignCodePageTest, AFieldTooNarrowForTheEncodedTextIsRefused) {
  TableSchema schema;
  schema.fields = {{"Name", FieldType::kAlpha, 3}};
  schema.codePage = 936;
  TableBuilder builder(schema);
  const Value tooWide[] = {std::string("\xE4\xB8\xAD\xE6\x96\x87")};  // 2 characters, 4 bytes
  EXPECT_THROW(builder.AddRow(tooWide), DataError);
  const Value fits[] = {std::string("a\xE4\xB8\xAD")};
  EXPECT_NO_THROW(builder.AddRow(fits));
}

}  // namespace
}  // namespace paradox
