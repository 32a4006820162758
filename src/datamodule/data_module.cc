#include "datamodule/data_module.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/ini/ini_file.h"
#include "platform/paradox/family.h"
#include "platform/sys/file_system.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "storage/table_names.h"

namespace datamodule {

namespace {

constexpr char kUnit[] = "Data";
constexpr char kLanguagesSection[] = "Languages";
constexpr char kLanguageListFile[] = "Languages.Lang";

// Languages that every language list offers, with the descriptions the list file starts with.
constexpr std::array<std::pair<const char*, const char*>, 10> kBuiltInLanguages = {{
    {"DE", "Deutsch"},
    {"ES", "Espanõl"},
    {"FR", "French"},
    {"HU", "Hungary"},
    {"PL", "Polski"},
    {"PR", "Portuques"},
    {"SE", "Svenska"},
    {"UK", "English"},
    {"L1", "Local 1"},
    {"L2", "Local 2"},
}};

// The item memory tables by category 1..6.
constexpr std::array<const char*, 6> kItemMemTables = {
    "memKVTPart", "memKVTDocument", "memKVTPrice", "memKVTComment", "memKVTNote", "memKVTInfo"};

// Memory tables whose product centre is the field PROCENTR.
constexpr std::array<const char*, 12> kProcentrMemTables = {
    "memKVTMain",        "memKVTHeader",    "memKVTHeaderDescription",
    "memKVTHeaderDescr", "memKVTSelection", "memKVTProdInfo",
    "memKVTPart",        "memKVTDocument",  "memKVTPrice",
    "memKVTComment",     "memKVTNote",      "memKVTInfo"};

services::Options& RequireOptions() {
  services::Options* options = services::OptionsStore();
  if (!options) throw services::KvtError("2002");
  return *options;
}

// A list kept in the options: sorted without regard to letter case, each item once.
void AddSorted(std::vector<std::string>& list, const std::string& item) {
  if (item.empty()) return;
  auto at = std::lower_bound(
      list.begin(), list.end(), item,
      [](const std::string& a, const std::string& b) { return text::CompareText(a, b) < 0; });
  if (at != list.end() && text::SameText(*at, item)) return;
  list.insert(at, item);
}

std::vector<std::string> SortedList(const std::string& value) {
  std::vector<std::string> pieces;
  text::SplitText(value, ";", pieces);
  std::vector<std::string> list;
  for (const std::string& piece : pieces) AddSorted(list, text::Trim(piece));
  return list;
}

std::string JoinList(const std::vector<std::string>& list) {
  std::string joined;
  text::JoinText(list, ";", joined);
  return joined;
}

std::string DirectoryText(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

// ---- free helpers ------------------------------------------------------------------------------

std::string BareTableName(std::string_view recorded) {
  std::string name = text::Trim(recorded);
  if (name.empty()) return name;
  // Both kinds of separator and a drive prefix: the names were recorded on another platform.
  const std::size_t cut = name.find_last_of("/\\:");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  const bool onlyDots = name.find_first_not_of('.') == std::string::npos;
  const std::size_t dot = name.rfind('.');
  if (!onlyDots && dot != std::string::npos) name.erase(dot);
  name = text::Trim(name);
  const bool control = std::any_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (onlyDots || name.empty() || control) {
    throw std::runtime_error(text::Format("Invalid table name: %s", {std::string(recorded)}));
  }
  return name;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  const std::string left = DirectoryText(a);
  const std::string right = DirectoryText(b);
  if (left.empty() || right.empty()) return false;
  if (left == right) return true;
  // Any other spelling (letter case, a symbolic link, "..", a second mount) names the same
  // directory exactly when the system finds both to be one; a missing one is no directory.
  std::error_code ec;
  const bool same = std::filesystem::equivalent(left, right, ec);
  return !ec && same;
}

// ---- construction ------------------------------------------------------------------------------

TfrmData::TfrmData() {
  for (db::Database* database : {&DatabaseSystem, &DatabaseKVT, &DatabaseUpdate, &DatabaseBackup,
                                 &DatabaseMergeSrc, &DatabaseMergeDst}) {
    database->SetDriverName("STANDARD");
    Number(database);
  }
  kindTables_ = {&tblKVTMain,
                 &tblLangKVTMain,
                 &tblKVTHeader,
                 &tblLangKVTHeader,
                 &tblKVTHeaderDescription,
                 &tblLangKVTHeaderDescription,
                 &tblKVTSelection,
                 &tblLangKVTSelection,
                 &tblKVTProdInfo,
                 &tblLangKVTProdInfo,
                 &tblKVTPart,
                 &tblKVTPartX,
                 &tblLangKVTPart,
                 &tblKVTDoc,
                 &tblKVTDocX,
                 &tblLangKVTDoc,
                 &tblKVTPrice,
                 &tblKVTPriceX,
                 &tblLangKVTPrice,
                 &tblKVTComment,
                 &tblKVTCommentX,
                 &tblLangKVTComment,
                 &tblKVTNote,
                 &tblKVTNoteX,
                 &tblLangKVTNote,
                 &tblKVTInfo,
                 &tblKVTInfoX,
                 &tblLangKVTInfo,
                 &tblFactDefault,
                 &tblUserDefault,
                 &tblKVTProducts,
                 &tblKVTRounding};
  if (kindTables_.size() != static_cast<std::size_t>(storage::kTableKindCount)) {
    throw std::logic_error("Table objects and table kinds differ");
  }
  for (storage::TqfTable* table : kindTables_) Number(table);
  for (storage::TqfTable* table :
       {&tblTmp, &tblMergeSrc, &tblMergeDst, &tblKVTMainMergeSrc, &tblKVTMainMergeDst}) {
    Number(table);
  }
  qryKVTMainSupplier.SetSQL(
      std::vector<std::string>{"SELECT DISTINCT PROCENTR", "FROM KVTMain.db"});
  for (db::Query* query :
       {&qryKVTMainSupplier, &qryHeader, &qrySelection, &qryPrices, &qryDelete}) {
    Number(query);
  }
  memLangMain.AddField(db::FieldDef{"LanguageID", db::FieldType::kString, 2, false});
  memLangMain.AddField(db::FieldDef{"LanguageDescr", db::FieldType::kString, 40, false});
  memLangMain.SetSortedField("LanguageID");
  Number(&memLangMain);

  templates_ = std::make_unique<storage::TfrmTemplate>([this](const std::string& objectName) {
    return std::make_unique<storage::TqfTable>(objectName, storage::qftDefault, session_);
  });
  for (db::MemTable* table : Model.Tables()) RegisterMemTable(table->Name(), *table);
}

TfrmData::~TfrmData() {
  // Tables write their pending rows when they close. The registered memory tables belong to the
  // edit model and are left alone: it may be gone already.
  try {
    session_.Close();
  } catch (...) {
    // Each table that failed to write has shown why; the others are closed.
  }
}

void TfrmData::Number(const void* component) {
  tags_.emplace(component, nextTag_++);
}

int TfrmData::ComponentTag(const void* component) const {
  auto it = tags_.find(component);
  return it == tags_.end() ? 0 : it->second;
}

storage::TqfTable& TfrmData::Table(storage::TableKind kind) const {
  return *kindTables_.at(static_cast<std::size_t>(kind));
}

const storage::TableTemplate* TfrmData::TableDefinition(const db::Dataset* table) const {
  for (std::size_t i = 0; i < kindTables_.size(); ++i) {
    if (kindTables_[i] == table) {
      return &storage::GetTableTemplate(static_cast<storage::TableKind>(i));
    }
  }
  return nullptr;
}

void TfrmData::RegisterMemTable(const std::string& objectName, db::MemTable& table) {
  for (auto& entry : memTables_) {
    if (entry.second == &table || text::SameText(entry.first, objectName)) {
      entry = {objectName, &table};
      if (!ComponentTag(&table)) Number(&table);
      return;
    }
  }
  memTables_.emplace_back(objectName, &table);
  Number(&table);
}

void TfrmData::UnregisterMemTable(db::MemTable& table) {
  memTables_.erase(std::remove_if(memTables_.begin(), memTables_.end(),
                                  [&](const auto& entry) { return entry.second == &table; }),
                   memTables_.end());
  tags_.erase(&table);
}

db::MemTable* TfrmData::FindMemTable(std::string_view objectName) const {
  if (text::SameText(objectName, "memLangMain")) return const_cast<db::MemTable*>(&memLangMain);
  for (const auto& [name, table] : memTables_) {
    if (text::SameText(name, objectName)) return table;
  }
  return nullptr;
}

std::vector<db::MemTable*> TfrmData::MemTables() const {
  std::vector<db::MemTable*> tables;
  for (const auto& entry : memTables_) tables.push_back(entry.second);
  return tables;
}

// ---- session and connections -------------------------------------------------------------------

// Closing a session closes every connection of it; their open flags must follow.
void TfrmData::ForgetClosedConnections() {
  const std::pair<const db::Database*, bool*> flags[] = {
      {&DatabaseSystem, &opened_.System},     {&DatabaseKVT, &opened_.KVT},
      {&DatabaseUpdate, &opened_.Update},     {&DatabaseBackup, &opened_.Backup},
      {&DatabaseMergeSrc, &opened_.MergeSrc}, {&DatabaseMergeDst, &opened_.MergeDst}};
  for (const auto& [connection, flag] : flags) {
    if (!connection->Connected()) *flag = false;
  }
}

bool TfrmData::InitSession(db::Database* database) {
  try {
    if (!database) throw services::KvtError("2002");
    db::Session& session = database->GetSession();
    if (session.Active()) session.Close();
    services::Options* options = services::OptionsStore();
    const std::string netDir = options ? options->GetNetDir(true) : std::string();
    session.SetNetFileDir(!netDir.empty() && sys::DirectoryExists(netDir) ? netDir : "");
    session.SetPrivateDir(!privateDir_.empty() && sys::DirectoryExists(privateDir_) ? privateDir_
                                                                                    : "");
    ForgetClosedConnections();
    session.Open();
    return true;
  } catch (...) {
    services::ReportCurrentException(kUnit, "InitSession");
    if (database) {
      try {
        database->GetSession().Close();
      } catch (...) {
        // Already reported: the session could not be set up.
      }
      ForgetClosedConnections();
    }
    return false;
  }
}

bool TfrmData::InitDataBase(db::Database* database, const std::string& path) {
  try {
    if (!database) throw services::KvtError("2002");
    if (database->Connected()) database->Close();
    database->Params().clear();
    if (!path.empty()) database->Params().push_back(text::Format("PATH=%s", {path}));
    database->Open();
    return database->Connected();
  } catch (...) {
    services::ReportCurrentException(kUnit, "InitDataBase");
    try {
      if (database && database->Connected()) database->Close();
    } catch (...) {
    }
    return false;
  }
}

bool TfrmData::CloseSession(db::Database* database) {
  bool ok = services::Guard(kUnit, "CloseSession", [&] {
    if (!database) throw services::KvtError("2002");
    db::Session& session = database->GetSession();
    if (session.Active()) session.Close();
    session.SetNetFileDir("");
    session.SetPrivateDir("");
  });
  ForgetClosedConnections();
  return ok;
}

bool TfrmData::CloseDataBase(db::Database* database) {
  return services::Guard(kUnit, "CloseDataBase", [&] {
    if (!database) throw services::KvtError("2002");
    if (database->Connected()) {
      database->CloseDataSets();
      database->Close();
    }
    database->Params().clear();
  });
}

bool TfrmData::OpenDirectoryDatabase(db::Database& database, const PathSpec& spec, bool& flag,
                                     const char* operation) {
  flag = false;
  bool ok = services::Guard(kUnit, operation, false, [&] {
    if (!ChkPath(spec)) return false;
    const std::string path = GetPath(spec);
    return !path.empty() && InitDataBase(&database, path);
  });
  if (!ok) CloseDataBase(&database);
  flag = ok;
  return ok;
}

bool TfrmData::OpenSystem() {
  CloseSystem();
  bool ok = services::Guard(kUnit, "OpenSystem", false, [&] {
    if (!ChkSystemPath()) return false;
    const std::string path = GetSystemPath();
    return !path.empty() && InitSession(&DatabaseSystem) && InitDataBase(&DatabaseSystem, path);
  });
  if (!ok) CloseSystem();
  opened_.System = ok;
  return ok;
}

bool TfrmData::CloseSystem() {
  bool ok = CloseDataBase(&DatabaseSystem);
  ok = CloseSession(&DatabaseSystem) && ok;
  opened_.System = false;
  return ok;
}

bool TfrmData::CloseBackup() {
  opened_.Backup = false;
  return CloseDataBase(&DatabaseBackup);
}

bool TfrmData::CloseUpdate() {
  opened_.Update = false;
  return CloseDataBase(&DatabaseUpdate);
}

bool TfrmData::CloseKVT() {
  opened_.KVT = false;
  return CloseDataBase(&DatabaseKVT);
}

bool TfrmData::CloseMergeSrc() {
  opened_.MergeSrc = false;
  return CloseDataBase(&DatabaseMergeSrc);
}

bool TfrmData::CloseMergeDst() {
  opened_.MergeDst = false;
  return CloseDataBase(&DatabaseMergeDst);
}

bool TfrmData::CloseLanguage() {
  return services::Guard(kUnit, "CloseLanguage", [&] {
    if (memLangMain.Active()) memLangMain.Close();
  });
}

bool TfrmData::CloseKVTMem() {
  return services::Guard(kUnit, "CloseKVTMem", [&] {
    std::vector<db::MemTable*> tables = MemTables();
    if (!loggedOn_) tables.push_back(&memLangMain);
    // Every table gets its chance to close; the first failure is the one reported.
    std::exception_ptr failure;
    for (db::MemTable* table : tables) {
      try {
        if (!table->Active()) continue;
        if (table->IsEditing()) table->Cancel();
        table->Close();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  });
}

bool TfrmData::SaveSystem() {
  return true;
}

// ---- table directory ---------------------------------------------------------------------------

std::string TfrmData::ResolveTableName(const db::Table* table, bool useStored) const {
  if (!table) throw services::KvtError("2002");
  const storage::TableTemplate* definition = TableDefinition(table);
  if (!definition) throw services::KvtError("2005", {table->Name()});
  std::string name;
  if (!definition->PerSeries()) {
    name = definition->tableName;
  } else if (useStored) {
    db::MemTable* main = FindMemTable("memKVTMain");
    if (!main || !main->Active()) throw services::KvtError("2002");
    name = main->FieldByName(definition->nameField).AsString();
  } else {
    name = storage::MakeDBName(definition->kind, selection_.KVTCenter, selection_.KVTSeries);
  }
  return BareTableName(name);
}

std::string TfrmData::GetTableName(db::Table* table, bool useStored) {
  try {
    return ResolveTableName(table, useStored);
  } catch (const std::exception& e) {
    services::MsgOK(services::kMsgError, services::GetMsgTxt("2014"),
                    {std::string(services::kCrLf) + services::kCrLf + e.what()}, kUnit,
                    "GetTableName");
    throw;
  }
}

std::string TfrmData::GetDataBaseName(db::Table* table, bool forStructure) {
  return services::Guard(kUnit, "GetDataBaseName", std::string(), [&]() -> std::string {
    if (!table) throw services::KvtError("2002");
    if (forStructure) return kDbUpdate;
    services::Options* options = services::OptionsStore();
    if (!options || !options->GetUseUpdate()) return kDbKVT;
    // Without the update connection (deleting opens only the product database) its tables
    // cannot be what is read.
    if (!DatabaseUpdate.Connected()) return kDbKVT;
    const std::string updateDir = options->GetUpdateDir();
    if (updateDir.empty()) return kDbKVT;
    // The table as it is bound now; a table of the directory not bound yet by the name it
    // would get.
    std::string name = BareTableName(table->TableName());
    if (name.empty() && TableDefinition(table)) name = ResolveTableName(table, false);
    if (name.empty()) return kDbKVT;
    return paradox::FindTableFile(updateDir, name).has_value() ? kDbUpdate : kDbKVT;
  });
}

db::Database* TfrmData::GetDataBase(const std::string& name) {
  return services::Guard(kUnit, "GetDataBase", static_cast<db::Database*>(nullptr),
                         [&]() -> db::Database* {
                           const std::string upper = text::UpperCase(name);
                           if (upper == "DBSYSTEM") return &DatabaseSystem;
                           if (upper == "DBBACKUP") return &DatabaseBackup;
                           if (upper == "DBUPDATE") return &DatabaseUpdate;
                           if (upper == "DBKVT") return &DatabaseKVT;
                           throw services::KvtError("2006", {name});
                         });
}

db::MemTable* TfrmData::GetItemMemTbl(int category) const {
  if (category < 1 || category > static_cast<int>(kItemMemTables.size())) return nullptr;
  return FindMemTable(kItemMemTables[static_cast<std::size_t>(category - 1)]);
}

std::string TfrmData::GetSupplierFieldName(const db::Dataset* table) {
  return services::Guard(kUnit, "GetSupplierFieldName", std::string(), [&]() -> std::string {
    if (!table) throw services::KvtError("2002");
    std::string objectName;
    for (const auto& [name, memTable] : memTables_) {
      if (memTable == table) objectName = name;
    }
    if (text::SameText(objectName, "memKVTSeries")) return "PumpCenter";
    if (text::SameText(objectName, "memKVTProducts")) return "Supplier";
    for (const char* name : kProcentrMemTables) {
      if (text::SameText(objectName, name)) return "PROCENTR";
    }
    throw services::KvtError("2041", {objectName.empty() ? table->Name() : objectName});
  });
}

// ---- lists kept in the options -----------------------------------------------------------------

bool TfrmData::LoadMemLangMain() {
  try {
    memLangMain.Close();
    services::Options* options = services::OptionsStore();
    const std::string dir = options ? options->GetLanguageDir() : std::string();
    if (dir.empty()) return false;
    memLangMain.Open();
    ini::IniFile file(sys::IncludeTrailingPathDelimiter(dir) + kLanguageListFile);
    std::vector<std::pair<std::string, std::string>> missing;
    for (const auto& [id, description] : kBuiltInLanguages) {
      if (file.ReadString(kLanguagesSection, id, "").empty()) missing.emplace_back(id, description);
    }
    if (!missing.empty()) file.WriteStrings(kLanguagesSection, missing);
    const auto languages = file.ReadSectionValues(kLanguagesSection);
    if (languages.empty()) throw services::KvtError("2062");
    memLangMain.DisableControls();
    try {
      for (const auto& [id, description] : languages) {
        memLangMain.Append();
        memLangMain.FieldByName("LanguageID").SetAsString(id);
        memLangMain.FieldByName("LanguageDescr").SetAsString(description);
        memLangMain.Post();
      }
    } catch (...) {
      memLangMain.EnableControls();
      throw;
    }
    memLangMain.EnableControls();
    memLangMain.First();
    return true;
  } catch (const std::exception& e) {
    services::Dialogs().ShowPlainMessage(e.what());
    memLangMain.Close();
    return false;
  }
}

bool TfrmData::SetSuppliers() {
  return services::Guard(kUnit, "SetSuppliers", [&] {
    services::Options& options = RequireOptions();
    std::vector<std::string> suppliers = SortedList(options.GetSuppliersInc());
    const std::string databaseName = GetDataBaseName(&tblKVTMain, false);
    if (databaseName.empty()) throw services::KvtError("2002");
    db::Query query("qryKVTMainSupplier", session_);
    query.SetDatabaseName(databaseName);
    query.SetSQL("SELECT DISTINCT PROCENTR FROM Kvtmain;");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      AddSorted(suppliers, text::UpperCase(text::Trim(query.Fields(0).AsString())));
    }
    query.Close();
    options.SetSuppliersInc(JoinList(suppliers));
  });
}

bool TfrmData::SetLanguages() {
  return services::Guard(kUnit, "SetLanguages", [&] {
    if (!memLangMain.Active()) throw services::KvtError("2002");
    services::Options& options = RequireOptions();
    std::vector<std::string> languages = SortedList(options.GetLanguages());
    db::Field& id = memLangMain.FieldByName("LanguageID");
    memLangMain.DisableControls();
    try {
      for (memLangMain.First(); !memLangMain.Eof(); memLangMain.Next()) {
        AddSorted(languages, text::UpperCase(text::Trim(id.AsString())));
      }
      for (const std::string& language : languages) {
        if (memLangMain.Locate("LanguageID", db::Value(language), {.caseInsensitive = true})) {
          continue;
        }
        memLangMain.Append();
        id.SetAsString(language);
        memLangMain.FieldByName("LanguageDescr").SetAsString("");
        memLangMain.Post();
      }
    } catch (...) {
      if (memLangMain.IsEditing()) memLangMain.Cancel();
      memLangMain.EnableControls();
      throw;
    }
    memLangMain.First();
    memLangMain.EnableControls();
    options.SetLanguages(JoinList(languages));
  });
}

bool TfrmData::InitLangArray() {
  return services::Guard("Languages", "InitLangArray", [&] {
    if (!memLangMain.Active()) throw services::KvtError("2002");
    std::vector<std::string> ids;
    const db::Bookmark bookmark = memLangMain.GetBookmark();
    memLangMain.DisableControls();
    for (memLangMain.First(); !memLangMain.Eof(); memLangMain.Next()) {
      ids.push_back(memLangMain.FieldByName("LanguageID").AsString());
    }
    storage::RestoreBookmark(&memLangMain, bookmark, true);
    memLangMain.EnableControls();
    langArray_ = std::move(ids);
  });
}

bool TfrmData::OpenLanguage() {
  bool ok = services::Guard(kUnit, "OpenLanguage", false, [&] {
    return ChkLanguagePath() && LoadMemLangMain() && SetLanguages() && InitLangArray();
  });
  if (!ok) CloseLanguage();
  return ok;
}

// ---- directory checks and queries --------------------------------------------------------------

struct PathSpec {
  enum class Compare { kNone, kDatabase, kSession };
  const char* check;
  const char* query;
  const char* label;
  std::string (*option)(services::Options&);
  Compare compare = Compare::kNone;
  db::Database TfrmData::*database = nullptr;
  // A check that passes without looking while VELA is not used.
  bool onlyWithVela = false;
};

namespace {

using C = PathSpec::Compare;

const PathSpec kMergeSrcSpec{"ChkMergeSrcPath", "GetMergeSrcPath", "Merge from",
                             [](services::Options& o) { return o.GetMergeSourceDir(); }};
const PathSpec kMergeDstSpec{"ChkMergeDstPath", "GetMergeDstPath", "Merge to",
                             [](services::Options& o) { return o.GetMergeDestinationDir(); }};
const PathSpec kLanguageSpec{"ChkLanguagePath", "GetLanguagePath", "Language",
                             [](services::Options& o) { return o.GetLanguageDir(); }};
const PathSpec kVelaSpec{
    "ChkVELAPath", "GetVELAPath", "VELA", [](services::Options& o) { return o.GetVelaDir(); },
    C::kNone,      nullptr,       true};
const PathSpec kNetDirSpec{"ChkNetDirPath", "GetNetDirPath", "Net directory",
                           [](services::Options& o) { return o.GetNetDir(true); }, C::kSession};
const PathSpec kBackupSpec{"ChkBackupPath", "GetBackupPath",
                           "Backup",        [](services::Options& o) { return o.GetBackupDir(); },
                           C::kDatabase,    &TfrmData::DatabaseBackup};
const PathSpec kUpdateSpec{"ChkUpdatePath", "GetUpdatePath",
                           "Update",        [](services::Options& o) { return o.GetUpdateDir(); },
                           C::kDatabase,    &TfrmData::DatabaseUpdate};
const PathSpec kSystemSpec{"ChkSystemPath", "GetSystemPath",
                           "System",        [](services::Options& o) { return o.GetSystemDir(); },
                           C::kDatabase,    &TfrmData::DatabaseSystem};
const PathSpec kKVTSpec{"ChkKVTPath", "GetKVTPath",
                        "KVT",        [](services::Options& o) { return o.GetKVTDir(); },
                        C::kDatabase, &TfrmData::DatabaseKVT};
const PathSpec kHelpSpec{"ChkHelpPath", "GetHelpPath", "Help",
                         [](services::Options& o) { return o.GetHelpDir(); }};

}  // namespace

std::string TfrmData::CheckedPath(const PathSpec& spec, bool mustExist) {
  services::Options& options = RequireOptions();
  const std::string path = spec.option(options);
  if (spec.onlyWithVela && !options.GetUseVELA()) return path;
  if (path.empty() || !sys::DirectoryExists(path)) {
    if (!mustExist) return path;
    throw services::KvtError("1002", {spec.label});
  }
  bool same = true;
  if (spec.compare == C::kDatabase) {
    const db::Database& database = this->*spec.database;
    if (database.Connected()) same = SameDirectory(path, database.Directory());
  } else if (spec.compare == C::kSession) {
    // An active session without a network directory does not match any option.
    if (session_.Active()) same = SameDirectory(path, session_.NetFileDir());
  }
  if (!same) throw services::KvtError("1002", {spec.label});
  return path;
}

bool TfrmData::ChkPath(const PathSpec& spec) {
  return services::Guard(kUnit, spec.check, false, [&] {
    CheckedPath(spec);
    return true;
  });
}

// The directories that no connection uses come with a trailing separator. Their letter case is
// kept: upper-casing a path would name another directory here.
std::string TfrmData::GetPath(const PathSpec& spec) {
  return services::Guard(kUnit, spec.query, std::string(), [&] {
    const std::string path = CheckedPath(spec);
    return spec.compare == C::kNone ? sys::IncludeTrailingPathDelimiter(path) : path;
  });
}

bool TfrmData::ChkMergeSrcPath() {
  return ChkPath(kMergeSrcSpec);
}
bool TfrmData::ChkMergeDstPath() {
  return ChkPath(kMergeDstSpec);
}
bool TfrmData::ChkLanguagePath() {
  return ChkPath(kLanguageSpec);
}
bool TfrmData::ChkVELAPath() {
  return ChkPath(kVelaSpec);
}
bool TfrmData::ChkNetDirPath() {
  return ChkPath(kNetDirSpec);
}
bool TfrmData::ChkBackupPath() {
  return ChkPath(kBackupSpec);
}
bool TfrmData::ChkUpdatePath() {
  return ChkPath(kUpdateSpec);
}
bool TfrmData::ChkSystemPath() {
  return ChkPath(kSystemSpec);
}
bool TfrmData::ChkKVTPath() {
  return ChkPath(kKVTSpec);
}
bool TfrmData::ChkHelpPath() {
  return ChkPath(kHelpSpec);
}

std::string TfrmData::GetMergeSrcPath() {
  return GetPath(kMergeSrcSpec);
}
std::string TfrmData::GetMergeDstPath() {
  return GetPath(kMergeDstSpec);
}
std::string TfrmData::GetLanguagePath() {
  return GetPath(kLanguageSpec);
}
std::string TfrmData::GetVELAPath() {
  return GetPath(kVelaSpec);
}
std::string TfrmData::GetNetDirPath() {
  return GetPath(kNetDirSpec);
}
std::string TfrmData::GetBackupPath() {
  return GetPath(kBackupSpec);
}
std::string TfrmData::GetUpdatePath() {
  return GetPath(kUpdateSpec);
}
std::string TfrmData::GetSystemPath() {
  return GetPath(kSystemSpec);
}
std::string TfrmData::GetHelpPath() {
  return GetPath(kHelpSpec);
}

std::string TfrmData::GetKVTPath(bool mustExist) {
  return services::Guard(kUnit, kKVTSpec.query, std::string(),
                         [&] { return CheckedPath(kKVTSpec, mustExist); });
}

bool TfrmData::OpenBackup() {
  CloseBackup();
  return OpenDirectoryDatabase(DatabaseBackup, kBackupSpec, opened_.Backup, "OpenBackup");
}

bool TfrmData::OpenUpdate() {
  CloseUpdate();
  return OpenDirectoryDatabase(DatabaseUpdate, kUpdateSpec, opened_.Update, "OpenUpdate");
}

}  // namespace datamodule
