// `verify` must find what the reader tolerates or never sees: header counts that disagree with
// the data, a keyed table without its index, and directories, devices or pipes where the files
// of a family belong. None of them may make the reader allocate without bound or wait forever.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/paradox/family.h"
#include "platform/paradox/files.h"
#include "platform/paradox/secondary_index.h"
#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"
#include "platform/paradox/writer.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A keyed table of three data blocks with a secondary index: Good.db, Good.px, and its X/Y files.
void WriteGoodFamily(const fs::path& dir) {
  TableSchema schema;
  schema.fields = {{"Code", FieldType::kAlpha, 200}, {"Text", FieldType::kAlpha, 100}};
  schema.keyFieldCount = 1;
  TableBuilder builder(schema);
  for (int i = 0; i < 20; ++i) {
    const Value row[] = {"K" + std::to_string(100 + i), "text " + std::to_string(i % 7)};
    builder.AddRow(row);
  }
  SecondaryIndexDef byText;
  byText.name = "BY_TEXT";
  byText.fields = {"Text"};
  WriteTableFamily(dir, "Good", builder, {byText});
}

fs::path SecondaryFile(const fs::path& dir, char letter) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext.size() >= 2 && (ext[1] == letter || ext[1] == letter + 32)) return entry.path();
  }
  ADD_FAILURE() << "no " << letter << " file";
  return dir / "missing";
}

void PatchLe16(const fs::path& file, std::size_t at, std::uint16_t value) {
  std::vector<std::uint8_t> bytes = testing::ReadFile(file);
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  testing::WriteFile(file, bytes);
}

void ReplaceWithDirectory(const fs::path& file) {
  fs::remove(file);
  fs::create_directory(file);
  fs::create_directory(file / "inside");
}

void ReplaceWithPipe(const fs::path& file) {
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
}

void ReplaceWithDevice(const fs::path& file) {
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
}

bool Mentions(const std::vector<std::string>& problems, const std::string& prefix,
              const std::string& text) {
  for (const std::string& p : problems) {
    if (p.rfind(prefix + ": ", 0) == 0 && p.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& problems) {
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  return all;
}

TEST(FamilyVerifyTest, SoundFamiliesHaveNoProblems) {
  TempDir dir;
  WriteGoodFamily(dir.Path());
  const TableFile table = TableFile::Read(dir / "Good.db");
  ASSERT_GE(table.Blocks().size(), 3u);
  EXPECT_EQ(VerifyTableFamily(dir / "Good.db"), std::vector<std::string>{});

  TableSchema unkeyed;
  unkeyed.fields = {{"Name", FieldType::kAlpha, 10}};
  TableBuilder empty(unkeyed);
  WriteTableFamily(dir.Path(), "Empty", empty);
  EXPECT_EQ(VerifyTableFamily(dir / "Empty.db"), std::vector<std::string>{});
}

TEST(FamilyVerifyTest, DamagedFamiliesAreReportedNamingTheFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string file;  // the file the problem must name ("X"/"Y": the secondary index file)
    std::string text;
  };
  const std::vector<Case> cases = {
      {"keyed table without .px", [](const fs::path& d) { fs::remove(d / "Good.px"); }, "Good.db",
       "keyed table without its primary index"},
      {"header counts more records", [](const fs::path& d) { PatchLe16(d / "Good.db", 0x06, 21); },
       "Good.db", "the header counts 21 records, the data blocks hold 20"},
      {"header counts no records", [](const fs::path& d) { PatchLe16(d / "Good.db", 0x06, 0); },
       "Good.db", "the header counts 0 records"},
      {"no data blocks but rows", [](const fs::path& d) { PatchLe16(d / "Good.db", 0x0C, 0); },
       "Good.db", "the header counts no data blocks"},
      {"more blocks than the file holds",
       [](const fs::path& d) {
         const TableFile t = TableFile::Read(d / "Good.db");
         PatchLe16(d / "Good.db", 0x0C, static_cast<std::uint16_t>(t.Blocks().size() + 1));
       },
       "Good.db", "data blocks, the file size gives"},
      {"fewer blocks than the chain", [](const fs::path& d) { PatchLe16(d / "Good.db", 0x0C, 1); },
       "Good.db", "more than the header's 1"},
      {"a stray block after the last",
       [](const fs::path& d) {
         std::vector<std::uint8_t> bytes = testing::ReadFile(d / "Good.db");
         const TableFile t = TableFile::Read(d / "Good.db");
         bytes.resize(bytes.size() + t.Header().BlockSize(), 0);
         testing::WriteFile(d / "Good.db", bytes);
       },
       "Good.db", "data blocks, the file size gives"},
      {".px is a directory", [](const fs::path& d) { ReplaceWithDirectory(d / "Good.px"); },
       "Good.px", "not a regular file but a directory"},
      {".px is a device", [](const fs::path& d) { ReplaceWithDevice(d / "Good.px"); }, "Good.px",
       "not a regular file but a character device"},
      {".px is a pipe", [](const fs::path& d) { ReplaceWithPipe(d / "Good.px"); }, "Good.px",
       "not a regular file but a pipe"},
      {"X file is a directory",
       [](const fs::path& d) { ReplaceWithDirectory(SecondaryFile(d, 'X')); }, "X",
       "not a regular file but a directory"},
      {"Y file is a pipe", [](const fs::path& d) { ReplaceWithPipe(SecondaryFile(d, 'Y')); }, "Y",
       "not a regular file but a pipe"},
      {"X file is a device", [](const fs::path& d) { ReplaceWithDevice(SecondaryFile(d, 'X')); },
       "X", "not a regular file but a character device"},
      {".db is a directory", [](const fs::path& d) { ReplaceWithDirectory(d / "Good.db"); },
       "Good.db", "not a regular file but a directory"},
      {".db is a pipe", [](const fs::path& d) { ReplaceWithPipe(d / "Good.db"); }, "Good.db",
       "not a regular file but a pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteGoodFamily(dir.Path());
    std::string file = c.file;
    if (file == "X" || file == "Y") file = SecondaryFile(dir.Path(), file[0]).filename().string();
    c.damage(dir.Path());
    std::vector<std::string> problems;
    ASSERT_NO_THROW(problems = VerifyTableFamily(dir / "Good.db"));
    EXPECT_TRUE(Mentions(problems, file, c.text)) << Joined(problems);
  }
}

TEST(FamilyVerifyTest, TheReaderRefusesWhatIsNoFileBeforeReadingIt) {
  using Replace = void (*)(const fs::path&);
  const std::pair<const char*, Replace> kinds[] = {
      {"directory", ReplaceWithDirectory},
      {"pipe", ReplaceWithPipe},
      {"device", ReplaceWithDevice},
  };
  for (const auto& [kind, replace] : kinds) {
    SCOPED_TRACE(kind);
    TempDir dir;
    WriteGoodFamily(dir.Path());
    const TableFile good = TableFile::Read(dir / "Good.db");

    replace(dir / "Odd.db");
    EXPECT_THROW(TableFile::Read(dir / "Odd.db"), FormatError);
    EXPECT_THROW(ReadWholeFile(dir / "Odd.db"), FormatError);
    try {
      (void)ReadWholeFile(dir / "Odd.db");
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(VerifyPrimaryIndex(good, dir / "Odd.db"), FormatError);

    // An index file that is no file: opening the family fails with a message, and the index
    // check reports it.
    replace(SecondaryFile(dir.Path(), 'X'));
    EXPECT_THROW(OpenTableFamily(dir.Path(), "Good"), FormatError);
    std::vector<std::string> problems;
    ASSERT_NO_THROW(problems = VerifySecondaryIndexes(dir.Path(), "Good"));
    EXPECT_FALSE(problems.empty());
  }
}

TEST(FamilyVerifyTest, TableHeaderChecksNeedTheFileSize) {
  TempDir dir;
  WriteGoodFamily(dir.Path());
  const TableFile table = TableFile::Read(dir / "Good.db");
  const std::uint64_t size = fs::file_size(dir / "Good.db");
  EXPECT_EQ(VerifyTableHeader(table, size), std::vector<std::string>{});
  // A file ending inside its last block, as some engines write them, is sound.
  EXPECT_EQ(VerifyTableHeader(table, size - 100), std::vector<std::string>{});
  EXPECT_FALSE(VerifyTableHeader(table, size - table.Header().BlockSize()).empty());
}

}  // namespace
}  // namespace paradox
