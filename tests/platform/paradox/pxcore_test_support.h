// Helpers shared by the table reader/writer tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/paradox/table.h"
#include "platform/paradox/writer.h"

namespace paradox::testing {

// A fresh directory under the system temp directory, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("pxcore-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::vector<Value>> AllRows(const TableFile& table) {
  std::vector<std::vector<Value>> rows(table.RowCount());
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    for (std::size_t f = 0; f < table.FieldCount(); ++f) rows[r].push_back(table.Get(r, f));
  }
  return rows;
}

inline std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(Le16(b, at)) |
         (static_cast<std::uint32_t>(Le16(b, at + 2)) << 16);
}

// The samples directory, or an empty path when the samples are not available.
inline std::filesystem::path SamplesDir() {
#ifdef TAVROS_SAMPLES_DIR
  std::filesystem::path dir = TAVROS_SAMPLES_DIR;
  if (std::filesystem::is_directory(dir)) return dir;
#endif
  return {};
}

}  // namespace paradox::testing
