#include "platform/db/table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <optional>
#include <system_error>

#include "platform/paradox/commit.h"
#include "platform/paradox/family.h"
#include "platform/paradox/files.h"
#include "platform/paradox/lock.h"
#include "platform/paradox/secondary_index.h"
#include "platform/paradox/table.h"
#include "platform/paradox/writer.h"
#include "platform/text/strings.h"

namespace db {

namespace fs = std::filesystem;

namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The open tables of this process by file, so that a handle opening or refreshing a table first
// gets the changes another handle has not written yet.
std::map<std::string, std::vector<Table*>>& OpenTables() {
  static std::map<std::string, std::vector<Table*>> tables;
  return tables;
}

// How often this process has written each family (by RegistryKey), so that a handle can tell
// that another handle or a statement wrote its table after it read it.
std::map<std::string, std::uint64_t>& Generations() {
  static std::map<std::string, std::uint64_t> generations;
  return generations;
}

std::uint64_t GenerationOf(const std::string& key) {
  auto it = Generations().find(key);
  return it == Generations().end() ? 0 : it->second;
}

std::uint64_t NoteWritten(const std::string& key) {
  return ++Generations()[key];
}

// What identifies the current contents of a .db file for another program's writes: every
// commit renames a new file into place, and a program writing in place moves the time.
struct FileSignature {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modified = 0;
  bool operator==(const FileSignature&) const = default;
};

FileSignature SignatureOf(const fs::path& file) {
  struct stat info {};
  FileSignature signature;
  if (::stat(file.c_str(), &info) != 0) return signature;
  signature.device = info.st_dev;
  signature.inode = info.st_ino;
  signature.size = info.st_size;
  signature.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return signature;
}

// A copy, as flushing a handle may open or close others.
std::vector<Table*> OpenHandles(const std::string& key) {
  auto it = OpenTables().find(key);
  return it == OpenTables().end() ? std::vector<Table*>() : it->second;
}

std::string RegistryKey(const fs::path& file) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  return LowerAscii((ec ? file : absolute.lexically_normal()).string());
}

FieldType FromParadox(paradox::FieldType type) {
  using P = paradox::FieldType;
  switch (type) {
    case P::kAlpha:
      return FieldType::kString;
    case P::kShort:
      return FieldType::kSmallInt;
    case P::kLong:
      return FieldType::kInteger;
    case P::kAutoInc:
      return FieldType::kAutoInc;
    case P::kNumber:
      return FieldType::kFloat;
    case P::kBcd:
      return FieldType::kFloat;
    case P::kMoney:
      return FieldType::kCurrency;
    case P::kLogical:
      return FieldType::kBoolean;
    case P::kDate:
      return FieldType::kDate;
    case P::kTime:
      return FieldType::kTime;
    case P::kTimestamp:
      return FieldType::kDateTime;
    case P::kMemo:
    case P::kFmtMemo:
      return FieldType::kMemo;
    case P::kBlob:
    case P::kOle:
    case P::kGraphic:
    case P::kBytes:
      return FieldType::kBlob;
  }
  return FieldType::kUnknown;
}

std::optional<paradox::FieldType> ToParadox(FieldType type) {
  using P = paradox::FieldType;
  switch (type) {
    case FieldType::kString:
      return P::kAlpha;
    case FieldType::kSmallInt:
      return P::kShort;
    case FieldType::kInteger:
    case FieldType::kWord:
      return P::kLong;
    case FieldType::kAutoInc:
      return P::kAutoInc;
    case FieldType::kFloat:
      return P::kNumber;
    case FieldType::kCurrency:
      return P::kMoney;
    case FieldType::kBoolean:
      return P::kLogical;
    case FieldType::kDate:
      return P::kDate;
    case FieldType::kTime:
      return P::kTime;
    case FieldType::kDateTime:
      return P::kTimestamp;
    default:
      return std::nullopt;  // no Paradox type the writer can produce
  }
}

Value FromParadoxValue(const paradox::Value& value) {
  return std::visit(
      [](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Value();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return Value(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return Value(static_cast<long long>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return Value(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return Value(v);
        } else {
          return Value(std::string(v.begin(), v.end()));
        }
      },
      value);
}

paradox::Value ToParadoxValue(const paradox::FieldDesc& field, const Value& value) {
  using P = paradox::FieldType;
  if (value.IsNull()) return std::monostate{};
  switch (field.type) {
    case P::kAlpha:
    case P::kMemo:
    case P::kFmtMemo:
      return value.AsString();
    case P::kBcd:
      return FloatToText(value.AsFloat());
    case P::kShort:
    case P::kLong:
    case P::kAutoInc:
    case P::kDate:
    case P::kTime:
      return value.AsInteger();
    case P::kNumber:
    case P::kMoney:
    case P::kTimestamp:
      return value.AsFloat();
    case P::kLogical:
      return value.AsBoolean();
    case P::kBlob:
    case P::kOle:
    case P::kGraphic:
    case P::kBytes: {
      std::string bytes = value.AsString();
      return paradox::Bytes(bytes.begin(), bytes.end());
    }
  }
  return std::monostate{};
}

std::string StripExtension(const std::string& tableName) {
  fs::path path(tableName);
  if (text::SameText(path.extension().string(), ".db")) path.replace_extension();
  return path.string();
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  return joined;
}

// Field definitions as the table's header has them.
void ReadFieldDefs(const paradox::TableFile& data, FieldDefList& defs) {
  defs.Clear();
  for (std::size_t i = 0; i < data.FieldCount(); ++i) {
    const paradox::FieldDesc& desc = data.Fields()[i];
    int size = desc.type == paradox::FieldType::kAlpha ? desc.sizeByte : 0;
    defs.Add(FieldDef{data.FieldName(i), FromParadox(desc.type), size, false});
  }
}

// Index definitions as the files have them. Whether a secondary index is unique is not stored
// there, so the declared definition of the same name says it.
void ReadIndexDefs(const paradox::TableFamily& family, IndexDefList& defs) {
  IndexDefList declared = defs;
  defs.Clear();
  if (family.table.KeyFieldCount() > 0) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < family.table.KeyFieldCount(); ++i) {
      keys.push_back(family.table.FieldName(i));
    }
    defs.Add(IndexDef{"", JoinNames(keys), true, true, false});
  }
  for (const auto& index : family.indexes) {
    const IndexDef* same = declared.Find(index.name);
    defs.Add(IndexDef{index.name, JoinNames(index.fields), false,
                      index.unique || (same && same->unique), index.caseInsensitive});
  }
}

// Runs a file operation and reports its failures as database errors.
template <typename F>
auto Guard(const std::string& table, F&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const DatabaseError&) {
    throw;
  } catch (const paradox::TableInUseError& e) {
    throw DatabaseError(e.what());
  } catch (const paradox::SecondaryIndexError& e) {
    if (e.GetReason() == paradox::SecondaryIndexError::Reason::kKeyViolation) {
      throw KeyViolation(std::string("Key violation in table '") + table + "': " + e.what());
    }
    throw DatabaseError(table + ": " + e.what());
  } catch (const std::exception& e) {
    throw DatabaseError(table + ": " + e.what());
  }
}

std::vector<std::vector<Value>> ReadRows(const paradox::TableFile& data, const std::string& label) {
  std::vector<std::vector<Value>> rows(data.RowCount());
  for (std::size_t row = 0; row < data.RowCount(); ++row) {
    std::vector<Value>& values = rows[row];
    values.reserve(data.FieldCount());
    for (std::size_t field = 0; field < data.FieldCount(); ++field) {
      values.push_back(FromParadoxValue(Guard(label, [&] { return data.Get(row, field); })));
    }
  }
  return rows;
}

}  // namespace

// ---- Session ---------------------------------------------------------------------------------

Session::Session(std::string sessionName) : sessionName_(std::move(sessionName)) {}

Session::~Session() {
  for (Database* database : databases_) database->session_ = nullptr;
}

Session& Session::Default() {
  static Session session("Default");
  return session;
}

void Session::SetNetFileDir(std::string directory) {
  if (active_) throw DatabaseError("Cannot change the network directory of an active session");
  netFileDir_ = std::move(directory);
}

void Session::SetPrivateDir(std::string directory) {
  privateDir_ = std::move(directory);
}

void Session::Open() {
  active_ = true;
}

void Session::Close() {
  std::exception_ptr failure;
  for (Database* database : std::vector<Database*>(databases_)) {
    try {
      database->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  active_ = false;
  if (failure) std::rethrow_exception(failure);
}

Database* Session::FindDatabase(std::string_view databaseName) const {
  if (text::Trim(databaseName).empty()) return nullptr;
  for (Database* database : databases_) {
    if (text::SameText(database->DatabaseName(), databaseName)) return database;
  }
  return nullptr;
}

Database& Session::DatabaseByName(std::string_view databaseName) const {
  Database* database = FindDatabase(databaseName);
  if (!database) throw DatabaseError("Unknown database: " + std::string(databaseName));
  return *database;
}

void Session::Register(Database* database) {
  databases_.push_back(database);
}

void Session::Unregister(Database* database) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

// ---- Database --------------------------------------------------------------------------------

Database::Database(std::string databaseName, Session& session)
    : databaseName_(std::move(databaseName)), session_(&session) {
  session_->Register(this);
}

Database::~Database() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; tables that failed to write stay dirty and try again when
    // they are destroyed themselves.
  }
  for (Table* table : tables_) table->database_ = nullptr;
  if (session_) session_->Unregister(this);
}

void Database::SetDatabaseName(std::string databaseName) {
  if (connected_) throw DatabaseError("Cannot change the name of a connected database");
  databaseName_ = std::move(databaseName);
}

void Database::SetDriverName(std::string driverName) {
  if (!text::SameText(driverName, "STANDARD")) {
    throw DatabaseError("Driver not supported: " + driverName);
  }
  driverName_ = std::move(driverName);
}

std::string Database::Param(std::string_view name) const {
  for (const auto& param : params_) {
    auto equals = param.find('=');
    if (equals == std::string::npos) continue;
    if (text::SameText(text::Trim(param.substr(0, equals)), name)) {
      return param.substr(equals + 1);
    }
  }
  return {};
}

std::string Database::Directory() const {
  std::string path = text::Trim(Param("PATH"));
  // Directories arrive in the system's Windows notation with a trailing backslash.
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (path.empty()) return {};
  return path + "/";
}

void Database::Open() {
  if (connected_) return;
  std::string directory = Directory();
  std::error_code ec;
  if (directory.empty() || !fs::is_directory(directory, ec)) {
    throw DatabaseError((databaseName_.empty() ? std::string() : databaseName_ + ": ") +
                        "Directory not found: " + (directory.empty() ? "(none)" : directory));
  }
  Guard(databaseName_, [&] { paradox::RecoverDirectory(directory); });
  connected_ = true;
}

void Database::Close() {
  if (!connected_) return;
  CloseDataSets();
  connected_ = false;
}

void Database::CloseDataSets() {
  std::exception_ptr failure;
  for (Table* table : std::vector<Table*>(tables_)) {
    try {
      table->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void Database::Attach(Table* table) {
  if (std::find(tables_.begin(), tables_.end(), table) == tables_.end()) tables_.push_back(table);
}

void Database::Detach(Table* table) {
  tables_.erase(std::remove(tables_.begin(), tables_.end(), table), tables_.end());
}

// ---- Table -----------------------------------------------------------------------------------

struct Table::FileState {
  fs::path directory;
  std::string baseName;  // as found on disk
  fs::path dbFile;
  std::string registryKey;
  // Shared with the other handles of the session when the session holds the table exclusively.
  std::shared_ptr<paradox::TableLock> lock;
  // The family as this handle last read or wrote it.
  std::uint64_t generation = 0;
  FileSignature signature;
  std::vector<paradox::FieldDesc> fileFields;
  std::size_t keyFieldCount = 0;
  bool dictionaryOrder = false;
  std::string unwritable;  // why the table cannot be written back, empty when it can
};

Table::Table(std::string name, Session& session) : Dataset(std::move(name)), session_(&session) {}

Table::~Table() {
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
  if (database_) database_->Detach(this);
}

void Table::CheckClosed(const char* what) const {
  if (Active())
    Fail(std::string("Cannot perform this operation on an open dataset (") + what + ")");
}

std::string Table::BaseName() const {
  return fs::path(StripExtension(tableName_)).filename().string();
}

void Table::SetDatabaseName(std::string databaseName) {
  CheckClosed("DatabaseName");
  databaseName_ = std::move(databaseName);
}

void Table::SetTableName(std::string tableName) {
  CheckClosed("TableName");
  tableName_ = std::move(tableName);
}

void Table::SetExclusive(bool exclusive) {
  CheckClosed("Exclusive");
  exclusive_ = exclusive;
}

void Table::SetReadOnly(bool readOnly) {
  CheckClosed("ReadOnly");
  readOnly_ = readOnly;
}

fs::path Table::Directory() const {
  fs::path table(StripExtension(tableName_));
  if (Database* database = session_ ? session_->FindDatabase(databaseName_) : nullptr) {
    return fs::path(database->Directory());
  }
  if (!text::Trim(databaseName_).empty()) return fs::path(databaseName_);
  if (table.has_parent_path()) return table.parent_path();
  throw DatabaseError((Name().empty() ? std::string() : Name() + ": ") + "No database for table " +
                      tableName_);
}

fs::path Table::FilePath() const {
  fs::path dir = Directory();
  std::string base = BaseName();
  if (auto found = paradox::FindTableFile(dir, base)) return *found;
  return dir / (base + ".db");
}

bool Table::Exists() const {
  if (text::Trim(tableName_).empty()) return false;
  fs::path dir = Directory();
  return paradox::FindTableFile(dir, BaseName()).has_value();
}

void Table::InternalOpen() {
  if (text::Trim(tableName_).empty()) Fail("No table name");
  database_ = session_ ? session_->FindDatabase(databaseName_) : nullptr;
  if (database_) {
    database_->Open();
    database_->Attach(this);
  }
  auto file = std::make_unique<FileState>();
  file->directory = Directory();
  std::string base = BaseName();
  auto found = paradox::FindTableFile(file->directory, base);
  if (!found) {
    throw DatabaseError("Table does not exist: " + (file->directory / (base + ".db")).string());
  }
  file->dbFile = *found;
  file->baseName = found->stem().string();
  file->registryKey = RegistryKey(*found);

  // Changes another handle of this process keeps in memory are written before reading.
  FlushOthers(file->registryKey);
  bool exclusive = exclusive_ || (database_ && database_->Exclusive());
  std::string label = file->baseName;
  if (Table* holder = ExclusiveHolder(*session_, *found)) {
    file->lock = holder->file_->lock;
  } else {
    file->lock = std::make_shared<paradox::TableLock>(Guard(label, [&] {
      return paradox::TableLock(
          *found, exclusive ? paradox::LockMode::Exclusive : paradox::LockMode::Shared);
    }));
  }
  // Taken before reading: a write that lands while the family is read makes the next check
  // read it again rather than miss it.
  file->generation = GenerationOf(file->registryKey);
  file->signature = SignatureOf(*found);
  paradox::TableFamily family =
      Guard(label, [&] { return paradox::OpenTableFamily(file->directory, base); });
  const paradox::TableFile& data = family.table;

  // The required flags live in the .val file, which is not read: declared definitions of the
  // same name keep theirs.
  FieldDefList declaredFields = FieldDefs();
  ReadFieldDefs(data, FieldDefs());
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const FieldDef* declared = declaredFields.Find(FieldDefs()[i].name);
    if (declared && declared->required) FieldDefs()[i].required = true;
  }
  for (std::size_t i = 0; i < data.FieldCount() && file->unwritable.empty(); ++i) {
    const paradox::FieldDesc& desc = data.Fields()[i];
    if (!ToParadox(FromParadox(desc.type)) || desc.type == paradox::FieldType::kBcd ||
        desc.type == paradox::FieldType::kBytes) {
      file->unwritable = "field " + data.FieldName(i) + " of type " +
                         paradox::FieldTypeName(desc.type) + " cannot be written";
    }
  }
  if (data.BlobFileMissing() && file->unwritable.empty()) {
    file->unwritable = "its memo file is missing";
  }
  file->fileFields = data.Fields();
  file->keyFieldCount = data.KeyFieldCount();
  file->dictionaryOrder = data.Collator().GetCollation() == paradox::Collation::kDictionary;
  ReadIndexDefs(family, indexDefs_);

  for (auto& values : ReadRows(data, label)) AddLoadedRecord(std::move(values));
  OpenTables()[file->registryKey].push_back(this);
  file_ = std::move(file);
  dirty_ = false;
}

void Table::InternalClose() {
  if (dirty_) Write();
  if (file_) {
    auto& list = OpenTables()[file_->registryKey];
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (list.empty()) OpenTables().erase(file_->registryKey);
  }
  file_.reset();
  if (database_) database_->Detach(this);
  database_ = nullptr;
}

std::vector<int> Table::OrderColumns() const {
  std::vector<int> columns;
  if (!file_) return columns;
  for (std::size_t i = 0; i < file_->keyFieldCount; ++i) columns.push_back(static_cast<int>(i));
  return columns;
}

bool Table::OrderCaseInsensitive() const {
  return file_ && file_->dictionaryOrder;
}

void Table::CheckWritable() const {
  if (file_ && !file_->unwritable.empty()) {
    throw DatabaseError("Table " + file_->baseName + " cannot be changed: " + file_->unwritable);
  }
}

void Table::ValidateRecord(const Record* existing, const std::vector<Value>& values) {
  if (!file_) return;
  CheckWritable();
  for (const IndexDef& index : indexDefs_) {
    if (!index.primary && !index.unique) continue;
    std::vector<int> columns;
    std::vector<Value> key;
    for (const auto& name : index.FieldList()) {
      int column = ColumnOf(name);
      if (column < 0) {
        columns.clear();
        break;
      }
      columns.push_back(column);
      key.push_back(values[static_cast<std::size_t>(column)]);
    }
    if (columns.empty()) continue;
    for (const Record* other : FindByColumns(columns, key, index.caseInsensitive)) {
      if (other == existing) continue;
      std::string shown;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) shown += ", ";
        shown += Column(columns[i]).name + " = '" + key[i].AsString() + "'";
      }
      throw KeyViolation(
          "Key violation in table '" + file_->baseName +
          "': " + (index.primary ? std::string("primary key") : "unique index " + index.name) +
          " (" + shown + ") already exists");
    }
  }
}

void Table::Write(bool overwrite) {
  if (!file_) return;
  FileState& file = *file_;
  if (!file.unwritable.empty()) {
    throw DatabaseError("Table " + file.baseName + " cannot be written: " + file.unwritable);
  }
  Guard(file.baseName, [&] {
    // A shared holder takes the write lock for the moment of writing; an exclusive one has it.
    paradox::TableLock writeLock;
    if (file.lock->Mode() != paradox::LockMode::Exclusive) {
      writeLock = paradox::TableLock(file.dbFile, paradox::LockMode::Write);
    }
    if (!overwrite && Stale()) FailChangedUnderneath();
    paradox::ReadOptions options;
    options.readBlobs = false;
    paradox::TableFamily current = paradox::OpenTableFamily(file.directory, file.baseName, options);
    if (current.table.Fields() != file.fileFields) {
      throw DatabaseError("the structure of the table changed while it was open");
    }
    paradox::TableSchema schema = paradox::SchemaOf(current.table);
    paradox::KeepTableIdentity(schema, current.table);
    paradox::TableBuilder builder(schema);
    std::vector<paradox::Value> row(file.fileFields.size());
    for (const Record* record : AllRecords()) {
      for (std::size_t i = 0; i < file.fileFields.size(); ++i) {
        row[i] = ToParadoxValue(file.fileFields[i],
                                i < record->values.size() ? record->values[i] : Value());
      }
      builder.AddRow(row);
    }
    std::vector<paradox::SecondaryIndexDef> indexes = current.indexes;
    for (auto& index : indexes) {
      if (const IndexDef* declared = indexDefs_.Find(index.name)) {
        index.unique = index.unique || declared->unique;
      }
    }
    paradox::WriteTableFamily(file.directory, file.baseName, builder, indexes);
    file.generation = NoteWritten(file.registryKey);
    file.signature = SignatureOf(file.dbFile);
  });
  dirty_ = false;
}

void Table::FlushBuffers() {
  if (!Active() || !dirty_) return;
  Write();
}

void Table::InternalRefresh() {
  Synchronise();
}

bool Table::Stale() const {
  return file_ && (GenerationOf(file_->registryKey) != file_->generation ||
                   SignatureOf(file_->dbFile) != file_->signature);
}

void Table::FailChangedUnderneath() const {
  throw DatabaseError("Table " + file_->baseName +
                      " was changed by another handle or program after it was read; its " +
                      "unwritten changes cannot be written without undoing that change");
}

void Table::Synchronise() {
  if (!file_) return;
  FlushOthers(file_->registryKey);
  if (!Stale()) return;
  if (dirty_) FailChangedUnderneath();
  FileState& file = *file_;
  const std::uint64_t generation = GenerationOf(file.registryKey);
  const FileSignature signature = SignatureOf(file.dbFile);
  paradox::TableFamily family =
      Guard(file.baseName, [&] { return paradox::OpenTableFamily(file.directory, file.baseName); });
  if (family.table.Fields() != file.fileFields) {
    throw DatabaseError("Table " + file.baseName + ": the structure of the table changed while " +
                        "it was open");
  }
  std::vector<int> identity;
  for (std::size_t i = 0; i < file.keyFieldCount; ++i) identity.push_back(static_cast<int>(i));
  ReloadRecords(ReadRows(family.table, file.baseName), identity);
  file.generation = generation;
  file.signature = signature;
}

void Table::FlushOthers(const std::string& registryKey) {
  for (Table* other : OpenHandles(registryKey)) {
    // A handle whose family changed under its changes cannot write them; that is its own
    // failure to report, not one of the handle that wants to read.
    if (other != this && other->dirty_ && !other->Stale()) other->FlushBuffers();
  }
}

Table* Table::ExclusiveHolder(const Session& session, const fs::path& file) {
  for (Table* table : OpenHandles(RegistryKey(file))) {
    if (table->session_ == &session && table->file_ && table->file_->lock &&
        table->file_->lock->Mode() == paradox::LockMode::Exclusive) {
      return table;
    }
  }
  return nullptr;
}

void Table::EmptyTable() {
  if (Active()) {
    // What other handles posted is in the table as well, and goes with the rest.
    FlushOthers(file_->registryKey);
    ClearRecords();
    Write(true);
    return;
  }
  // A closed table is emptied through a handle of its own, so that locks and index definitions
  // are handled in one place.
  Table handle(Name(), *session_);
  handle.SetDatabaseName(databaseName_);
  handle.SetTableName(tableName_);
  handle.indexDefs_ = indexDefs_;
  handle.Open();
  handle.EmptyTable();
  handle.Close();
}

void Table::DeleteAllRows() {
  CheckActive();
  CheckWritable();
  if (!CanModify()) Fail("Table is read only");
  CheckBrowseMode();
  PrepareChange();
  ClearRecords();
  dirty_ = true;
}

void Table::CloseDiscardingChanges() {
  if (!Active()) return;
  if (IsEditing()) Cancel();
  dirty_ = false;
  Close();
}

void Table::CreateTable() {
  CheckClosed("CreateTable");
  std::string base = BaseName();
  if (text::Trim(base).empty()) Fail("No table name");
  fs::path dir = Directory();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw DatabaseError("Directory not found: " + dir.string());

  paradox::TableSchema schema;
  for (const FieldDef& def : FieldDefs()) {
    auto type = ToParadox(def.type);
    if (!type) {
      throw DatabaseError(base + ": field " + def.name + " of type " + FieldTypeName(def.type) +
                          " cannot be stored in a Paradox table");
    }
    schema.fields.push_back(paradox::FieldDef{def.name, *type, def.size});
  }
  std::vector<paradox::SecondaryIndexDef> secondary;
  for (const IndexDef& index : indexDefs_) {
    std::vector<std::string> fields = index.FieldList();
    if (index.primary) {
      if (fields.size() > static_cast<std::size_t>(FieldDefs().Count())) {
        throw DatabaseError(base + ": the primary index names unknown fields");
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!text::SameText(fields[i], FieldDefs()[static_cast<int>(i)].name)) {
          throw DatabaseError(base + ": the primary index must consist of the leading fields " +
                              "in order (" + index.fields + ")");
        }
      }
      schema.keyFieldCount = fields.size();
      continue;
    }
    paradox::SecondaryIndexDef def;
    def.name = index.name;
    def.fields = fields;
    def.unique = index.unique;
    def.caseInsensitive = index.caseInsensitive;
    secondary.push_back(std::move(def));
  }
  schema.tableName = base;
  Guard(base, [&] {
    fs::path target = dir / (base + ".db");
    paradox::TableLock lock(target, paradox::LockMode::Exclusive);
    paradox::TableBuilder builder(schema);
    // A table of the same name is replaced as a whole: its validity and memo files describe
    // the old structure.
    std::vector<std::string> stale;
    if (auto existing = paradox::FindTableFile(dir, base)) {
      for (const char* extension : {".val", ".mb"}) {
        if (auto sibling = paradox::FindSibling(*existing, extension)) {
          stale.push_back(sibling->filename().string());
        }
      }
    }
    paradox::WriteTableFamily(dir, base, builder, secondary);
    if (!stale.empty()) paradox::CommitFamily(dir, {}, stale);
    NoteWritten(RegistryKey(target));
  });
}

void Table::DeleteTable() {
  CheckClosed("DeleteTable");
  std::string base = BaseName();
  fs::path dir = Directory();
  auto existing = paradox::FindTableFile(dir, base);
  if (!existing) throw DatabaseError("Table does not exist: " + (dir / (base + ".db")).string());
  Guard(base, [&] {
    paradox::TableLock lock(*existing, paradox::LockMode::Exclusive);
    std::vector<std::string> names{existing->filename().string()};
    for (const char* extension : {".px", ".val", ".mb", ".tv", ".fam"}) {
      if (auto sibling = paradox::FindSibling(*existing, extension)) {
        names.push_back(sibling->filename().string());
      }
    }
    for (const auto& name : paradox::ListSecondaryIndexFiles(dir, existing->stem().string())) {
      names.push_back(name);
    }
    paradox::CommitFamily(dir, {}, names);
    NoteWritten(RegistryKey(*existing));
  });
}

paradox::TableFamily Table::ReadFamily() const {
  std::string base = BaseName();
  fs::path dir = Directory();
  paradox::ReadOptions options;
  options.readBlobs = false;
  return Guard(base, [&] { return paradox::OpenTableFamily(dir, base, options); });
}

void Table::UpdateIndexDefs() {
  if (Active() || !Exists()) return;
  ReadIndexDefs(ReadFamily(), indexDefs_);
}

void Table::UpdateFieldDefs() {
  if (Active()) return;
  ReadFieldDefs(ReadFamily().table, FieldDefs());
}

}  // namespace db
