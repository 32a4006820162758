#include "platform/sys/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = sys::CreateTempDirectory("tavros-fs-"); }
  void TearDown() override { sys::RemoveDirectoryTree(dir_); }

  void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string dir_;
};

TEST(PathTest, SplitsAndDelimitsPaths) {
  struct Case {
    const char* path;
    const char* withDelimiter;
    const char* withoutDelimiter;
    const char* filePath;
    const char* fileName;
    const char* fileExt;
  };
  const Case cases[] = {
      {"/opt/kvt", "/opt/kvt/", "/opt/kvt", "/opt/", "kvt", ""},
      {"/opt/kvt/", "/opt/kvt/", "/opt/kvt", "/opt/kvt/", "", ""},
      {"/opt/kvt//", "/opt/kvt//", "/opt/kvt", "/opt/kvt//", "", ""},
      {"/", "/", "/", "/", "", ""},
      {"", "", "", "", "", ""},
      {"UK.LANG", "UK.LANG/", "UK.LANG", "", "UK.LANG", ".LANG"},
      {"/a.b/c", "/a.b/c/", "/a.b/c", "/a.b/", "c", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::IncludeTrailingPathDelimiter(c.path), c.withDelimiter) << c.path;
    EXPECT_EQ(sys::ExcludeTrailingPathDelimiter(c.path), c.withoutDelimiter) << c.path;
    EXPECT_EQ(sys::ExtractFilePath(c.path), c.filePath) << c.path;
    EXPECT_EQ(sys::ExtractFileName(c.path), c.fileName) << c.path;
    EXPECT_EQ(sys::ExtractFileExt(c.path), c.fileExt) << c.path;
  }
}

TEST_F(FileSystemTest, TellsFilesFromDirectories) {
  Put(dir_ + "file", "x");
  EXPECT_TRUE(sys::FileExists(dir_ + "file"));
  EXPECT_FALSE(sys::DirectoryExists(dir_ + "file"));
  EXPECT_TRUE(sys::DirectoryExists(dir_));
  EXPECT_TRUE(sys::DirectoryExists(sys::ExcludeTrailingPathDelimiter(dir_)));
  EXPECT_FALSE(sys::FileExists(dir_));
  EXPECT_FALSE(sys::FileExists(dir_ + "missing"));
  EXPECT_FALSE(sys::DirectoryExists(dir_ + "missing"));
  EXPECT_FALSE(sys::FileExists(""));
  EXPECT_FALSE(sys::DirectoryExists(""));
  EXPECT_TRUE(sys::DirectoryIsWritable(dir_));
  EXPECT_FALSE(sys::DirectoryIsWritable(dir_ + "missing"));
}

TEST_F(FileSystemTest, ForceDirectoriesCreatesParents) {
  const std::string deep = dir_ + "a/b/c/";
  EXPECT_TRUE(sys::ForceDirectories(deep));
  EXPECT_TRUE(sys::DirectoryExists(deep));
  EXPECT_TRUE(sys::ForceDirectories(deep));  // existing is fine
  Put(dir_ + "plain", "x");
  EXPECT_FALSE(sys::ForceDirectories(dir_ + "plain/sub"));  // a file in the way
  EXPECT_FALSE(sys::ForceDirectories(""));
}

TEST_F(FileSystemTest, DeleteFileRemovesOnlyFiles) {
  Put(dir_ + "file", "x");
  EXPECT_TRUE(sys::DeleteFile(dir_ + "file"));
  EXPECT_FALSE(sys::FileExists(dir_ + "file"));
  EXPECT_FALSE(sys::DeleteFile(dir_ + "file"));
  ASSERT_TRUE(sys::ForceDirectories(dir_ + "sub"));
  EXPECT_FALSE(sys::DeleteFile(dir_ + "sub"));
  EXPECT_TRUE(sys::DirectoryExists(dir_ + "sub"));
}

TEST_F(FileSystemTest, RemoveDirectoryTreeDoesNotFollowLinks) {
  const std::string outside = sys::CreateTempDirectory("tavros-outside-");
  Put(outside + "keep", "precious");
  ASSERT_TRUE(sys::ForceDirectories(dir_ + "tree/sub/deeper"));
  Put(dir_ + "tree/sub/deeper/file", "x");
  Put(dir_ + "tree/file", "x");
  ASSERT_EQ(::symlink(outside.c_str(), (dir_ + "tree/sub/link").c_str()), 0);

  EXPECT_TRUE(sys::RemoveDirectoryTree(dir_ + "tree/"));
  EXPECT_FALSE(sys::DirectoryExists(dir_ + "tree"));
  EXPECT_TRUE(sys::FileExists(outside + "keep"));
  EXPECT_TRUE(sys::RemoveDirectoryTree(dir_ + "never-existed"));
  EXPECT_TRUE(sys::RemoveDirectoryTree(outside));
}

TEST_F(FileSystemTest, ReadFileReturnsBytesAndFailsClearly) {
  const std::string bytes("a\0b\r\n\xFF", 6);
  Put(dir_ + "data", bytes);
  EXPECT_EQ(sys::ReadFile(dir_ + "data"), bytes);
  Put(dir_ + "empty", "");
  EXPECT_EQ(sys::ReadFile(dir_ + "empty"), "");
  try {
    sys::ReadFile(dir_ + "missing");
    ADD_FAILURE() << "reading a missing file succeeded";
  } catch (const sys::SysError& error) {
    EXPECT_NE(std::string(error.what()).find(dir_ + "missing"), std::string::npos);
  }
  EXPECT_THROW(sys::ReadFile(dir_), sys::SysError);
}

TEST_F(FileSystemTest, WriteFileAtomicReplacesAndLeavesNoTemporaryFiles) {
  const std::string target = dir_ + "settings.reg";
  sys::WriteFileAtomic(target, "first");
  EXPECT_EQ(sys::ReadFile(target), "first");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  sys::WriteFileAtomic(target, std::string("second\0", 7));
  EXPECT_EQ(sys::ReadFile(target), std::string("second\0", 7));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "permissions of the replaced file are kept";
  sys::WriteFileAtomic(target, "");
  EXPECT_EQ(sys::ReadFile(target), "");
  EXPECT_EQ(sys::ListDirectory(dir_), std::vector<std::string>{"settings.reg"});
}

TEST_F(FileSystemTest, WriteFileAtomicFailsWithoutLeavingAnything) {
  EXPECT_THROW(sys::WriteFileAtomic(dir_ + "missing-dir/file", "x"), sys::SysError);
  ASSERT_TRUE(sys::ForceDirectories(dir_ + "is-a-dir"));
  EXPECT_THROW(sys::WriteFileAtomic(dir_ + "is-a-dir", "x"), sys::SysError);
  EXPECT_THROW(sys::WriteFileAtomic(dir_ + "ends-in-slash/", "x"), sys::SysError);
  EXPECT_TRUE(sys::DirectoryExists(dir_ + "is-a-dir"));
  EXPECT_EQ(sys::ListDirectory(dir_), std::vector<std::string>{"is-a-dir"});
}

TEST_F(FileSystemTest, ListDirectoryGivesSortedNames) {
  Put(dir_ + "b", "");
  ASSERT_TRUE(sys::ForceDirectories(dir_ + "a"));
  Put(dir_ + ".hidden", "");
  EXPECT_EQ(sys::ListDirectory(dir_), (std::vector<std::string>{".hidden", "a", "b"}));
  EXPECT_TRUE(sys::ListDirectory(dir_ + "a").empty());
  EXPECT_TRUE(sys::ListDirectory(dir_ + "missing").empty());
}

TEST_F(FileSystemTest, TempDirectoriesAreNewAndEmpty) {
  const std::string second = sys::CreateTempDirectory("tavros-fs-");
  EXPECT_NE(second, dir_);
  EXPECT_EQ(second.back(), '/');
  EXPECT_TRUE(sys::DirectoryExists(second));
  EXPECT_TRUE(sys::RemoveDirectoryTree(second));
}

}  // namespace
