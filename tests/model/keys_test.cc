#include "model/keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "model/record_id.h"

namespace model {
namespace {

struct NumberCase {
  const char* what;
  std::function<std::int64_t()> build;
  std::int64_t expected;
};

TEST(OrderValues, IntegerBuilders) {
  const NumberCase cases[] = {
      {"main", [] { return MakeOrderValKVTMain(17); }, 17},
      {"rounding", [] { return MakeOrderValKVTRounding(3); }, 3},
      {"selection import order", [] { return MakeKeyValKVTSelectionImportOrder(42); }, 42},
      {"series AB", [] { return MakeOrderValKVTSeries("AB"); }, 6500066},
      {"series lower case", [] { return MakeOrderValKVTSeries("qz"); }, 8100090},
      {"series one letter", [] { return MakeOrderValKVTSeries("Q"); }, 8100000},
      {"series empty", [] { return MakeOrderValKVTSeries(""); }, 0},
      {"header", [] { return MakeOrderValKVTHeader(3, 2); }, 302},
      {"header wide", [] { return MakeOrderValKVTHeader(16, 120); }, 16120},
      {"header description", [] { return MakeOrderValKVTHeaderDescription(7); }, 7},
      {"selection plain position", [] { return MakeOrderValKVTSelection(5, 12, "G", false); }, 12},
      {"selection multiple position", [] { return MakeOrderValKVTSelection(5, 12, "G", true); },
       710012},
      {"selection multiple, long code", [] { return MakeOrderValKVTSelection(5, 3, "GG", true); },
       3},
      {"prod info", [] { return MakeOrderValKVTProdInfo(3, 12); }, 312},
      {"item plain", [] { return MakeOrderValKVTItem(1, 2, false, 3); }, 1010203},
      {"item X keeps long sequence", [] { return MakeOrderValKVTItem(3, 5, true, 123); }, 20305123},
      {"comb 3 12", [] { return MakeCombCatItemNo(3, 12); }, 312},
      {"comb 1 12", [] { return MakeCombCatItemNo(1, 12); }, 112},
      {"comb 11 2", [] { return MakeCombCatItemNo(11, 2); }, 112},
      {"import order pump", [] { return MakeKeyValKVTMainImportOrder(7, false); }, 10007},
      {"import order accessory", [] { return MakeKeyValKVTMainImportOrder(7, true); }, 20007},
      {"negative inside is no number", [] { return MakeOrderValKVTProdInfo(3, -1); }, 0},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(c.build(), c.expected) << c.what;
}

// Character codes are those of characters, not of the bytes of their UTF-8 form; a position in
// a text counts characters.
TEST(OrderValues, CharactersCountAsCharacters) {
  const NumberCase cases[] = {
      {"series A and a-umlaut", [] { return MakeOrderValKVTSeries("A\xC3\xA4"); }, 6500228},
      {"series a-umlaut alone", [] { return MakeOrderValKVTSeries("\xC3\xA4"); }, 22800000},
      {"series euro sign",
       [] {
         return MakeOrderValKVTSeries(
             "\xE2\x82\xAC"
             "B");
       },
       836400066},
      {"series beyond U+FFFF: first UTF-16 unit",
       [] { return MakeOrderValKVTSeries("\xF0\x9F\x98\x80Z"); }, 5535700090},
      {"selection, one character of two bytes",
       [] { return MakeOrderValKVTSelection(5, 12, "\xC3\x84", true); }, 1960012},
      {"selection, two characters",
       [] { return MakeOrderValKVTSelection(5, 12, "\xC3\x84G", true); }, 12},
      {"part type after two letters of two bytes",
       [] {
         return std::int64_t{
             PartTypeFromSortOrder("\xC3\xA4\xC3\xB6"
                                   "17")};
       },
       17},
      {"part type, three characters in six bytes",
       [] { return std::int64_t{PartTypeFromSortOrder("\xC3\xA4\xC3\xB6\xC3\xBC")}; }, 0},
      {"part type, plain", [] { return std::int64_t{PartTypeFromSortOrder("0105001")}; }, 5},
      {"part type, too short", [] { return std::int64_t{PartTypeFromSortOrder("010")}; }, 0},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(c.build(), c.expected) << c.what;
}

struct TextCase {
  const char* what;
  std::function<std::string()> build;
  const char* expected;
};

TEST(KeyValues, TextBuilders) {
  const TextCase cases[] = {
      {"part sort", [] { return MakeKeyValKVTPartSortOrder(3, 12); }, "010300012"},
      {"document sort", [] { return MakeKeyValKVTDocumentSortOrder(25, 1); }, "022500001"},
      {"price sort", [] { return MakeKeyValKVTPriceSortOrder(1, 123456); }, "0301123456"},
      {"comment sort", [] { return MakeKeyValKVTCommentSortOrder(4, 0); }, "040400000"},
      {"note sort", [] { return MakeKeyValKVTNoteSortOrder(10, 99); }, "051000099"},
      {"info sort", [] { return MakeKeyValKVTInfoSortOrder(2, 5); }, "060200005"},
      {"main lang", [] { return MakeKeyValKVTMainLang1("hxa", "qz"); }, "HXAQZ"},
      {"header lang", [] { return MakeKeyValKVTHeaderLang1("qz", 3, 1); }, "QZ0301"},
      {"header description lang", [] { return MakeKeyValKVTHeaderDescriptionLang1("qz", 12); },
       "QZ12"},
      {"selection lang", [] { return MakeKeyValKVTSelectionLang1("qz", "g", 2, 5); }, "QZ0502G"},
      {"prod info lang", [] { return MakeKeyValKVTProdInfoLang1("hxa", "qz", 7, 3); }, "HXAQZ0307"},
      {"part lang", [] { return MakeKeyValKVTPartLang1("hxa", "qz", 5); }, "HXAQZ0005"},
      {"document lang", [] { return MakeKeyValKVTDocumentLang1("HXA", "QZ", 12345); },
       "HXAQZ12345"},
      {"price lang", [] { return MakeKeyValKVTPriceLang1("HXA", "QZ", 9); }, "HXAQZ0009"},
      {"comment lang", [] { return MakeKeyValKVTCommentLang1("HXA", "QZ", 10); }, "HXAQZ0010"},
      {"note lang", [] { return MakeKeyValKVTNoteLang1("HXA", "QZ", 100); }, "HXAQZ0100"},
      {"info lang", [] { return MakeKeyValKVTInfoLang1("HXA", "QZ", 1000); }, "HXAQZ1000"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(c.build(), c.expected) << c.what;
}

TEST(RecordID, FixedMomentAndRandomParts) {
  using namespace std::chrono;
  // 2026-03-04 05:06:07.089 UTC
  const sys_days day = year{2026} / 3 / 4;
  const system_clock::time_point moment =
      day + hours{5} + minutes{6} + seconds{7} + milliseconds{89};
  EXPECT_EQ(MakeRecordID(moment, 42, 0xABCDEF012345ULL),
            "20260304050607089"
            "0042"
            "ABCDEF012345");
  // Randomness beyond six bytes is not part of the ID.
  EXPECT_EQ(MakeRecordID(moment, 9999, 0xFFFF000000000001ULL),
            "20260304050607089"
            "9999"
            "000000000001");
}

TEST(RecordID, FormatAndUniqueness) {
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = NewRecordID();
    ASSERT_EQ(id.size(), static_cast<std::size_t>(kRecordIDLength)) << id;
    for (std::size_t k = 0; k < 21; ++k) {
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(id[k]))) << id;
    }
    for (std::size_t k = 21; k < id.size(); ++k) {
      const char c = id[k];
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << id;
    }
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

}  // namespace
}  // namespace model
