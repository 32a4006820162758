#include <gtest/gtest.h>

#include <random>

#include "platform/registry/store.h"

namespace {

using registry::detail::Key;
using registry::detail::ParseRegFile;
using registry::detail::WriteRegFile;

const std::string kSeed =
    "REGEDIT4\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Quillfen\\TAVROS\\Directories]\r\n"
    "\"ProgramDir\"=\"C:\\\\KVT\\\\\"\r\n"
    "\"Quote\"=\"a \\\"b\\\" c\"\r\n"
    "@=\"default\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Blob\"=hex:00,01,ff,\\\r\n  10\r\n"
    "\"Expand\"=hex(2):25,54,00\r\n"
    "\"Lines\"=hex(1):61,0d,0a,62,00\r\n"
    "\"Other\"=hex(7):61,00,00\r\n"
    "\"Gone\"=-\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\ORV\\VELA]\r\n"
    "\"Destination\"=\"K\xC3\xB6ln\"\r\n";

// Whatever a file holds, the model written from it reads back without complaint and unchanged.
void ExpectStableRoundTrip(const std::string& bytes) {
  Key first;
  ParseRegFile(bytes, first);
  const std::string written = WriteRegFile(first);
  Key second;
  const auto result = ParseRegFile(written, second);
  ASSERT_TRUE(result.problems.empty()) << result.problems.front() << "\nwritten:\n" << written;
  ASSERT_EQ(WriteRegFile(second), written);
}

TEST(RegFileTest, SeedReadsWithoutProblems) {
  Key top;
  const auto result = ParseRegFile(kSeed, top);
  EXPECT_TRUE(result.problems.empty()) << result.problems.front();
  ExpectStableRoundTrip(kSeed);
}

TEST(RegFileTest, WrittenFilesReadBackUnchangedForMutatedInput) {
  std::mt19937 random(20240607);  // fixed, so that a failure repeats
  // Bytes that matter to the format, a NUL and some non-ASCII ones.
  static constexpr char kAlphabet[] =
      "\"\\[]@=-:,;\r\n \0x0fHEKY_CURRENTUSdwordhex()\xC3\xB6\xF6\xFF";
  const std::string alphabet(kAlphabet, sizeof(kAlphabet) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = kSeed;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits && !bytes.empty(); ++i) {
      const std::size_t at = random() % bytes.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          bytes[at] = c;
          break;
        case 1:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          bytes.erase(at, 1 + random() % 12);
          break;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectStableRoundTrip(bytes);
    if (HasFatalFailure()) return;
  }
}

TEST(RegFileTest, ReportsAreBounded) {
  std::string bytes = "REGEDIT4\n";
  for (int i = 0; i < 1000; ++i) bytes += "garbage line\n";
  Key top;
  const auto result = ParseRegFile(bytes, top);
  ASSERT_EQ(result.problems.size(), 6u);
  EXPECT_EQ(result.problems.back(), "and 995 more");
}

}  // namespace
