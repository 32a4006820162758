#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "platform/paradox/codepage.h"
#include "platform/paradox/format.h"
#include "platform/paradox/table.h"
#include "platform/paradox/writer.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

using testing::Le16;

using ByteVec = std::vector<std::uint8_t>;

ByteVec Encoded(const std::function<void(std::uint8_t*)>& encode, std::size_t size) {
  ByteVec out(size, 0xEE);
  encode(out.data());
  return out;
}

TEST(FieldCodecTest, IntegersAreBigEndianWithFlippedSignBit) {
  struct Case {
    std::int32_t value;
    ByteVec shortBytes;
    ByteVec longBytes;
  };
  const Case cases[] = {
      {1, {0x80, 0x01}, {0x80, 0x00, 0x00, 0x01}},
      {256, {0x81, 0x00}, {0x80, 0x00, 0x01, 0x00}},
      {0, {0x80, 0x00}, {0x80, 0x00, 0x00, 0x00}},
      {-1, {0x7F, 0xFF}, {0x7F, 0xFF, 0xFF, 0xFF}},
      {-2, {0x7F, 0xFE}, {0x7F, 0xFF, 0xFF, 0xFE}},
      {32767, {0xFF, 0xFF}, {0x80, 0x00, 0x7F, 0xFF}},
      {-32767, {0x00, 0x01}, {0x7F, 0xFF, 0x80, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Encoded([&](auto* p) { EncodeShort(static_cast<std::int16_t>(c.value), p); }, 2),
              c.shortBytes);
    EXPECT_EQ(Encoded([&](auto* p) { EncodeLong(c.value, p); }, 4), c.longBytes);
    EXPECT_EQ(DecodeShort(c.shortBytes.data()), c.value);
    EXPECT_EQ(DecodeLong(c.longBytes.data()), c.value);
  }
  const ByteVec zeros(8, 0);
  EXPECT_FALSE(DecodeShort(zeros.data()).has_value());
  EXPECT_FALSE(DecodeLong(zeros.data()).has_value());
  EXPECT_FALSE(DecodeDouble(zeros.data()).has_value());
}

TEST(FieldCodecTest, DoublesSortAsUnsignedBytes) {
  const double values[] = {-1e300, -200.36, -1.0, -1e-300, 0.0, 1e-300, 1.0, 2.5, 200.36, 1e300};
  ByteVec previous;
  for (double v : values) {
    SCOPED_TRACE(v);
    const ByteVec bytes = Encoded([&](auto* p) { EncodeDouble(v, p); }, 8);
    EXPECT_EQ(DecodeDouble(bytes.data()), v);
    if (!previous.empty()) {
      EXPECT_LT(previous, bytes);
    }
    previous = bytes;
  }
  EXPECT_EQ(Encoded([](auto* p) { EncodeDouble(0.0, p); }, 8),
            (ByteVec{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Encoded([](auto* p) { EncodeDouble(-0.0, p); }, 8),
            Encoded([](auto* p) { EncodeDouble(0.0, p); }, 8));
}

TEST(FieldCodecTest, LogicalAlphaAndBcd) {
  EXPECT_EQ(Encoded([](auto* p) { EncodeLogical(true, p); }, 1), ByteVec{0x81});
  EXPECT_EQ(Encoded([](auto* p) { EncodeLogical(false, p); }, 1), ByteVec{0x80});
  bool invalid = false;
  EXPECT_FALSE(DecodeLogical(0x00, &invalid).has_value());
  EXPECT_FALSE(invalid);
  EXPECT_FALSE(DecodeLogical(0x42, &invalid).has_value());
  EXPECT_TRUE(invalid);

  std::uint8_t alpha[4];
  ASSERT_TRUE(EncodeAlpha("AB", 4, alpha));
  EXPECT_EQ(ByteVec(alpha, alpha + 4), (ByteVec{'A', 'B', 0, 0}));
  EXPECT_EQ(DecodeAlpha(alpha, 4), "AB");
  ASSERT_TRUE(EncodeAlpha("ABCD", 4, alpha));
  EXPECT_EQ(DecodeAlpha(alpha, 4), "ABCD");
  EXPECT_FALSE(EncodeAlpha("ABCDE", 4, alpha));

  struct BcdCase {
    const char* text;
    std::uint8_t decimals;
    ByteVec head;  // first bytes
    std::uint8_t last;
    const char* decoded;
  };
  const BcdCase bcd[] = {
      {"1.23", 2, {0xC2, 0x00}, 0x23, "1.23"},   {"-1.23", 2, {0x42, 0xFF}, 0xDC, "-1.23"},
      {"0", 0, {0xC0, 0x00}, 0x00, "0"},         {"-0.00", 2, {0xC2, 0x00}, 0x00, "0.00"},
      {"12.5", 3, {0xC3, 0x00}, 0x00, "12.500"},
  };
  for (const BcdCase& c : bcd) {
    SCOPED_TRACE(c.text);
    std::uint8_t out[17];
    ASSERT_TRUE(EncodeBcd(c.text, c.decimals, out));
    EXPECT_EQ(ByteVec(out, out + 2), c.head);
    EXPECT_EQ(out[16], c.last);
    EXPECT_EQ(DecodeBcd(out), c.decoded);
  }
  std::uint8_t out[17];
  EXPECT_FALSE(EncodeBcd("1.234", 2, out)) << "must not round silently";
  EXPECT_FALSE(EncodeBcd("12x", 2, out));
  const ByteVec nullBcd(17, 0);
  EXPECT_FALSE(DecodeBcd(nullBcd.data()).has_value());
}

TEST(FieldCodecTest, DayNumbersFollowTheProlepticGregorianCalendar) {
  EXPECT_EQ(DayNumberFromCivil({1, 1, 1}), 1);
  EXPECT_EQ(DayNumberFromCivil({1996, 5, 4}), 728783);
  EXPECT_EQ(DayNumberFromCivil({1970, 1, 1}) * kMsPerDay, 62'135'683'200'000);
  EXPECT_EQ(DayNumberFromCivil({2000, 3, 1}) - DayNumberFromCivil({2000, 2, 28}), 2);
  EXPECT_EQ(DayNumberFromCivil({1900, 3, 1}) - DayNumberFromCivil({1900, 2, 28}), 1);
  for (std::int32_t day = 1; day < 3'700'000; day += 997) {
    ASSERT_EQ(DayNumberFromCivil(CivilFromDayNumber(day)), day);
  }
}

TEST(CodePageTest, EveryByteOfEverySupportedCodePageRoundTrips) {
  for (std::uint16_t cp : {437, 850, 852, 857, 860, 861, 863, 865, 866, 1250, 1251, 1252}) {
    SCOPED_TRACE(cp);
    ASSERT_TRUE(IsSupportedCodePage(cp));
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = ToUtf8(all, cp);
    EXPECT_EQ(FromUtf8(utf8, cp), all);
  }
}

TEST(CodePageTest, KnownCharacters) {
  struct Case {
    std::uint16_t codePage;
    std::uint8_t byte;
    char32_t unicode;
  };
  const Case cases[] = {
      {1252, 0x80, 0x20AC}, {1252, 0xE9, 0x00E9}, {1252, 0x9F, 0x0178}, {437, 0x81, 0x00FC},
      {437, 0xE1, 0x00DF},  {850, 0x9B, 0x00F8},  {852, 0xA5, 0x0105},  {866, 0x80, 0x0410},
      {1250, 0xB9, 0x0105}, {1251, 0xC0, 0x0410}, {1252, 0x81, 0x0081},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(CodePageToUnicode(c.codePage, c.byte), c.unicode);
  }
  char32_t bad = 0;
  EXPECT_FALSE(FromUtf8("\xE2\x82\xAC", 437, &bad).has_value());  // euro sign
  EXPECT_EQ(bad, 0x20AC);
  EXPECT_FALSE(FromUtf8("\xC3", 1252, &bad).has_value()) << "truncated UTF-8";
  EXPECT_FALSE(FromUtf8(std::string("a\0b", 3), 1252, &bad).has_value());
  EXPECT_FALSE(IsSupportedCodePage(0));
  EXPECT_EQ(ToUtf8("\xE9", 0), ToUtf8("\xE9", 1252));
}

int CompareAlpha(const KeyCollator& collator, const std::string& a, const std::string& b) {
  const FieldDesc field{"K", FieldType::kAlpha, 20};
  std::uint8_t ea[20];
  std::uint8_t eb[20];
  EXPECT_TRUE(EncodeAlpha(*FromUtf8(a, collator.CodePage()), 20, ea));
  EXPECT_TRUE(EncodeAlpha(*FromUtf8(b, collator.CodePage()), 20, eb));
  return collator.CompareField(field, ea, eb);
}

TEST(KeyCollatorTest, BinaryOrderComparesBytes) {
  const KeyCollator binary(Collation::kBinary, 1252);
  const std::pair<const char*, const char*> ascending[] = {
      {"AB", "ABC"}, {" ", "0"}, {"9", "A"}, {"Z", "a"}, {"B", "a"}, {"z", "\xC3\xA9"}};
  for (const auto& [a, b] : ascending) {
    SCOPED_TRACE(std::string(a) + " < " + b);
    EXPECT_LT(CompareAlpha(binary, a, b), 0);
    EXPECT_GT(CompareAlpha(binary, b, a), 0);
  }
}

TEST(KeyCollatorTest, DictionaryOrderAgreesWithBytesForUpperCaseDigitsAndBlanks) {
  const KeyCollator dictionary(Collation::kDictionary, 1252);
  const KeyCollator binary(Collation::kBinary, 1252);
  const std::string alphabet = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string a;
    std::string b;
    for (std::size_t n = rng() % 6 + 1; n > 0; --n) a.push_back(alphabet[rng() % alphabet.size()]);
    for (std::size_t n = rng() % 6 + 1; n > 0; --n) b.push_back(alphabet[rng() % alphabet.size()]);
    ASSERT_EQ(CompareAlpha(dictionary, a, b), CompareAlpha(binary, a, b)) << a << " / " << b;
  }
}

TEST(KeyCollatorTest, DictionaryOrderIgnoresCaseAndAccentsFirst) {
  const KeyCollator dictionary(Collation::kDictionary, 1252);
  const std::pair<const char*, const char*> ascending[] = {{"a", "B"},
                                                           {"apple", "Banana"},
                                                           {"\xC3\xA9"
                                                            "a",
                                                            "eb"},
                                                           {"e", "\xC3\xA9"},
                                                           {"\xC3\x89", "F"},
                                                           {"a", "A"},
                                                           {"Zebra", "zebras"},
                                                           {"\xC3\xA6", "B"} /* ae */,
                                                           {"9", "a"}};
  for (const auto& [a, b] : ascending) {
    SCOPED_TRACE(std::string(a) + " < " + b);
    EXPECT_LT(CompareAlpha(dictionary, a, b), 0);
    EXPECT_GT(CompareAlpha(dictionary, b, a), 0);
  }
  EXPECT_EQ(CompareAlpha(dictionary, "Same", "Same"), 0);
}

TEST(SortOrderTest, LookupByIdThenByte) {
  EXPECT_EQ(FindSortOrder("dbwinus0", 0)->id, kSortOrderDbWinUs0);
  EXPECT_EQ(FindSortOrder("ANSIINTL", 0)->collation, Collation::kDictionary);
  EXPECT_EQ(FindSortOrder("", 0xB7)->codePage, 437);
  EXPECT_FALSE(FindSortOrder("nosuch", 0).has_value());
}

// ---------------------------------------------------------------------------------------------

TableSchema SmallSchema() {
  TableSchema schema;
  schema.fields = {{"Code", FieldType::kAlpha, 6},
                   {"Count", FieldType::kShort, 0},
                   {"Total", FieldType::kLong, 0},
                   {"Done", FieldType::kLogical, 0}};
  schema.keyFieldCount = 1;
  schema.blockSizeKiB = 1;
  schema.updateTime = 1;
  return schema;
}

// A valid keyed table of three 1 KiB blocks.
ByteVec SmallTable() {
  TableBuilder builder(SmallSchema());
  for (int i = 0; i < 200; ++i) {
    const Value row[] = {std::string("K") + std::to_string(1000 + i), std::int64_t{i},
                         std::int64_t{i * 1000}, i % 2 == 0};
    builder.AddRow(row);
  }
  return builder.Build("small.db").db;
}

TEST(HeaderTest, SerializeThenParseKeepsEveryValue) {
  const ByteVec image = SmallTable();
  const FileHeader h = ParseHeader(image, image.size(), "small.db");
  EXPECT_EQ(SerializeHeader(h), ByteVec(image.begin(), image.begin() + h.headerSize));
  EXPECT_EQ(h.realHeaderSize, ComputeRealHeaderSize(h));
  EXPECT_EQ(Le16(image, 0x66) + 0x58u,
            0x78 + 4 * 2 + 4 + 4 * 4 + 261 + 22);  // names "Code", "Count", "Total", "Done"
  EXPECT_EQ(Le16(image, 0x6E) - Le16(image, 0x66), 2 * 4);
}

TEST(TableReaderTest, FileEndingInsideItsLastBlockReadsTheTailAsZeros) {
  ByteVec image = SmallTable();
  const FileHeader h = ParseHeader(image, image.size(), "t");
  ASSERT_GT(h.fileBlocks, 1);
  const TableFile full = TableFile::FromBytes(image, "full");
  // Keep the last block's header and first two records only.
  image.resize(BlockOffset(h, h.fileBlocks) + kBlockHeaderSize + 2 * h.recordSize);
  const TableFile cut = TableFile::FromBytes(image, "cut");
  ASSERT_EQ(cut.RowCount(), full.RowCount());
  const std::size_t firstOfLast = full.Blocks().back().firstRow;
  for (std::size_t r = 0; r < firstOfLast + 2; ++r) {
    EXPECT_EQ(cut.Get(r, 0), full.Get(r, 0));
  }
  for (std::size_t r = firstOfLast + 2; r < cut.RowCount(); ++r) EXPECT_TRUE(cut.IsNull(r, 0));
}

struct Corruption {
  const char* name;
  std::function<void(ByteVec&)> apply;
  std::uint64_t offset;  // where the error must point
};

void Put16(ByteVec& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(TableReaderTest, MalformedFilesRaiseFormatErrorAtTheFaultyOffset) {
  const ByteVec good = SmallTable();
  const FileHeader h = ParseHeader(good, good.size(), "t");
  const std::size_t block1 = h.headerSize;
  const std::size_t block2 = h.headerSize + h.BlockSize();
  const std::size_t fieldNames = 0x78 + 4 * 2 + 4 + 4 * 4 + 261;
  const Corruption cases[] = {
      {"empty file", [](ByteVec& b) { b.clear(); }, 0},
      {"shorter than the fixed header", [](ByteVec& b) { b.resize(0x40); }, 0},
      {"header size beyond the file",
       [](ByteVec& b) {
         Put16(b, 2, 0xF000);
         b.resize(0x900);
       },
       2},
      {"header size below the fixed part", [](ByteVec& b) { Put16(b, 2, 0x10); }, 2},
      {"unknown file type", [](ByteVec& b) { b[4] = 9; }, 4},
      {"block size 0", [](ByteVec& b) { b[5] = 0; }, 5},
      {"block size 33 KiB", [](ByteVec& b) { b[5] = 33; }, 5},
      {"file version 2", [](ByteVec& b) { b[0x39] = 2; }, 0x39},
      {"record size 0", [](ByteVec& b) { Put16(b, 0, 0); }, 0},
      {"record size larger than a block", [](ByteVec& b) { Put16(b, 0, 1020); }, 0},
      {"record size differs from the fields", [](ByteVec& b) { Put16(b, 0, 14); }, 0},
      {"no fields", [](ByteVec& b) { Put16(b, 0x21, 0); }, 0x21},
      {"300 fields", [](ByteVec& b) { Put16(b, 0x21, 300); }, 0x21},
      {"more key fields than fields", [](ByteVec& b) { Put16(b, 0x23, 5); }, 0x23},
      {"unknown field type", [](ByteVec& b) { b[0x78 + 2] = 0x07; }, 0x78 + 2},
      {"Short field of size 3", [](ByteVec& b) { b[0x78 + 3] = 3; }, 0x78 + 2},
      {"zero-width Alpha field", [](ByteVec& b) { b[0x79] = 0; }, 0x78},
      {"field names never terminated",
       [&](ByteVec& b) { std::fill(b.begin() + fieldNames, b.begin() + h.headerSize, 'N'); },
       fieldNames},
      {"field numbers beyond the header", [](ByteVec& b) { Put16(b, 0x66, 0x7F0); }, 0x7F0 + 0x58},
      {"sort order id overlapping field numbers",
       [](ByteVec& b) { Put16(b, 0x6E, static_cast<std::uint16_t>(Le16(b, 0x66) + 2)); }, 0x6E},
      {"first block beyond the file", [](ByteVec& b) { Put16(b, 0x0E, 40); }, 0x0E},
      {"records but no first block", [](ByteVec& b) { Put16(b, 0x0E, 0); }, 0x0E},
      {"block chain loop", [&](ByteVec& b) { Put16(b, block2, 1); }, block2},
      {"block pointing beyond the file", [&](ByteVec& b) { Put16(b, block1, 0x7777); }, block1},
      {"record count beyond the block",
       [&](ByteVec& b) { Put16(b, block1 + 4, static_cast<std::uint16_t>(h.recordSize * 500)); },
       block1 + 4},
      {"record offset not a multiple of the record size",
       [&](ByteVec& b) { Put16(b, block1 + 4, 5); }, block1 + 4},
      {"password protected", [](ByteVec& b) { b[0x5C] = 0x12; }, 0x5C},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVec bytes = good;
    c.apply(bytes);
    try {
      TableFile::FromBytes(bytes, "bad.db");
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.File(), "bad.db");
      EXPECT_EQ(e.Offset(), c.offset) << e.what();
      EXPECT_FALSE(e.Problem().empty());
    }
  }
}

TEST(TableReaderTest, EncryptedTablesAreRefusedWithTheirOwnError) {
  ByteVec bytes = SmallTable();
  bytes[0x5D] = 0x34;
  EXPECT_THROW(TableFile::FromBytes(bytes, "secret.db"), EncryptedTableError);
}

TEST(TableReaderTest, RandomDamageNeverEscapesAsAnythingButFormatError) {
  const ByteVec good = SmallTable();
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    ByteVec bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      // Mostly the header and block headers, where the structure lives.
      const std::size_t at = rng() % 2 == 0 ? rng() % 0x200 : rng() % bytes.size();
      bytes[at] = static_cast<std::uint8_t>(rng());
    }
    if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    try {
      const TableFile t = TableFile::FromBytes(bytes, "fuzz.db");
      for (std::size_t r = 0; r < t.RowCount(); ++r) {
        for (std::size_t f = 0; f < t.FieldCount(); ++f) (void)t.Get(r, f);
      }
    } catch (const FormatError&) {
    }
  }
}

}  // namespace
}  // namespace paradox
