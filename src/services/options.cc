#include "services/options.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/ini/ini_file.h"
#include "platform/sys/file_system.h"
#include "platform/sys/program.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/runtime.h"

namespace services {
namespace {

constexpr char kProgramDir[] = "Directories\\ProgramDir";
constexpr char kNetDir[] = "Directories\\NetDir";
constexpr char kSystemDir[] = "Directories\\SystemDir";
constexpr char kHelpDir[] = "Directories\\HelpDir";
constexpr char kMergeSourceDir[] = "Directories\\MergeSourceDir";
constexpr char kMergeDestinationDir[] = "Directories\\MergeDestinationDir";
constexpr char kLanguageDir[] = "Directories\\LanguageDir";
constexpr char kBackupDir[] = "Directories\\BackupDir";
constexpr char kUpdateDir[] = "Directories\\UpdateDir";
constexpr char kKVTDir[] = "Directories\\KVTDir";
constexpr char kUseVELA[] = "OptionsVELA\\UseVELA";
constexpr char kVelaDir[] = "OptionsVELA\\VelaDir";
constexpr char kVelaIniName[] = "OptionsVELA\\VelaIniName";
constexpr char kVelaNetDir[] = "OptionsVELA\\VelaNetDir";
constexpr char kAppLanguage[] = "OptionsTAVROS\\AppLanguage";
constexpr char kUseUpdate[] = "OptionsTAVROS\\UseUpdate";
constexpr char kShowOpen[] = "OptionsTAVROS\\ShowOpen";
constexpr char kPackTables[] = "OptionsTAVROS\\PackTables";
constexpr char kDoTransLate[] = "OptionsKVT\\DoTransLate";
constexpr char kUseDefaults[] = "OptionsKVT\\UseDefaults";
constexpr char kShowSpecial[] = "OptionsKVT\\ShowSpecial";
constexpr char kShowClasses[] = "OptionsKVT\\ShowClasses";
constexpr char kSuppliersInc[] = "OptionsKVT\\SuppliersInc";
constexpr char kLanguages[] = "OptionsKVT\\Languages";
constexpr char kZeroMultiple[] = "OptionsKVT\\ZeroMultiple";
constexpr char kZeroMultipleSeries[] = "OptionsKVT\\ZeroMultipleSeries";
constexpr char kPos9HeaderSeries[] = "OptionsKVT\\Pos9HeaderSeries";
constexpr char kLoadSettings[] = "Grid\\Load settings";
constexpr char kSaveSettings[] = "Grid\\Save settings";

constexpr char kVelaIni[] = "Vela.ini";

// VELA's files come from Windows, where "VELA.INI" and "Vela.ini" are the same file.
std::string FindFileNoCase(const std::string& dir, const std::string& name) {
  if (dir.empty()) return {};
  std::string exact = sys::IncludeTrailingPathDelimiter(dir) + name;
  if (sys::FileExists(exact)) return exact;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string candidate = entry.path().filename().string();
    if (text::SameText(candidate, name) && sys::FileExists(entry.path().string())) {
      return entry.path().string();
    }
  }
  return {};
}

std::string AsDirectory(const std::string& value) {
  return value.empty() ? value : sys::IncludeTrailingPathDelimiter(value);
}

// A stored relative directory would name another directory in every run started elsewhere.
std::string Absolute(const std::string& dir) {
  if (dir.empty() || dir.front() == '/') return dir;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  return ec ? dir : absolute.lexically_normal().string();
}

// Why the start-up has no program directory, for the user who has to fix it.
std::string NoProgramDirReason(const std::string& programDir) {
  if (!programDir.empty()) return "the program's data folder " + programDir + " does not exist";
  std::string problem = sys::ProgramDataDirProblem();
  return problem.empty() ? std::string("the program's directory is unknown") : problem;
}

}  // namespace

Options::Options(std::string programDir)
    : Options(std::make_unique<TSettings>(registry::HKEY_CURRENT_USER, kOptionsMainKey, true, true,
                                          true, true),
              std::move(programDir)) {
  store_->Loaded();
}

Options::Options(std::unique_ptr<TSettings> store, std::string programDir)
    : store_(std::move(store)),
      programDir_(programDir.empty() ? ProgramDirectory() : AsDirectory(programDir)) {}

bool Options::InitOptions() {
  // What the user or an earlier run stored and the start-up replaces is reported, never changed
  // silently: a database directory that vanished is worth knowing about.
  static constexpr const char* kRepairable[] = {
      kProgramDir,  kNetDir,    kSystemDir, kHelpDir, kMergeSourceDir, kMergeDestinationDir,
      kLanguageDir, kBackupDir, kUpdateDir, kUseVELA, kVelaDir,        kVelaIniName};
  std::vector<std::pair<const char*, std::string>> before;
  for (const char* name : kRepairable) before.emplace_back(name, GetText(name));
  const bool ok = RepairOptions();
  for (const auto& [name, value] : before) {
    const std::string now = GetText(name);
    if (value.empty() || now == value) continue;
    MsgOK(kMsgWarning, "Setting %s repaired at start-up: was \"%s\", now \"%s\"",
          {std::string(name), value, now}, "Common", "InitOptions");
  }
  return ok;
}

bool Options::RepairOptions() {
  if (!Exists(kProgramDir) || !sys::DirectoryExists(GetText(kProgramDir))) SetProgramDir();
  std::string programDir = GetProgramDir();
  if (programDir.empty() || !sys::DirectoryExists(programDir)) {
    Dialogs().ShowPlainMessage("Error setting directories: " + NoProgramDirReason(programDir_));
    return false;
  }

  if (!Exists(kUseVELA)) SetUseVELA(false);
  if (!Exists(kVelaDir) || !sys::DirectoryExists(GetText(kVelaDir))) SetVelaDir("");
  if (!Exists(kVelaIniName) || !sys::FileExists(GetText(kVelaIniName))) SetVelaIniName();
  InitVelaNetDir();

  if (!Exists(kNetDir) || !sys::DirectoryExists(GetNetDir(true))) SetNetDir(programDir);

  struct DirOption {
    const char* name;
    void (Options::*setter)(const std::string&);
  };
  static constexpr DirOption kDirOptions[] = {
      {kSystemDir, &Options::SetSystemDir},
      {kHelpDir, &Options::SetHelpDir},
      {kMergeSourceDir, &Options::SetMergeSourceDir},
      {kMergeDestinationDir, &Options::SetMergeDestinationDir},
      {kLanguageDir, &Options::SetLanguageDir},
      {kBackupDir, &Options::SetBackupDir},
      {kUpdateDir, &Options::SetUpdateDir},
  };
  for (const DirOption& option : kDirOptions) {
    std::string value = Exists(option.name) ? GetText(option.name) : std::string();
    if (value.empty() || !sys::DirectoryExists(value)) (this->*option.setter)("");
  }

  if (!Exists(kKVTDir)) SetText(kKVTDir, "");
  if (!Exists(kAppLanguage)) SetText(kAppLanguage, "UK");

  struct StartValue {
    const char* name;
    const char* value;
    bool isInteger;
  };
  static constexpr StartValue kStartValues[] = {
      {kUseUpdate, "1", true},
      {kShowOpen, "1", true},
      {kPackTables, "1", true},
      {kDoTransLate, "1", true},
      {kUseDefaults, "0", true},
      {kShowSpecial, "1", true},
      {kShowClasses, "1", true},
      {kSuppliersInc, kDefaultSuppliers, false},
      {kLanguages, kDefaultLanguages, false},
      {kZeroMultiple, "0", true},
      {kZeroMultipleSeries, "", false},
      {kLoadSettings, "1", true},
      {kSaveSettings, "1", true},
  };
  for (const StartValue& start : kStartValues) {
    if (Exists(start.name)) continue;
    if (start.isInteger) {
      store_->SetValue(start.name, std::stoi(start.value));
    } else {
      SetText(start.name, start.value);
    }
  }
  return true;
}

void Options::InitVelaNetDir() {
  std::string netDir;
  std::string iniName = GetUseVELA() ? GetVelaIniName() : std::string();
  if (!iniName.empty()) {
    // A damaged Vela.ini must not stop the start-up: it is reported and VELA's net directory
    // stays unset.
    netDir = Guard("Common", "InitVelaNetDir", std::string(),
                   [&] { return ini::IniFile(iniName).ReadString("Databases", "NetDir", ""); });
  }
  SetVelaNetDir(netDir);
}

std::string Options::GetText(const std::string& name) {
  return Exists(name) ? SettingsValueText(store_->GetValue(name)) : std::string();
}

void Options::SetText(const std::string& name, const std::string& value) {
  store_->SetValue(name, value);
}

bool Options::GetSwitch(const std::string& name, bool getterDefault) {
  std::int32_t value = -1;
  if (!Exists(name) || !text::TryStrToInt(GetText(name), value)) return getterDefault;
  if (value == 0) return false;
  if (value == 1) return true;
  return getterDefault;
}

void Options::SetSwitch(const std::string& name, bool on) {
  store_->SetValue(name, static_cast<std::int32_t>(on ? 1 : 0));
}

std::string Options::BaseDir() {
  std::string stored = GetProgramDir();
  return stored.empty() ? programDir_ : stored;
}

void Options::SetCreatedDir(const std::string& name, const std::string& dir,
                            const std::string& defaultName) {
  std::string target = Absolute(dir);
  if (target.empty()) {
    std::string base = BaseDir();
    if (base.empty()) return;  // never a default relative to the working directory
    target = base + defaultName;
  }
  if (!sys::DirectoryExists(target)) sys::ForceDirectories(target);
  if (!sys::DirectoryExists(target)) return;
  SetText(name, AsDirectory(target));
}

std::string Options::GetProgramDir() {
  return AsDirectory(GetText(kProgramDir));
}

void Options::SetProgramDir() {
  SetText(kProgramDir, sys::DirectoryExists(programDir_) ? programDir_ : std::string());
}

std::string Options::GetNetDir(bool preferVela) {
  if (preferVela && GetUseVELA()) {
    std::string velaNetDir = GetVelaNetDir();
    if (!velaNetDir.empty()) return velaNetDir;
  }
  return AsDirectory(GetText(kNetDir));
}

void Options::SetNetDir(const std::string& dir) {
  std::string base = BaseDir();
  std::string target = dir.empty() || !sys::DirectoryExists(dir) ? base : Absolute(dir);
  if (target.empty() || !sys::DirectoryExists(target)) return;
  SetText(kNetDir, AsDirectory(target));
}

std::string Options::GetSystemDir() {
  return AsDirectory(GetText(kSystemDir));
}
void Options::SetSystemDir(const std::string& dir) {
  SetCreatedDir(kSystemDir, dir, "System");
}
std::string Options::GetHelpDir() {
  return AsDirectory(GetText(kHelpDir));
}
void Options::SetHelpDir(const std::string& dir) {
  SetCreatedDir(kHelpDir, dir, "Help");
}
std::string Options::GetMergeSourceDir() {
  return AsDirectory(GetText(kMergeSourceDir));
}
void Options::SetMergeSourceDir(const std::string& dir) {
  SetCreatedDir(kMergeSourceDir, dir, "");
}
std::string Options::GetMergeDestinationDir() {
  return AsDirectory(GetText(kMergeDestinationDir));
}
void Options::SetMergeDestinationDir(const std::string& dir) {
  SetCreatedDir(kMergeDestinationDir, dir, "");
}
std::string Options::GetLanguageDir() {
  return AsDirectory(GetText(kLanguageDir));
}
void Options::SetLanguageDir(const std::string& dir) {
  SetCreatedDir(kLanguageDir, dir, "Languages");
}
std::string Options::GetBackupDir() {
  return AsDirectory(GetText(kBackupDir));
}
void Options::SetBackupDir(const std::string& dir) {
  SetCreatedDir(kBackupDir, dir, "Backup");
}
std::string Options::GetUpdateDir() {
  return AsDirectory(GetText(kUpdateDir));
}
void Options::SetUpdateDir(const std::string& dir) {
  SetCreatedDir(kUpdateDir, dir, "Update");
}

std::string Options::GetKVTDir() {
  return AsDirectory(GetText(kKVTDir));
}

void Options::SetKVTDir(const std::string& dir) {
  SetText(kKVTDir,
          !dir.empty() && sys::DirectoryExists(dir) ? AsDirectory(Absolute(dir)) : std::string());
}

bool Options::GetUseVELA() {
  return GetSwitch(kUseVELA, false);
}
void Options::SetUseVELA(bool on) {
  SetSwitch(kUseVELA, on);
}

std::string Options::GetVelaDir() {
  std::string dir = GetText(kVelaDir);
  return !dir.empty() && sys::DirectoryExists(dir) ? AsDirectory(dir) : std::string();
}

void Options::SetVelaDir(const std::string& dir) {
  if (!GetUseVELA() || dir.empty() || !sys::DirectoryExists(dir)) {
    SetText(kVelaDir, "");
    SetUseVELA(false);
    return;
  }
  SetText(kVelaDir, AsDirectory(Absolute(dir)));
}

std::string Options::GetVelaIniName() {
  std::string file = GetText(kVelaIniName);
  return !file.empty() && sys::FileExists(file) ? file : std::string();
}

void Options::SetVelaIniName() {
  std::string path = FindFileNoCase(GetVelaDir(), kVelaIni);
  if (path.empty()) {
    SetUseVELA(false);
    SetText(kVelaDir, "");
  }
  SetText(kVelaIniName, path);
}

std::string Options::GetVelaNetDir() {
  return GetText(kVelaNetDir);
}

void Options::SetVelaNetDir(const std::string& dir) {
  bool usable = !dir.empty() && GetUseVELA() && sys::DirectoryExists(dir);
  SetText(kVelaNetDir, usable ? dir : std::string());
}

std::string Options::GetAppLanguage() {
  return GetText(kAppLanguage);
}
void Options::SetAppLanguage(const std::string& code) {
  SetText(kAppLanguage, code.empty() ? "UK" : code);
}

bool Options::GetUseUpdate() {
  return GetSwitch(kUseUpdate, true);
}
void Options::SetUseUpdate(bool on) {
  SetSwitch(kUseUpdate, on);
}
bool Options::GetShowOpen() {
  return GetSwitch(kShowOpen, true);
}
void Options::SetShowOpen(bool on) {
  SetSwitch(kShowOpen, on);
}
bool Options::GetPackTables() {
  return GetSwitch(kPackTables, true);
}
void Options::SetPackTables(bool on) {
  SetSwitch(kPackTables, on);
}
bool Options::GetDoTransLate() {
  return GetSwitch(kDoTransLate, true);
}
void Options::SetDoTransLate(bool on) {
  SetSwitch(kDoTransLate, on);
}

int Options::GetUseDefaults() {
  std::int32_t value = 0;
  return Exists(kUseDefaults) && text::TryStrToInt(GetText(kUseDefaults), value) ? value : 0;
}

void Options::SetUseDefaults(int mode) {
  store_->SetValue(kUseDefaults, static_cast<std::int32_t>(mode >= 0 && mode <= 2 ? mode : 0));
}

bool Options::GetShowSpecial() {
  return GetSwitch(kShowSpecial, true);
}
void Options::SetShowSpecial(bool on) {
  SetSwitch(kShowSpecial, on);
}
bool Options::GetShowClasses() {
  return GetSwitch(kShowClasses, true);
}
void Options::SetShowClasses(bool on) {
  SetSwitch(kShowClasses, on);
}

std::string Options::GetSuppliersInc() {
  return GetText(kSuppliersInc);
}
void Options::SetSuppliersInc(const std::string& list) {
  SetText(kSuppliersInc, list.empty() ? kDefaultSuppliers : list);
}
std::string Options::GetLanguages() {
  return GetText(kLanguages);
}
void Options::SetLanguages(const std::string& list) {
  SetText(kLanguages, list.empty() ? kDefaultLanguages : list);
}

bool Options::GetZeroMultiple() {
  return GetSwitch(kZeroMultiple, false);
}
void Options::SetZeroMultiple(bool on) {
  SetSwitch(kZeroMultiple, on);
}
std::string Options::GetZeroMultipleSeries() {
  return GetText(kZeroMultipleSeries);
}
void Options::SetZeroMultipleSeries(const std::string& series) {
  SetText(kZeroMultipleSeries, series);
}
std::string Options::GetPos9HeaderSeries() {
  return Exists(kPos9HeaderSeries) ? GetText(kPos9HeaderSeries) : std::string();
}
void Options::SetPos9HeaderSeries(const std::string& series) {
  SetText(kPos9HeaderSeries, series);
}

bool Options::GetLoadSettings() {
  return GetSwitch(kLoadSettings, true);
}
void Options::SetLoadSettings(bool on) {
  SetSwitch(kLoadSettings, on);
}
bool Options::GetSaveSettings() {
  return GetSwitch(kSaveSettings, true);
}
void Options::SetSaveSettings(bool on) {
  SetSwitch(kSaveSettings, on);
}

std::string GetVelaDestination() {
  // VELA's own key is read through a store that never writes.
  TSettings vela(registry::HKEY_LOCAL_MACHINE, "\\Software\\ORV\\VELA", true, true, false, true);
  vela.Loaded();
  return vela.ValueExists("Destination") ? SettingsValueText(vela.GetValue("Destination")) : "";
}

}  // namespace services
