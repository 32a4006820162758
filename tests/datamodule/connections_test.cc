#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "datamodule_fixture.h"
#include "platform/db/memtable.h"
#include "platform/ini/ini_file.h"
#include "platform/text/strings.h"

namespace datamodule::test {
namespace {

using K = storage::TableKind;

class ConnectionsTest : public DataModuleTest {};

// ---- directory checks and queries
// -----------------------------------------------------------------

struct CheckCase {
  const char* value;  // option below the main key
  const char* label;
  const char* checkName;
  const char* queryName;
  std::function<bool(TfrmData&)> check;
  std::function<std::string(TfrmData&)> query;
};

const CheckCase kCheckCases[] = {
    {"Directories\\MergeSourceDir", "Merge from", "ChkMergeSrcPath", "GetMergeSrcPath",
     &TfrmData::ChkMergeSrcPath, &TfrmData::GetMergeSrcPath},
    {"Directories\\MergeDestinationDir", "Merge to", "ChkMergeDstPath", "GetMergeDstPath",
     &TfrmData::ChkMergeDstPath, &TfrmData::GetMergeDstPath},
    {"Directories\\LanguageDir", "Language", "ChkLanguagePath", "GetLanguagePath",
     &TfrmData::ChkLanguagePath, &TfrmData::GetLanguagePath},
    {"OptionsVELA\\VelaDir", "VELA", "ChkVELAPath", "GetVELAPath", &TfrmData::ChkVELAPath,
     &TfrmData::GetVELAPath},
    {"Directories\\NetDir", "Net directory", "ChkNetDirPath", "GetNetDirPath",
     &TfrmData::ChkNetDirPath, &TfrmData::GetNetDirPath},
    {"Directories\\BackupDir", "Backup", "ChkBackupPath", "GetBackupPath", &TfrmData::ChkBackupPath,
     &TfrmData::GetBackupPath},
    {"Directories\\UpdateDir", "Update", "ChkUpdatePath", "GetUpdatePath", &TfrmData::ChkUpdatePath,
     &TfrmData::GetUpdatePath},
    {"Directories\\SystemDir", "System", "ChkSystemPath", "GetSystemPath", &TfrmData::ChkSystemPath,
     &TfrmData::GetSystemPath},
    {"Directories\\KVTDir", "KVT", "ChkKVTPath", "GetKVTPath", &TfrmData::ChkKVTPath,
     [](TfrmData& data) { return data.GetKVTPath(true); }},
    {"Directories\\HelpDir", "Help", "ChkHelpPath", "GetHelpPath", &TfrmData::ChkHelpPath,
     &TfrmData::GetHelpPath},
};

TEST_F(ConnectionsTest, ChecksRequireAnExistingDirectory) {
  Opt().SetUseVELA(true);
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.checkName);
    const std::string missing = root_ + "gone/";
    for (const std::string& value : {missing, std::string()}) {
      Opt().Store().SetValue(c.value, value);
      EXPECT_FALSE(c.check(Data()));
      EXPECT_EQ(c.query(Data()), "");
      const std::string text = std::string(c.label) + ": Path error!";
      EXPECT_EQ(TakeReports(),
                (std::vector<Report>{{text, "Data", c.checkName}, {text, "Data", c.queryName}}));
    }
    const std::string dir = NewDir(std::string("dir-") + c.label);
    Opt().Store().SetValue(c.value, dir);
    EXPECT_TRUE(c.check(Data()));
    EXPECT_EQ(c.query(Data()), dir);
    EXPECT_TRUE(TakeReports().empty());
  }
}

TEST_F(ConnectionsTest, QueriesOfUnconnectedDirectoriesEndInSeparator) {
  const std::string dir = NewDir("Merge Source");
  SetOption("MergeSourceDir", dir.substr(0, dir.size() - 1));
  // The letter case stays: on this file system it tells directories apart.
  EXPECT_EQ(Data().GetMergeSrcPath(), dir);
}

TEST_F(ConnectionsTest, VelaCheckPassesWhileVelaIsNotUsed) {
  Opt().SetUseVELA(false);
  Opt().Store().SetValue("OptionsVELA\\VelaDir", root_ + "no-vela/");
  EXPECT_TRUE(Data().ChkVELAPath());
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ConnectionsTest, ConnectedDatabaseMustUseTheConfiguredDirectory) {
  const std::string backup = Opt().GetBackupDir();
  const std::string other = NewDir("elsewhere");
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseBackup, other));
  EXPECT_FALSE(Data().ChkBackupPath());
  EXPECT_EQ(Data().GetBackupPath(), "");
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{"Backup: Path error!", "Data", "ChkBackupPath"},
                                                {"Backup: Path error!", "Data", "GetBackupPath"}}));

  // The same directory written another way is the same directory.
  ASSERT_TRUE(
      Data().InitDataBase(&Data().DatabaseBackup, backup.substr(0, backup.size() - 1) + "//"));
  EXPECT_TRUE(Data().ChkBackupPath());
  EXPECT_EQ(Data().GetBackupPath(), backup);
  EXPECT_TRUE(TakeReports().empty());

  // The other checks do not look at the backup connection.
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseBackup, other));
  EXPECT_TRUE(Data().ChkUpdatePath());
  EXPECT_TRUE(Data().ChkSystemPath());
  TakeReports();
}

TEST_F(ConnectionsTest, NetDirectoryMustBeTheActiveSessions) {
  EXPECT_TRUE(Data().ChkNetDirPath());
  Data().Session().SetNetFileDir(NewDir("other-net"));
  Data().Session().Open();
  EXPECT_FALSE(Data().ChkNetDirPath());
  Data().Session().Close();
  Data().Session().SetNetFileDir("");
  Data().Session().Open();
  EXPECT_FALSE(Data().ChkNetDirPath());
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Net directory: Path error!", "Data", "ChkNetDirPath"},
                                 {"Net directory: Path error!", "Data", "ChkNetDirPath"}}));
  Data().Session().Close();
  Data().Session().SetNetFileDir(Opt().GetNetDir(true));
  Data().Session().Open();
  EXPECT_TRUE(Data().ChkNetDirPath());
}

TEST_F(ConnectionsTest, KVTPathNeedNotExistWhenNotAsked) {
  SetOption("KVTDir", "");
  EXPECT_EQ(Data().GetKVTPath(false), "");
  SetOption("KVTDir", root_ + "gone/");
  EXPECT_EQ(Data().GetKVTPath(false), root_ + "gone/");
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(Data().GetKVTPath(true), "");
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{"KVT: Path error!", "Data", "GetKVTPath"}}));

  // An existing directory is still compared with the connected database.
  const std::string kvt = NewDir("kvt");
  SetOption("KVTDir", kvt);
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseKVT, NewDir("kvt2")));
  EXPECT_EQ(Data().GetKVTPath(false), "");
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{"KVT: Path error!", "Data", "GetKVTPath"}}));
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseKVT, kvt));
  EXPECT_EQ(Data().GetKVTPath(false), kvt);
}

TEST(SameDirectoryTest, ComparesTextsAndDirectories) {
  const std::string dir =
      sys::IncludeTrailingPathDelimiter(sys::CreateTempDirectory("tavros-same-"));
  const std::string upper = dir.substr(0, dir.size() - 1) + "X/";
  sys::ForceDirectories(upper);
  EXPECT_TRUE(SameDirectory(dir, dir.substr(0, dir.size() - 1)));
  EXPECT_TRUE(SameDirectory(dir + "/", dir + "\\"));
  EXPECT_FALSE(SameDirectory(dir, upper));
  EXPECT_FALSE(SameDirectory(dir, ""));
  // Two names that differ only in case are one directory only when the file system says so.
  const std::string lower = dir.substr(0, dir.size() - 1) + "x/";
  EXPECT_FALSE(SameDirectory(upper, lower));
  EXPECT_TRUE(SameDirectory("/no/such/Dir/", "/no/such/Dir"));
  sys::RemoveDirectoryTree(dir);
  sys::RemoveDirectoryTree(upper);
}

// ---- session and connections
// ------------------------------------------------------------------------

TEST_F(ConnectionsTest, OpenSystemPreparesTheSession) {
  const std::string privateDir = NewDir("TAVROS0001");
  Data().SetPrivateDir(privateDir);
  ASSERT_TRUE(Data().OpenSystem()) << testing::PrintToString(TakeReports());
  EXPECT_TRUE(Data().Session().Active());
  EXPECT_EQ(Data().Session().NetFileDir(), Opt().GetNetDir(true));
  EXPECT_EQ(Data().Session().PrivateDir(), privateDir);
  EXPECT_TRUE(Data().DatabaseSystem.Connected());
  EXPECT_EQ(Data().DatabaseSystem.Params(),
            std::vector<std::string>{"PATH=" + Opt().GetSystemDir()});
  EXPECT_TRUE(Data().Opened().System);
  EXPECT_TRUE(Data().ChkNetDirPath());
  EXPECT_TRUE(Data().ChkSystemPath());

  EXPECT_TRUE(Data().CloseSystem());
  EXPECT_FALSE(Data().Session().Active());
  EXPECT_EQ(Data().Session().NetFileDir(), "");
  EXPECT_EQ(Data().Session().PrivateDir(), "");
  EXPECT_FALSE(Data().DatabaseSystem.Connected());
  EXPECT_TRUE(Data().DatabaseSystem.Params().empty());
  EXPECT_FALSE(Data().Opened().System);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ConnectionsTest, SessionWithoutNetDirectoryGetsOnlyThePrivateDirectory) {
  SetOption("NetDir", root_ + "no-net/");
  const std::string privateDir = NewDir("TAVROS0002");
  Data().SetPrivateDir(privateDir);
  ASSERT_TRUE(Data().InitSession(&Data().DatabaseSystem));
  EXPECT_EQ(Data().Session().NetFileDir(), "");
  EXPECT_EQ(Data().Session().PrivateDir(), privateDir);

  // A private directory that is gone is not handed to the session either.
  Data().SetPrivateDir(root_ + "TAVROS9999/");
  ASSERT_TRUE(Data().InitSession(&Data().DatabaseSystem));
  EXPECT_EQ(Data().Session().PrivateDir(), "");
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ConnectionsTest, FailedOpenLeavesNothingHalfOpen) {
  struct Case {
    const char* option;
    const char* text;
    const char* operation;
    std::function<bool(TfrmData&)> open;
    db::Database TfrmData::*database;
    bool OpenFlags::*flag;
  };
  const Case cases[] = {
      {"SystemDir", "System: Path error!", "ChkSystemPath", &TfrmData::OpenSystem,
       &TfrmData::DatabaseSystem, &OpenFlags::System},
      {"BackupDir", "Backup: Path error!", "ChkBackupPath", &TfrmData::OpenBackup,
       &TfrmData::DatabaseBackup, &OpenFlags::Backup},
      {"UpdateDir", "Update: Path error!", "ChkUpdatePath", &TfrmData::OpenUpdate,
       &TfrmData::DatabaseUpdate, &OpenFlags::Update},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const std::string configured = services::SettingsValueText(
        Opt().Store().GetValue(std::string("Directories\\") + c.option));
    ASSERT_TRUE(c.open(Data()));
    EXPECT_TRUE(Data().Opened().*c.flag);
    EXPECT_TRUE((Data().*c.database).Connected());

    SetOption(c.option, root_ + "gone/");
    EXPECT_FALSE(c.open(Data()));
    EXPECT_FALSE(Data().Opened().*c.flag);
    EXPECT_FALSE((Data().*c.database).Connected());
    EXPECT_TRUE((Data().*c.database).Params().empty());
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{c.text, "Data", c.operation}}));
    SetOption(c.option, configured);
  }
  EXPECT_FALSE(Data().Session().Active());
}

TEST_F(ConnectionsTest, ClosingASeriesClosesEveryConnection) {
  ASSERT_TRUE(Data().OpenSystem());
  ASSERT_TRUE(Data().OpenBackup());
  ASSERT_TRUE(Data().OpenUpdate());
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseKVT, NewDir("kvt")));
  Data().Opened().KVT = true;
  EXPECT_TRUE(Data().CloseKVT());
  EXPECT_TRUE(Data().CloseUpdate());
  EXPECT_TRUE(Data().CloseBackup());
  EXPECT_TRUE(Data().CloseSystem());
  for (db::Database* database : {&Data().DatabaseSystem, &Data().DatabaseBackup,
                                 &Data().DatabaseUpdate, &Data().DatabaseKVT}) {
    EXPECT_FALSE(database->Connected()) << database->DatabaseName();
  }
  const OpenFlags& flags = Data().Opened();
  EXPECT_FALSE(flags.System || flags.Backup || flags.Update || flags.KVT);

  // Closing the session alone closes what is still connected, and says so in the flags.
  ASSERT_TRUE(Data().OpenSystem());
  ASSERT_TRUE(Data().OpenUpdate());
  EXPECT_TRUE(Data().CloseSystem());
  EXPECT_FALSE(Data().DatabaseUpdate.Connected());
  EXPECT_FALSE(Data().Opened().Update);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ConnectionsTest, PrimitivesReportWhatWentWrong) {
  EXPECT_FALSE(Data().InitSession(nullptr));
  EXPECT_FALSE(Data().InitDataBase(nullptr, root_));
  EXPECT_FALSE(Data().CloseSession(nullptr));
  EXPECT_FALSE(Data().CloseDataBase(nullptr));
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Initialization error!", "Data", "InitSession"},
                                 {"Initialization error!", "Data", "InitDataBase"},
                                 {"Initialization error!", "Data", "CloseSession"},
                                 {"Initialization error!", "Data", "CloseDataBase"}}));

  // No path means no PATH parameter, and no directory to guess.
  EXPECT_FALSE(Data().InitDataBase(&Data().DatabaseKVT, ""));
  EXPECT_TRUE(Data().DatabaseKVT.Params().empty());
  EXPECT_FALSE(Data().DatabaseKVT.Connected());
  auto reports = TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].operation, "InitDataBase");
  EXPECT_NE(reports[0].text.find("Directory not found"), std::string::npos) << reports[0].text;

  // A new path replaces the old one; a bad one leaves the connection closed.
  const std::string a = NewDir("a");
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseKVT, a));
  EXPECT_FALSE(Data().InitDataBase(&Data().DatabaseKVT, root_ + "missing"));
  EXPECT_FALSE(Data().DatabaseKVT.Connected());
  EXPECT_EQ(Data().DatabaseKVT.Params(), std::vector<std::string>{"PATH=" + root_ + "missing"});
  EXPECT_EQ(TakeReports().size(), 1u);
}

// ---- language list ---------------------------------------------------------------------------

std::vector<std::string> Rows(db::Dataset& dataset) {
  std::vector<std::string> rows;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    rows.push_back(dataset.FieldByName("LanguageID").AsString() + "=" +
                   dataset.FieldByName("LanguageDescr").AsString());
  }
  return rows;
}

TEST_F(ConnectionsTest, LanguageListStartsWithTheBuiltInLanguages) {
  ASSERT_TRUE(Data().LoadMemLangMain());
  EXPECT_EQ(Rows(Data().memLangMain),
            (std::vector<std::string>{"DE=Deutsch", "ES=Espanõl", "FR=French", "HU=Hungary",
                                      "L1=Local 1", "L2=Local 2", "PL=Polski", "PR=Portuques",
                                      "SE=Svenska", "UK=English"}));
  ini::IniFile file(Opt().GetLanguageDir() + "Languages.Lang");
  EXPECT_EQ(file.ReadSection("Languages").size(), 10u);
  EXPECT_EQ(file.ReadString("Languages", "ES", ""), "Espanõl");
}

TEST_F(ConnectionsTest, LanguageListKeepsWhatTheFileSays) {
  WriteWholeFile(Opt().GetLanguageDir() + "Languages.Lang",
                 "[Languages]\nXX=Extra\nDE=Germanic\nPR=\n");
  ASSERT_TRUE(Data().LoadMemLangMain());
  const auto rows = Rows(Data().memLangMain);
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows.front(), "DE=Germanic");
  EXPECT_EQ(rows.back(), "XX=Extra");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "PR=Portuques"), rows.end());
  ini::IniFile file(Opt().GetLanguageDir() + "Languages.Lang");
  EXPECT_EQ(file.ReadString("Languages", "DE", ""), "Germanic");
}

TEST_F(ConnectionsTest, LanguageListFailures) {
  // A language code that does not fit the list is shown plainly and leaves no half list.
  WriteWholeFile(Opt().GetLanguageDir() + "Languages.Lang", "[Languages]\nDEU=Too long\n");
  EXPECT_FALSE(Data().LoadMemLangMain());
  EXPECT_FALSE(Data().memLangMain.Active());
  EXPECT_EQ(dialogs_.PlainMessages().size(), 1u);

  SetOption("LanguageDir", "");
  EXPECT_FALSE(Data().LoadMemLangMain());
  EXPECT_FALSE(Data().memLangMain.Active());

  EXPECT_FALSE(Data().SetLanguages());
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Initialization error!", "Data", "SetLanguages"}}));
  EXPECT_FALSE(Data().OpenLanguage());
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Language: Path error!", "Data", "ChkLanguagePath"}}));
  EXPECT_FALSE(Data().memLangMain.Active());
}

TEST_F(ConnectionsTest, SetLanguagesJoinsOptionAndList) {
  Opt().SetLanguages("XX;UK;;DE");
  WriteWholeFile(Opt().GetLanguageDir() + "Languages.Lang", "[Languages]\nyy=Why\n");
  ASSERT_TRUE(Data().LoadMemLangMain());
  ASSERT_TRUE(Data().SetLanguages());
  EXPECT_EQ(Opt().GetLanguages(), "DE;ES;FR;HU;L1;L2;PL;PR;SE;UK;XX;YY");
  const auto rows = Rows(Data().memLangMain);
  EXPECT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows.back(), "yy=Why");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "XX="), rows.end());
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ConnectionsTest, OpenLanguageBuildsTheLanguageArray) {
  ASSERT_TRUE(Data().OpenLanguage());
  EXPECT_EQ(Data().LangArray(),
            (std::vector<std::string>{"DE", "ES", "FR", "HU", "L1", "L2", "PL", "PR", "SE", "UK"}));
  EXPECT_TRUE(Data().CloseLanguage());
  EXPECT_FALSE(Data().memLangMain.Active());
}

// ---- suppliers ----------------------------------------------------------------------------

FieldValues Series(const char* centre, const char* series, int order) {
  return {{"PROCENTR", centre},
          {"PUMPSERIE", series},
          {"IMPORTORDER", order},
          {"PUMPTEXT", std::string(centre) + series}};
}

TEST_F(ConnectionsTest, SuppliersGatherEveryCentreOfTheDatabase) {
  const std::string kvt = NewDir("kvt");
  MakeTable(kvt, "KVTMain", K::kKVTMain,
            {Series("hxe", "QZ", 10001), Series("HXA", "QA", 10002), Series("HXE", "QB", 10003)});
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseKVT, kvt));
  Opt().SetSuppliersInc("HXB;HXA");
  ASSERT_TRUE(Data().SetSuppliers());
  EXPECT_EQ(Opt().GetSuppliersInc(), "HXA;HXB;HXE");

  // The update directory's copy is read when the option says so.
  MakeTable(Opt().GetUpdateDir(), "KVTMain", K::kKVTMain, {Series("HXF", "QZ", 10001)});
  ASSERT_TRUE(Data().OpenUpdate());
  Opt().SetUseUpdate(true);
  Opt().SetSuppliersInc("HXB");
  ASSERT_TRUE(Data().SetSuppliers());
  EXPECT_EQ(Opt().GetSuppliersInc(), "HXB;HXF");
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ConnectionsTest, SuppliersFromADirectoryThatIsNoDatabase) {
  const std::string kvt = NewDir("not-kvt");
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseKVT, kvt));
  Opt().SetSuppliersInc("HXB");
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    if (damaged) WriteWholeFile(kvt + "KVTMain.db", std::string(2048, '\x7f'));
    EXPECT_FALSE(Data().SetSuppliers());
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "SetSuppliers");
    EXPECT_NE(text::UpperCase(reports[0].text).find("KVTMAIN"), std::string::npos)
        << reports[0].text;
    EXPECT_EQ(Opt().GetSuppliersInc(), "HXB");
  }
  // Nothing was written into the directory.
  EXPECT_EQ(sys::ListDirectory(kvt), std::vector<std::string>{"KVTMain.db"});
}

// ---- memory tables ---------------------------------------------------------------------------

TEST_F(ConnectionsTest, CloseKVTMemClosesTheSeriesButKeepsTheLanguagesWhileLoggedOn) {
  db::MemTable header("memKVTHeader");
  db::MemTable selection("memKVTSelection");
  for (db::MemTable* table : {&header, &selection}) {
    table->AddField(db::FieldDef{"CODE", db::FieldType::kString, 1, false});
    Data().RegisterMemTable(table->Name(), *table);
    table->Open();
  }
  header.Append();
  header.FieldByName("CODE").SetAsString("A");
  ASSERT_TRUE(Data().LoadMemLangMain());

  for (bool loggedOn : {true, false}) {
    SCOPED_TRACE(loggedOn);
    Data().SetLoggedOn(loggedOn);
    header.Open();
    selection.Open();
    EXPECT_TRUE(Data().CloseKVTMem());
    EXPECT_FALSE(header.Active());
    EXPECT_FALSE(selection.Active());
    EXPECT_EQ(Data().memLangMain.Active(), loggedOn);
  }
  EXPECT_TRUE(Data().SaveSystem());
  EXPECT_TRUE(TakeReports().empty());
  Data().UnregisterMemTable(header);
  Data().UnregisterMemTable(selection);
}

}  // namespace
}  // namespace datamodule::test
