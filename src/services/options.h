#pragma once

// The program's options: one settings store on the registry key of the program, worked on in its
// buffer for the whole run, with a getter and a setter per value. Directory setters choose the
// defaults below the program directory and create missing directories (relative directories are
// stored as absolute ones); InitOptions repairs missing and stale values at start-up.

#include <memory>
#include <string>

#include "services/settings.h"

namespace services {

inline constexpr char kOptionsMainKey[] = "\\Software\\Quillfen\\TAVROS";
inline constexpr char kDefaultSuppliers[] = "HXA;HXB;HXC;HXD";
inline constexpr char kDefaultLanguages[] = "DE;ES;FR;HU;PL;PR;SE;UK;L1;L2";

class Options {
 public:
  // Creates and loads the options store of the current user. programDir is the base of the
  // default directories; empty: ProgramDirectory().
  explicit Options(std::string programDir = {});
  // Works on the given store (already loaded).
  Options(std::unique_ptr<TSettings> store, std::string programDir);
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  TSettings& Store() { return *store_; }
  // The directory the program would use, with a trailing '/' (the value SetProgramDir stores).
  const std::string& ProgramDirectoryUsed() const { return programDir_; }

  // Start-up: repairs missing and stale values and reports each stored value it replaced (setting,
  // old and new value) as a warning. False when not even the program directory could be
  // determined ("Error setting directories: " with the reason has then been shown).
  bool InitOptions();
  // VelaNetDir from VELA's initialisation file (empty when VELA is not used or the file is gone).
  void InitVelaNetDir();

  std::string GetProgramDir();
  void SetProgramDir();
  // With preferVela, VELA's net directory when VELA is used and it is set; else NetDir.
  std::string GetNetDir(bool preferVela);
  void SetNetDir(const std::string& dir);
  std::string GetSystemDir();
  void SetSystemDir(const std::string& dir);
  std::string GetHelpDir();
  void SetHelpDir(const std::string& dir);
  std::string GetMergeSourceDir();
  void SetMergeSourceDir(const std::string& dir);
  std::string GetMergeDestinationDir();
  void SetMergeDestinationDir(const std::string& dir);
  std::string GetLanguageDir();
  void SetLanguageDir(const std::string& dir);
  std::string GetBackupDir();
  void SetBackupDir(const std::string& dir);
  std::string GetUpdateDir();
  void SetUpdateDir(const std::string& dir);
  std::string GetKVTDir();
  void SetKVTDir(const std::string& dir);

  bool GetUseVELA();
  void SetUseVELA(bool on);
  // The stored directory / file only while it exists.
  std::string GetVelaDir();
  void SetVelaDir(const std::string& dir);
  std::string GetVelaIniName();
  void SetVelaIniName();
  std::string GetVelaNetDir();
  void SetVelaNetDir(const std::string& dir);

  std::string GetAppLanguage();
  void SetAppLanguage(const std::string& code);
  bool GetUseUpdate();
  void SetUseUpdate(bool on);
  bool GetShowOpen();
  void SetShowOpen(bool on);
  bool GetPackTables();
  void SetPackTables(bool on);

  bool GetDoTransLate();
  void SetDoTransLate(bool on);
  int GetUseDefaults();
  void SetUseDefaults(int mode);
  bool GetShowSpecial();
  void SetShowSpecial(bool on);
  bool GetShowClasses();
  void SetShowClasses(bool on);
  std::string GetSuppliersInc();
  void SetSuppliersInc(const std::string& list);
  std::string GetLanguages();
  void SetLanguages(const std::string& list);
  bool GetZeroMultiple();
  void SetZeroMultiple(bool on);
  std::string GetZeroMultipleSeries();
  void SetZeroMultipleSeries(const std::string& series);
  // The series codes (";" or "," separated) whose code positions 10 to 12 take position 9's
  // header texts when an older database gets its position descriptions. Empty by default.
  std::string GetPos9HeaderSeries();
  void SetPos9HeaderSeries(const std::string& series);

  bool GetLoadSettings();
  void SetLoadSettings(bool on);
  bool GetSaveSettings();
  void SetSaveSettings(bool on);

 private:
  std::string GetText(const std::string& name);
  void SetText(const std::string& name, const std::string& value);
  bool GetSwitch(const std::string& name, bool getterDefault);
  void SetSwitch(const std::string& name, bool on);
  bool Exists(const std::string& name) { return store_->ValueExists(name); }
  bool RepairOptions();
  // The base for defaults: the stored program directory, else the one determined at start.
  std::string BaseDir();
  // Stores a subdirectory option: empty means base + defaultName; missing directories are
  // created; nothing is stored when the directory cannot be had.
  void SetCreatedDir(const std::string& name, const std::string& dir,
                     const std::string& defaultName);

  std::unique_ptr<TSettings> store_;
  std::string programDir_;
};

// VELA's installation directory from its own machine-wide key (value "Destination"), read through
// a store that never writes; empty when VELA is not installed.
std::string GetVelaDestination();

}  // namespace services
