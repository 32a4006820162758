#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sys/file_system.h"
#include "services/options.h"
#include "services/startup.h"
#include "services_fixture.h"

namespace services {
namespace {

using testing::ServicesTest;

class OptionsTest : public ServicesTest {
 protected:
  Options& Start() {
    Rt().options = std::make_unique<Options>(programDir_);
    EXPECT_TRUE(Rt().options->InitOptions());
    return *Rt().options;
  }

  // Ends the run (writing the options back) and starts a new one.
  Options& Restart() {
    NewRuntime();
    return Start();
  }

  std::string Stored(const std::string& name) {
    TSettings& store = Rt().options->Store();
    return store.ValueExists(name) ? SettingsValueText(store.GetValue(name)) : "<missing>";
  }
};

TEST_F(OptionsTest, FirstStartWithEmptyRegistry) {
  Options& options = Start();
  EXPECT_EQ(options.GetProgramDir(), programDir_);
  const std::pair<const char*, std::string (Options::*)()> subdirectories[] = {
      {"System", &Options::GetSystemDir},
      {"Help", &Options::GetHelpDir},
      {"Languages", &Options::GetLanguageDir},
      {"Backup", &Options::GetBackupDir},
      {"Update", &Options::GetUpdateDir}};
  for (const auto& [name, getter] : subdirectories) {
    EXPECT_EQ((options.*getter)(), programDir_ + name + "/") << name;
    EXPECT_TRUE(sys::DirectoryExists(programDir_ + name)) << name;
  }
  EXPECT_EQ(options.GetNetDir(false), programDir_);
  EXPECT_EQ(options.GetNetDir(true), programDir_);
  EXPECT_EQ(options.GetMergeSourceDir(), programDir_);
  EXPECT_EQ(options.GetMergeDestinationDir(), programDir_);
  EXPECT_EQ(Stored("Directories\\KVTDir"), "");
  EXPECT_EQ(Stored("OptionsKVT\\ZeroMultipleSeries"), "");
  EXPECT_EQ(options.GetAppLanguage(), "UK");

  const std::pair<const char*, const char*> startValues[] = {
      {"OptionsVELA\\UseVELA", "0"},
      {"OptionsVELA\\VelaDir", ""},
      {"OptionsVELA\\VelaIniName", ""},
      {"OptionsVELA\\VelaNetDir", ""},
      {"OptionsTAVROS\\UseUpdate", "1"},
      {"OptionsTAVROS\\ShowOpen", "1"},
      {"OptionsTAVROS\\PackTables", "1"},
      {"OptionsKVT\\DoTransLate", "1"},
      {"OptionsKVT\\UseDefaults", "0"},
      {"OptionsKVT\\ShowSpecial", "1"},
      {"OptionsKVT\\ShowClasses", "1"},
      {"OptionsKVT\\SuppliersInc", "HXA;HXB;HXC;HXD"},
      {"OptionsKVT\\Languages", "DE;ES;FR;HU;PL;PR;SE;UK;L1;L2"},
      {"OptionsKVT\\ZeroMultiple", "0"},
      {"Grid\\Load settings", "1"},
      {"Grid\\Save settings", "1"},
  };
  for (const auto& [name, value] : startValues) EXPECT_EQ(Stored(name), value) << name;
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(OptionsTest, GettersOfMissingValues) {
  Rt().options = std::make_unique<Options>(programDir_);
  Options& options = *Rt().options;
  EXPECT_EQ(options.GetProgramDir(), "");
  EXPECT_EQ(options.GetNetDir(true), "");
  EXPECT_EQ(options.GetAppLanguage(), "");
  EXPECT_EQ(options.GetSuppliersInc(), "");
  EXPECT_EQ(options.GetUseDefaults(), 0);
  EXPECT_FALSE(options.GetUseVELA());
  EXPECT_FALSE(options.GetZeroMultiple());
  EXPECT_TRUE(options.GetUseUpdate());
  EXPECT_TRUE(options.GetSaveSettings());
}

TEST_F(OptionsTest, OptionsSurviveTheRunInTheRegistry) {
  Options& first = Start();
  first.SetKVTDir(programDir_ + "System");
  first.SetAppLanguage("DE");
  first.SetShowOpen(false);
  Options& second = Restart();
  EXPECT_EQ(second.GetKVTDir(), programDir_ + "System/");
  EXPECT_EQ(second.GetAppLanguage(), "DE");
  EXPECT_FALSE(second.GetShowOpen());
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quillfen\\TAVROS\\OptionsTAVROS", false));
  EXPECT_EQ(reg.GetDataType("ShowOpen"), registry::DataType::kInteger);
}

TEST_F(OptionsTest, StaleDirectoriesAreRepairedAtTheNextStart) {
  Start().SetKVTDir(programDir_ + "Backup");
  sys::RemoveDirectoryTree(programDir_ + "Backup");
  sys::RemoveDirectoryTree(programDir_ + "Help");
  Options& options = Restart();
  EXPECT_EQ(options.GetBackupDir(), programDir_ + "Backup/");
  EXPECT_TRUE(sys::DirectoryExists(programDir_ + "Backup"));
  EXPECT_EQ(options.GetHelpDir(), programDir_ + "Help/");
  EXPECT_TRUE(sys::DirectoryExists(programDir_ + "Help"));
  // The last database is only forgotten by its own checks, not at start.
  EXPECT_EQ(Stored("Directories\\KVTDir"), programDir_ + "Backup/");
}

TEST_F(OptionsTest, MovedProgramDirectoryIsReplaced) {
  Options& first = Start();
  first.Store().SetValue("Directories\\ProgramDir", std::string(root_ + "gone/"));
  first.Store().SetValue("Directories\\NetDir", std::string(root_ + "gone/"));
  Options& second = Restart();
  EXPECT_EQ(second.GetProgramDir(), programDir_);
  EXPECT_EQ(second.GetNetDir(false), programDir_);
}

TEST_F(OptionsTest, RepairedSettingsAreReportedOnce) {
  Options& first = Start();
  struct Case {
    const char* name;
    std::string stored;
    std::string repaired;
  };
  const Case cases[] = {
      {"Directories\\UpdateDir", root_ + "gone/upd/", programDir_ + "Update/"},
      {"Directories\\BackupDir", root_ + "gone/bak/", programDir_ + "Backup/"},
      {"Directories\\NetDir", root_ + "gone/net/", programDir_},
      {"Directories\\ProgramDir", root_ + "gone/", programDir_},
  };
  for (const Case& c : cases) first.Store().SetValue(c.name, c.stored);
  Restart();
  std::vector<std::string> shown;
  for (const auto& message : dialogs_.Messages()) {
    EXPECT_EQ(message.kind, kMsgWarning);
    shown.push_back(message.text);
  }
  ASSERT_EQ(shown.size(), std::size(cases)) << ::testing::PrintToString(shown);
  for (const Case& c : cases) {
    const std::string text = std::string("Common.InitOptions: \r\n\r\nSetting ") + c.name +
                             " repaired at start-up: was \"" + c.stored + "\", now \"" +
                             c.repaired + "\"";
    EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end()) << text;
  }
  Restart();
  EXPECT_TRUE(dialogs_.Messages().empty()) << "the repaired values were stored";
}

TEST_F(OptionsTest, RelativeDirectoriesAreStoredAbsolute) {
  Options& options = Start();
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  options.SetUpdateDir("rel/./upd");
  options.SetNetDir("rel");
  options.SetKVTDir("rel/upd/");
  std::filesystem::current_path(previous);
  EXPECT_EQ(options.GetUpdateDir(), root_ + "rel/upd/");
  EXPECT_EQ(options.GetNetDir(false), root_ + "rel/");
  EXPECT_EQ(options.GetKVTDir(), root_ + "rel/upd/");
}

TEST_F(OptionsTest, UnknownProgramDirectoryStopsTheStart) {
  Rt().options = std::make_unique<Options>(root_ + "does-not-exist");
  EXPECT_FALSE(Rt().options->InitOptions());
  ASSERT_EQ(dialogs_.PlainMessages().size(), 1u);
  EXPECT_EQ(dialogs_.PlainMessages()[0], "Error setting directories: the program's data folder " +
                                             root_ + "does-not-exist/ does not exist");
  EXPECT_EQ(Stored("Directories\\SystemDir"), "<missing>");
}

TEST_F(OptionsTest, SwitchesReadOnlyZeroAndOne) {
  Options& options = Start();
  struct Case {
    const char* name;
    std::function<bool()> getter;
    bool getterDefault;
  };
  const Case cases[] = {
      {"OptionsTAVROS\\ShowOpen", [&] { return options.GetShowOpen(); }, true},
      {"OptionsTAVROS\\UseUpdate", [&] { return options.GetUseUpdate(); }, true},
      {"OptionsVELA\\UseVELA", [&] { return options.GetUseVELA(); }, false},
      {"OptionsKVT\\ZeroMultiple", [&] { return options.GetZeroMultiple(); }, false},
      {"Grid\\Save settings", [&] { return options.GetSaveSettings(); }, true},
  };
  const std::pair<SettingsValue, int> stored[] = {{std::int32_t{0}, 0},  {std::int32_t{1}, 1},
                                                  {std::int32_t{5}, -1}, {std::int32_t{-1}, -1},
                                                  {std::string("1"), 1}, {std::string("yes"), -1},
                                                  {std::string(""), -1}};
  for (const Case& c : cases) {
    for (const auto& [value, expected] : stored) {
      options.Store().SetValue(c.name, value);
      bool want = expected < 0 ? c.getterDefault : expected == 1;
      EXPECT_EQ(c.getter(), want) << c.name << " = " << SettingsValueText(value);
    }
  }
}

TEST_F(OptionsTest, SetterRulesForTextsAndModes) {
  Options& options = Start();
  const std::pair<int, int> modes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (auto [mode, stored] : modes) {
    options.SetUseDefaults(mode);
    EXPECT_EQ(options.GetUseDefaults(), stored) << mode;
  }
  options.SetAppLanguage("");
  EXPECT_EQ(options.GetAppLanguage(), "UK");
  options.SetSuppliersInc("");
  EXPECT_EQ(options.GetSuppliersInc(), "HXA;HXB;HXC;HXD");
  options.SetLanguages("");
  EXPECT_EQ(options.GetLanguages(), "DE;ES;FR;HU;PL;PR;SE;UK;L1;L2");
  options.SetZeroMultipleSeries("");
  EXPECT_EQ(options.GetZeroMultipleSeries(), "");
  options.SetUseVELA(true);
  EXPECT_EQ(Stored("OptionsVELA\\UseVELA"), "1");
}

TEST_F(OptionsTest, DirectorySetters) {
  Options& options = Start();
  const std::string fresh = root_ + "data/deep/kvt";
  options.SetUpdateDir(fresh);
  EXPECT_EQ(options.GetUpdateDir(), fresh + "/");
  EXPECT_TRUE(sys::DirectoryExists(fresh));

  // A directory that cannot be created leaves the option as it was.
  testing::WriteWholeFile(root_ + "plainfile", "x");
  options.SetSystemDir(root_ + "plainfile/System");
  EXPECT_EQ(options.GetSystemDir(), programDir_ + "System/");

  options.SetNetDir(root_ + "missing");
  EXPECT_EQ(options.GetNetDir(false), programDir_);
  options.SetNetDir(fresh);
  EXPECT_EQ(options.GetNetDir(false), fresh + "/");

  options.SetKVTDir(root_ + "missing");
  EXPECT_EQ(Stored("Directories\\KVTDir"), "");
  options.SetKVTDir(fresh + "/");
  EXPECT_EQ(options.GetKVTDir(), fresh + "/");
  options.SetKVTDir("");
  EXPECT_EQ(options.GetKVTDir(), "");

  options.SetMergeSourceDir("");
  EXPECT_EQ(options.GetMergeSourceDir(), programDir_);
}

class VelaTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    velaDir_ = root_ + "vela/";
    netDir_ = root_ + "velanet";
    sys::ForceDirectories(velaDir_);
    sys::ForceDirectories(netDir_);
    testing::WriteWholeFile(velaDir_ + "VELA.INI", "[Databases]\r\nNetDir=" + netDir_ + "\r\n");
  }

  std::string velaDir_;
  std::string netDir_;
};

TEST_F(VelaTest, VelaNetDirFollowsVelasInitialisationFile) {
  Options& options = Start();
  options.SetUseVELA(true);
  options.SetVelaDir(velaDir_);
  options.SetVelaIniName();
  EXPECT_EQ(options.GetVelaIniName(), velaDir_ + "VELA.INI");
  options.InitVelaNetDir();
  EXPECT_EQ(options.GetVelaNetDir(), netDir_);
  EXPECT_EQ(options.GetNetDir(true), netDir_);
  EXPECT_EQ(options.GetNetDir(false), programDir_);

  // Still there at the next start.
  Options& again = Restart();
  EXPECT_TRUE(again.GetUseVELA());
  EXPECT_EQ(again.GetNetDir(true), netDir_);
}

TEST_F(VelaTest, EmptyVelaNetDirFallsBackToNetDir) {
  Options& options = Start();
  options.SetUseVELA(true);
  options.SetVelaDir(velaDir_);
  options.SetVelaNetDir("");
  EXPECT_EQ(options.GetNetDir(true), programDir_);
}

TEST_F(VelaTest, DeletedVelaDirSwitchesVelaOffAtTheNextStart) {
  Options& options = Start();
  options.SetUseVELA(true);
  options.SetVelaDir(velaDir_);
  options.SetVelaIniName();
  sys::RemoveDirectoryTree(velaDir_);
  Options& again = Restart();
  EXPECT_FALSE(again.GetUseVELA());
  EXPECT_EQ(Stored("OptionsVELA\\VelaDir"), "");
  EXPECT_EQ(Stored("OptionsVELA\\VelaIniName"), "");
  EXPECT_EQ(Stored("OptionsVELA\\VelaNetDir"), "");
}

TEST_F(VelaTest, VelaDirIsNotStoredWhileVelaIsOff) {
  Options& options = Start();
  options.SetVelaDir(velaDir_);
  EXPECT_EQ(Stored("OptionsVELA\\VelaDir"), "");
  options.SetUseVELA(true);
  options.SetVelaDir(root_ + "missing");
  EXPECT_FALSE(options.GetUseVELA());
}

TEST_F(VelaTest, DestinationFromVelasMachineKey) {
  EXPECT_EQ(GetVelaDestination(), "");
  WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\Software\\ORV\\VELA]\r\n\"Destination\"=\"" +
                       velaDir_ + "\"\r\n");
  EXPECT_EQ(GetVelaDestination(), velaDir_);
}

TEST_F(OptionsTest, DamagedSettingsFileIsReportedKeptAndReplacedByDefaults) {
  const std::string file = registry::CurrentUserFile();
  testing::WriteWholeFile(file, std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Soft\0ware", 33));
  registry::ResetStores();
  ASSERT_TRUE(InitServices());
  ASSERT_FALSE(dialogs_.Messages().empty());
  EXPECT_NE(dialogs_.Messages()[0].text.find("registry.reg"), std::string::npos)
      << dialogs_.Messages()[0].text;
  EXPECT_EQ(dialogs_.Messages()[0].kind, kMsgError);
  EXPECT_EQ(Rt().options->GetAppLanguage(), "UK");
  bool copyKept = false;
  for (const auto& entry : std::filesystem::directory_iterator(configHome_)) {
    copyKept |= entry.path().filename().string().rfind("registry.reg.damaged-", 0) == 0;
  }
  EXPECT_TRUE(copyKept);
}

}  // namespace
}  // namespace services
