#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codes_entries.h"
#include "codes_fixture.h"

namespace codes::testing {
namespace {

// Every seed and every input the fuzzers once found at fault goes through the same checks.
TEST_F(CodesTest, FuzzCorpusReplays) {
  const std::filesystem::path root = std::filesystem::path(TAVROS_SOURCE_DIR) / "fuzz" / "corpus";
  int replayed = 0;
  for (const char* target : {"parse_code_field", "split_code_str", "split_code_field_text",
                             "clean_product_code_str", "set_get_code_field", "code_str_matches"}) {
    const fuzzing::Entry entry = fuzzing::EntryByName(target);
    ASSERT_NE(entry, nullptr) << target;
    ASSERT_TRUE(std::filesystem::is_directory(root / target)) << target;
    for (const auto& file : std::filesystem::directory_iterator(root / target)) {
      std::ifstream in(file.path(), std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      EXPECT_EQ(entry(data), "") << file.path();
      dialogs_.Clear();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace codes::testing
