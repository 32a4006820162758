#include "platform/sys/version_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sys/file_system.h"
#include "platform/sys/version_block.h"

namespace {

std::string Marker() {
  std::string marker;
  for (const unsigned char c : sys::version_block::kMaskedMarker) {
    marker += static_cast<char>(c ^ sys::version_block::kMask);
  }
  return marker;
}

class VersionInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = sys::CreateTempDirectory("tavros-ver-"); }
  void TearDown() override { sys::RemoveDirectoryTree(dir_); }
  std::string dir_;
};

TEST_F(VersionInfoTest, ReadsWhatTheBuildEmbedded) {
  const std::optional<sys::VersionInfo> info = sys::ReadVersionInfo(VERSION_PROBE_PATH);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->fileVersion, TAVROS_PROJECT_VERSION);
  EXPECT_EQ(info->productVersion, TAVROS_PROJECT_VERSION);
  EXPECT_EQ(info->fileDescription, "Version probe; \"quoted\" \\ text");
  EXPECT_EQ(info->legalCopyright, "Copyright \u00A9 Quillfen");
  EXPECT_EQ(info->companyName, "Quillfen");
  EXPECT_EQ(info->productName, "TAVROS probe");
  EXPECT_EQ(info->languageId, "041D04E4");
  EXPECT_EQ(info->language, "Swedish");
}

TEST_F(VersionInfoTest, FilesWithoutBlockGiveNothing) {
  // The test program itself links the reader but carries no block.
  EXPECT_FALSE(sys::ReadOwnVersionInfo().has_value());
  EXPECT_FALSE(sys::ReadVersionInfo(dir_ + "missing").has_value());
  EXPECT_FALSE(sys::ReadVersionInfo(dir_).has_value());
  sys::WriteFileAtomic(dir_ + "empty", "");
  EXPECT_FALSE(sys::ReadVersionInfo(dir_ + "empty").has_value());
}

TEST_F(VersionInfoTest, DamagedBlocksAreRejected) {
  const std::string probe = sys::ReadFile(VERSION_PROBE_PATH);
  const std::string marker = Marker();
  const std::size_t at = probe.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::size_t payload = at + sys::version_block::kHeaderSize;

  struct Damage {
    const char* what;
    std::size_t offset;
    char value;
  };
  const Damage damages[] = {
      {"payload byte", payload + 3, 'X'},
      {"length", at + sys::version_block::kMarkerSize, '\x7F'},
      {"length beyond the limit", at + sys::version_block::kMarkerSize + 3, '\x7F'},
      {"checksum", at + sys::version_block::kMarkerSize + 4, '\x00'},
  };
  for (const Damage& damage : damages) {
    std::string bytes = probe;
    bytes[damage.offset] = static_cast<char>(bytes[damage.offset] ^ damage.value ^ '\x01');
    const std::string path = dir_ + "damaged";
    sys::WriteFileAtomic(path, bytes);
    EXPECT_FALSE(sys::ReadVersionInfo(path).has_value()) << damage.what;
  }
  // Cut off in the middle of the block.
  sys::WriteFileAtomic(dir_ + "cut", probe.substr(0, payload + 5));
  EXPECT_FALSE(sys::ReadVersionInfo(dir_ + "cut").has_value());
}

TEST_F(VersionInfoTest, FindsABlockAcrossChunkBordersAndAfterFalseMarkers) {
  const std::string probe = sys::ReadFile(VERSION_PROBE_PATH);
  const std::string marker = Marker();
  const std::size_t at = probe.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string block = probe.substr(at, 4096);
  // A stray marker with garbage after it, then the real block straddling the 1 MiB chunk border.
  std::string file = marker + std::string(64, '\xEE');
  file.resize(1024 * 1024 - 7, '\0');
  file += block;
  sys::WriteFileAtomic(dir_ + "straddling", file);
  const std::optional<sys::VersionInfo> info = sys::ReadVersionInfo(dir_ + "straddling");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->companyName, "Quillfen");
}

}  // namespace
