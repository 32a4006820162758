// The table-reader fuzz corpus, replayed through the fuzz target's own checks. Seeds are sound
// tables (with their .px/.mb) that must read and verify cleanly; files named "finding_*" are
// inputs the fuzzer once found at fault and only have to be handled without a fault.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "paradox_reader_entry.h"
#include "platform/paradox/verify.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

using fuzzing::ReaderInput;
using testing::ReadFile;

std::vector<std::filesystem::path> CorpusFiles() {
  const std::filesystem::path dir =
      std::filesystem::path(TAVROS_SOURCE_DIR) / "fuzz" / "corpus" / "paradox_reader";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

TEST(ParadoxFuzzCorpusTest, EveryInputIsHandledWithoutFault) {
  const std::vector<std::filesystem::path> files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const std::vector<std::uint8_t> bytes = ReadFile(file);
    EXPECT_EQ(fuzzing::ReadTableEntry(bytes.data(), bytes.size()), "") << file;
  }
}

TEST(ParadoxFuzzCorpusTest, SeedsAreSoundTables) {
  for (const auto& file : CorpusFiles()) {
    if (file.filename().string().rfind("finding_", 0) == 0) continue;
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> bytes = ReadFile(file);
    ReaderInput input = fuzzing::SplitReaderInput(bytes.data(), bytes.size());
    const bool hasBlobFile = input.mb.has_value();
    try {
      const TableFile table = TableFile::FromBytes(input.db, file.filename().string(), input.mb);
      EXPECT_EQ(table.Warnings(), std::vector<std::string>{});
      EXPECT_GT(table.FieldCount(), 0u);
      EXPECT_EQ(table.BlobFileMissing(), false) << "seeds with BLOB fields carry their .mb";
      if (hasBlobFile) {
        for (std::size_t r = 0; r < table.RowCount(); ++r) {
          for (std::size_t f = 0; f < table.FieldCount(); ++f) EXPECT_NO_THROW(table.Get(r, f));
        }
      }
      EXPECT_EQ(VerifyKeyOrder(table), std::vector<std::string>{});
      if (input.px) {
        EXPECT_EQ(VerifyPrimaryIndexBytes(table, *input.px, "seed.px"), std::vector<std::string>{});
      } else {
        EXPECT_FALSE(table.IsKeyed()) << "keyed seeds carry their .px";
      }
    } catch (const FormatError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The parts of an input: a mistake here would quietly keep the fuzzer away from the index and
// BLOB code.
TEST(ParadoxFuzzCorpusTest, InputsSplitIntoTheirParts) {
  using Part = std::optional<std::string>;
  const auto bytes = [](const Part& text) -> std::optional<std::vector<std::uint8_t>> {
    if (!text) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
  };
  const std::string sep(fuzzing::kPartSeparator);
  struct Case {
    std::string input;
    std::string db;
    Part px;
    Part mb;
  };
  const Case cases[] = {
      {"", "", std::nullopt, std::nullopt},
      {"abc", "abc", std::nullopt, std::nullopt},
      {"abc" + sep, "abc", std::nullopt, std::nullopt},
      {"abc" + sep + "PX", "abc", "PX", std::nullopt},
      {"abc" + sep + sep + "MB", "abc", std::nullopt, "MB"},
      // Only the first two separators split; later ones belong to the .mb.
      {"abc" + sep + "P" + sep + "M" + sep + "B", "abc", "P", "M" + sep + "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ReaderInput input = fuzzing::SplitReaderInput(
        reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
    EXPECT_EQ(input.db, *bytes(c.db));
    EXPECT_EQ(input.px, bytes(c.px));
    EXPECT_EQ(input.mb, bytes(c.mb));
    const std::vector<std::uint8_t> joined = fuzzing::JoinReaderInput(input);
    const ReaderInput again = fuzzing::SplitReaderInput(joined.data(), joined.size());
    EXPECT_EQ(again.db, input.db);
    EXPECT_EQ(again.px, input.px);
    EXPECT_EQ(again.mb, input.mb);
  }
}

// Found by the fuzzer: a damaged timestamp (NaN, infinite, beyond year 9999) was converted to an
// integer unchecked, which is undefined; it is shown as the number it is instead.
TEST(ParadoxFuzzFindingsTest, TimestampsOutsideTheCalendarPrintAsNumbers) {
  const double lastMsOfYear9999 =
      (DayNumberFromCivil({9999, 12, 31}) + 1.0) * static_cast<double>(kMsPerDay) - 1;
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {std::nan(""), "nan"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {-86'400'000.0, "-86400000"},
      {1e300, "1e+300"},
      {lastMsOfYear9999 + 1, "315537984000000"},
      {lastMsOfYear9999, "9999-12-31 23:59:59.999"},
      {63'000'000'000'000.0, "1997-05-22 16:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatValue(Value{c.value}, FieldType::kTimestamp), c.text) << c.value;
  }
}

}  // namespace
}  // namespace paradox
