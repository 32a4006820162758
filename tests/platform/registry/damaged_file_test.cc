#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/sys/file_system.h"
#include "registry_fixture.h"

namespace {

using registry::Registry;

struct DamageCase {
  const char* name;
  std::string bytes;
  const char* problemPart;  // what LastLoadProblem must mention
  bool goodValueSurvives;   // "Good"="kept" in \Software was readable
};

const std::string kGood = "[HKEY_CURRENT_USER\\Software]\n\"Good\"=\"kept\"\n";

class DamagedFileTest : public RegistryTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, IsCopiedReportedAndUsedAsFarAsReadable) {
  const DamageCase& c = GetParam();
  PutUserFile(c.bytes);
  Registry reg;
  EXPECT_EQ(reg.KeyExists("\\Software") && reg.OpenKey("\\Software", false) &&
                reg.ValueExists("Good") && reg.ReadString("Good") == "kept",
            c.goodValueSurvives);

  const std::string problem = registry::LastLoadProblem();
  EXPECT_NE(problem.find(userFile_), std::string::npos) << problem;
  EXPECT_NE(problem.find(c.problemPart), std::string::npos) << problem;

  // The original is kept byte for byte under a backup name the report gives.
  std::string backup;
  for (const std::string& name : sys::ListDirectory(configDir_)) {
    if (name.starts_with("registry.reg.damaged-")) backup = configDir_ + name;
  }
  ASSERT_FALSE(backup.empty()) << problem;
  EXPECT_NE(problem.find(backup), std::string::npos) << problem;
  EXPECT_EQ(sys::ReadFile(backup), c.bytes);
  EXPECT_EQ(sys::ReadFile(userFile_), c.bytes) << "nothing is written before the first change";

  // The next write replaces the damaged file with a clean one and leaves the copy alone.
  ASSERT_TRUE(reg.OpenKey("\\Software", true));
  reg.WriteString("After", "repair");
  registry::ResetStores();
  registry::ClearLoadProblem();
  Registry again;
  ASSERT_TRUE(again.OpenKey("\\Software", false));
  EXPECT_EQ(again.ReadString("After"), "repair");
  EXPECT_EQ(registry::LastLoadProblem(), "") << "the rewritten file is sound";
  EXPECT_EQ(sys::ReadFile(backup), c.bytes);
  EXPECT_EQ(sys::ListDirectory(configDir_).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedFileTest,
    ::testing::Values(
        DamageCase{"not_text", std::string("REGEDIT4\n\0\0\x13garbage", 20), "not a text file",
                   false},
        DamageCase{"missing_header", kGood, "header", true},
        DamageCase{"cut_in_a_text", "REGEDIT4\n\n" + kGood + "\"Cut\"=\"unfinished\n", "not closed",
                   true},
        DamageCase{"cut_in_a_line", "REGEDIT4\n\n" + kGood + "\"Count\"=dword:000",
                   "middle of a line", true},
        DamageCase{"cut_in_hex_data", "REGEDIT4\n\n" + kGood + "\"Blob\"=hex:00,01,\\\n", "cut off",
                   true},
        DamageCase{"garbage_line", "REGEDIT4\n\n" + kGood + "this is not registry text\n",
                   "unreadable", true},
        DamageCase{"bad_dword", "REGEDIT4\n\n" + kGood + "\"N\"=dword:xyz\n", "dword", true},
        DamageCase{"bad_key", "REGEDIT4\n\n[NOT_A_ROOT\\Key]\n\"V\"=\"x\"\n" + kGood, "invalid key",
                   true},
        DamageCase{"unclosed_key", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Soft\n" + kGood, "\"]\"", true},
        DamageCase{"bad_utf16",
                   std::string("\xFF\xFE"
                               "R\0E\0\x00\xD8",
                               8),
                   "UTF-16", false}),
    [](const ::testing::TestParamInfo<DamageCase>& param) { return param.param.name; });

TEST_F(RegistryTest, UnreadableFileIsNeverReplaced) {
  ASSERT_TRUE(sys::ForceDirectories(userFile_));  // a folder where the file should be
  Registry reg;
  EXPECT_FALSE(reg.KeyExists("\\Software"));
  EXPECT_THROW(reg.OpenKey("\\Software", true), registry::RegistryError);
  EXPECT_TRUE(sys::DirectoryExists(userFile_));
  EXPECT_NE(registry::LastLoadProblem().find("cannot be read"), std::string::npos)
      << registry::LastLoadProblem();
}

TEST_F(RegistryTest, DamagedMachineFileIsReportedButNotCopied) {
  sys::WriteFileAtomic(
      machineFile_, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\ORV\\VELA]\n\"Destination\"=\"/v/");
  Registry reg(registry::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey("\\Software\\ORV\\VELA", false) && reg.ValueExists("Destination"));
  EXPECT_NE(registry::LastLoadProblem().find(machineFile_), std::string::npos);
  EXPECT_FALSE(sys::FileExists(machineFile_ + ".damaged"));
  for (const std::string& name : sys::ListDirectory(configDir_))
    ADD_FAILURE() << "unexpected file " << name;
}

}  // namespace
