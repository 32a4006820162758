#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "app/cli_internal.h"
#include "codes/selection_structure.h"
#include "datamodule/data_module.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/paradox/family.h"
#include "platform/paradox/files.h"
#include "platform/paradox/verify.h"
#include "platform/sys/file_system.h"
#include "platform/sys/program.h"
#include "platform/sys/version_info.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"
#include "tools/sample_db/generator.h"

namespace app::detail {
namespace {

namespace fs = std::filesystem;

// The system's reason for an errno value, as the end of a message line ("permission denied").
std::string Reason(int error) {
  if (error == EACCES || error == EPERM) return "permission denied";
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A directory the command reads (and, forWriting, changes). One the user may not read is
// reported as such, not later as a database without tables.
void CheckDirectory(const std::string& dir, bool forWriting) {
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT) throw CliFailure{dir + ": not a directory (it does not exist)"};
    if (error == ENOTDIR) throw CliFailure{dir + ": not a directory"};
    throw CliFailure{dir + ": " + Reason(error)};
  }
  if (!S_ISDIR(status.st_mode)) throw CliFailure{dir + ": not a directory"};
  if (::access(dir.c_str(), R_OK | X_OK) != 0) throw CliFailure{dir + ": " + Reason(errno)};
  if (forWriting && ::access(dir.c_str(), W_OK) != 0) {
    throw CliFailure{dir + ": " + Reason(errno) + " (the directory is not writable)"};
  }
}

// A table file that is a directory or a device would otherwise be read as a table of absurd size
// (or, a pipe, never end).
void CheckTableFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw CliFailure{path + ": " + Reason(errno)};
  if (S_ISDIR(status.st_mode)) throw CliFailure{path + ": is a directory, not a table file"};
  if (!S_ISREG(status.st_mode)) {
    throw CliFailure{path + ": is a device, pipe or socket, not a table file"};
  }
  if (::access(path.c_str(), R_OK) != 0) throw CliFailure{path + ": " + Reason(errno)};
}

// Every file of a directory the engine may open as part of a table: .db, .px, .val and the
// secondary indexes (.Xnn, .Ynn).
void CheckTableFiles(const std::string& dir) {
  for (const std::string& name : sys::ListDirectory(dir)) {
    const std::string extension = text::UpperCase(sys::ExtractFileExt(name));
    const bool tableFile = extension == ".DB" || extension == ".PX" || extension == ".VAL" ||
                           (extension.size() == 4 && (extension[1] == 'X' || extension[1] == 'Y'));
    if (tableFile) CheckTableFile(sys::IncludeTrailingPathDelimiter(dir) + name);
  }
}

// The core's reports one line each: the dialogs' texts break their lines with CR LF.
std::string Flattened(const std::string& echo) {
  std::string lines;
  for (std::size_t i = 0; i < echo.size(); ++i) {
    if (echo[i] == '\r' && i + 1 < echo.size() && echo[i + 1] == '\n') {
      ++i;
      if (!lines.empty() && lines.back() != ' ' && lines.back() != '\n') lines += ' ';
    } else {
      lines += echo[i];
    }
  }
  return lines;
}

// Services for one command: the options of the current user, and the core's reports collected
// and written to stderr after the command's own first line.
class ServicesScope {
 public:
  explicit ServicesScope(std::ostream& err) : err_(err) {
    dialogs_.SetEcho(&echo_);
    runtime_->dialogs = &dialogs_;
    if (!services::InitServices()) {
      std::string reports = Flattened(echo_.str());
      echo_.str("");
      while (!reports.empty() && reports.back() == '\n') reports.pop_back();
      std::replace(reports.begin(), reports.end(), '\n', ' ');
      throw CliFailure{
          "the program could not start: " +
          (reports.empty() ? std::string("the options could not be set up") : reports)};
    }
  }
  ~ServicesScope() {
    services::DoneServices();
    Flush();
  }
  ServicesScope(const ServicesScope&) = delete;
  ServicesScope& operator=(const ServicesScope&) = delete;

  services::ScriptedDialogPort& Dialogs() { return dialogs_; }

  // Writes the reports so far to stderr.
  void Flush() {
    err_ << Flattened(echo_.str());
    echo_.str("");
  }
  // A failure of the command: its own line first, then the core's reports.
  void Fail(const std::string& line) {
    err_ << "tavros-cli: " << line << '\n';
    Flush();
  }

 private:
  std::ostream& err_;
  std::ostringstream echo_;
  services::ScriptedDialogPort dialogs_;
  services::ScopedRuntime runtime_;
};

std::string CsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The .db file of a table of the directory, refused with a message naming what is wrong.
fs::path FindFamilyFile(const std::string& dir, const std::string& table) {
  CheckDirectory(dir, false);
  const std::optional<fs::path> file = paradox::FindTableFile(dir, table);
  if (!file) {
    // Something of the table's name that is no file says what it is.
    for (const std::string& name : sys::ListDirectory(dir)) {
      if (text::SameText(name, table + ".db")) CheckTableFile(dir + name);
    }
    throw CliFailure{(fs::path(dir) / (table + ".db")).string() + ": table not found"};
  }
  return *file;
}

paradox::TableFamily OpenFamily(const std::string& dir, const std::string& table) {
  const fs::path file = FindFamilyFile(dir, table);
  CheckTableFile(file.string());
  if (const std::optional<fs::path> px = paradox::FindSibling(file, ".px")) {
    CheckTableFile(px->string());
  }
  return paradox::OpenTableFamily(dir, table);
}

int Version(std::ostream& out) {
  const std::optional<sys::VersionInfo> info = sys::ReadOwnVersionInfo();
  if (!info) throw CliFailure{sys::ProgramPath() + ": no version information"};
  out << info->productName << ' ' << info->fileVersion << '\n'
      << info->fileDescription << '\n'
      << info->legalCopyright << '\n';
  return kExitOk;
}

int ShowOptions(std::ostream& out, std::ostream& err) {
  ServicesScope scope(err);
  scope.Flush();
  services::Options* options = services::OptionsStore();
  if (options == nullptr) throw CliFailure{"the options store could not be created"};
  auto line = [&](const char* name, const std::string& value) {
    out << name << '\t' << value << '\n';
  };
  auto flag = [&](const char* name, bool value) { line(name, value ? "1" : "0"); };
  line("ProgramDir", options->GetProgramDir());
  line("NetDir", options->GetNetDir(false));
  line("SystemDir", options->GetSystemDir());
  line("HelpDir", options->GetHelpDir());
  line("MergeSourceDir", options->GetMergeSourceDir());
  line("MergeDestinationDir", options->GetMergeDestinationDir());
  line("LanguageDir", options->GetLanguageDir());
  line("BackupDir", options->GetBackupDir());
  line("UpdateDir", options->GetUpdateDir());
  line("KVTDir", options->GetKVTDir());
  flag("UseVELA", options->GetUseVELA());
  line("VelaDir", options->GetVelaDir());
  line("VelaIniName", options->GetVelaIniName());
  line("VelaNetDir", options->GetVelaNetDir());
  line("AppLanguage", options->GetAppLanguage());
  flag("UseUpdate", options->GetUseUpdate());
  flag("ShowOpen", options->GetShowOpen());
  flag("PackTables", options->GetPackTables());
  flag("DoTransLate", options->GetDoTransLate());
  line("UseDefaults", std::to_string(options->GetUseDefaults()));
  flag("ShowSpecial", options->GetShowSpecial());
  flag("ShowClasses", options->GetShowClasses());
  line("SuppliersInc", options->GetSuppliersInc());
  line("Languages", options->GetLanguages());
  flag("ZeroMultiple", options->GetZeroMultiple());
  line("ZeroMultipleSeries", options->GetZeroMultipleSeries());
  flag("Load settings", options->GetLoadSettings());
  flag("Save settings", options->GetSaveSettings());
  return kExitOk;
}

int Message(const CommandLine& args, std::ostream& out, std::ostream& err) {
  ServicesScope scope(err);
  out << services::GetMsgTxt(std::to_string(args.number)) << '\n';
  return kExitOk;
}

int Tables(const std::string& dir, std::ostream& out) {
  CheckDirectory(dir, false);
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const fs::path& path = entry.path();
    if (entry.is_regular_file() && text::SameText(path.extension().string(), ".db")) {
      names.push_back(path.stem().string());
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return text::CompareText(a, b) < 0; });
  out << "table\trows\tkey fields\tcode page\n";
  for (const std::string& name : names) {
    const paradox::TableFamily family = OpenFamily(dir, name);
    const paradox::TableFile& table = family.table;
    std::string keys;
    for (std::size_t i = 0; i < table.KeyFieldCount(); ++i) {
      if (i) keys += ';';
      keys += table.FieldName(i);
    }
    out << name << '\t' << table.RowCount() << '\t' << (keys.empty() ? "-" : keys) << '\t'
        << table.CodePage() << '\n';
    CheckOutput(out);
  }
  return kExitOk;
}

int Dump(const CommandLine& args, std::ostream& out) {
  const paradox::TableFamily family = OpenFamily(args.dir, args.table);
  const paradox::TableFile& table = family.table;
  const bool csv = args.csv;
  // CSV lines end in CR LF as the CSV format prescribes; the plain form is for reading.
  const char* separator = csv ? "," : "\t";
  const char* lineEnd = csv ? "\r\n" : "\n";
  std::string line;
  for (std::size_t f = 0; f < table.FieldCount(); ++f) {
    if (f) line += separator;
    line += csv ? CsvField(table.FieldName(f)) : table.FieldName(f);
  }
  out << line << lineEnd;
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    line.clear();
    for (std::size_t f = 0; f < table.FieldCount(); ++f) {
      if (f) line += separator;
      const std::string value = paradox::FormatValue(table.Get(r, f), table.Fields()[f].type);
      line += csv ? CsvField(value) : value;
    }
    out << line << lineEnd;
    // A full disk stops the dump at once instead of formatting rows nobody receives.
    CheckOutput(out);
  }
  return kExitOk;
}

int Verify(const CommandLine& args, std::ostream& out) {
  const fs::path db = FindFamilyFile(args.dir, args.table);
  // A commit a crashed program left is finished or rolled back first, as opening would; what
  // is damaged is then listed rather than stopping at the first fault.
  paradox::RecoverDirectory(args.dir);
  const std::vector<std::string> problems = paradox::VerifyTableFamily(db);
  for (const std::string& problem : problems) out << problem << '\n';
  if (!problems.empty())
    throw CliFailure{args.table + ": " + std::to_string(problems.size()) + " problem(s)"};
  out << args.table << ": ok\n";
  return kExitOk;
}

// Text of an Alpha field of `row`, empty for NULL or a missing field.
std::string TextOf(const paradox::TableFile& table, std::size_t row, std::string_view field) {
  const std::optional<std::size_t> index = table.FieldIndex(field);
  if (!index) return {};
  std::string text;
  table.AppendText(row, *index, text);
  return text;
}

struct SeriesRow {
  std::string centre;
  std::string series;
  bool accessory = false;
  std::string name;
  std::string accValidFor;
};

// The catalogue in KVTMain's key order, with each series' UK name from LangKVTMain.
std::vector<SeriesRow> ReadCatalogue(const std::string& dir) {
  CheckDirectory(dir, false);
  if (!paradox::FindTableFile(dir, "KVTMain")) {
    throw CliFailure{dir + ": not a KVT database (no KVTMain table)"};
  }
  const paradox::TableFamily main = OpenFamily(dir, "KVTMain");
  for (const char* field : {"PUMPSERIE", "PROCENTR", "PUMPTEXT", "ISACC"}) {
    if (!main.table.FieldIndex(field)) {
      throw CliFailure{(fs::path(dir) / "KVTMain.db").string() + ": no field " + field};
    }
  }
  // A database without its name table still lists its series.
  std::vector<std::pair<std::string, std::string>> names;  // centre + keyword, text
  if (paradox::FindTableFile(dir, "LangKVTMain")) {
    const paradox::TableFamily lang = OpenFamily(dir, "LangKVTMain");
    for (std::size_t r = 0; r < lang.table.RowCount(); ++r) {
      names.emplace_back(
          TextOf(lang.table, r, "ProdCentr") + '\t' + TextOf(lang.table, r, "KeyWord"),
          TextOf(lang.table, r, "UK"));
    }
  }
  const std::size_t isAcc = *main.table.FieldIndex("ISACC");
  std::vector<SeriesRow> rows;
  for (std::size_t r = 0; r < main.table.RowCount(); ++r) {
    SeriesRow row;
    row.centre = TextOf(main.table, r, "PROCENTR");
    row.series = TextOf(main.table, r, "PUMPSERIE");
    row.accValidFor = TextOf(main.table, r, "ACCVALIDFOR");
    const std::string key = row.centre + '\t' + TextOf(main.table, r, "PUMPTEXT");
    for (const auto& [nameKey, text] : names) {
      if (text::SameText(nameKey, key)) {
        row.name = text;
        break;
      }
    }
    const paradox::Value accessory = main.table.Get(r, isAcc);
    row.accessory = std::holds_alternative<bool>(accessory) && std::get<bool>(accessory);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The open dialog's tree: centres by code, their series "code  -  name" sorted by name (the
// dialog's default), both compared as plain strings.
void PrintTree(std::vector<SeriesRow> rows, std::ostream& out) {
  std::stable_sort(rows.begin(), rows.end(), [](const SeriesRow& a, const SeriesRow& b) {
    if (a.centre != b.centre) return a.centre < b.centre;
    return a.name < b.name;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i].centre != rows[i - 1].centre) out << rows[i].centre << '\n';
    out << "  " << rows[i].series << "  -  " << rows[i].name << '\n';
  }
}

int Series(const CommandLine& args, std::ostream& out) {
  std::vector<SeriesRow> rows = ReadCatalogue(args.dir);
  if (args.tree) {
    PrintTree(std::move(rows), out);
    return kExitOk;
  }
  for (const SeriesRow& row : rows) {
    out << row.centre << '\t' << row.series << '\t' << (row.accessory ? 1 : 0) << '\t' << row.name
        << '\n';
  }
  return kExitOk;
}

int MakeSample(const CommandLine& args, std::ostream& out) {
  const std::string dir = sys::ExcludeTrailingPathDelimiter(args.dir);
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    CheckDirectory(args.dir, true);
    // A sample written over a user's database would replace its tables.
    const std::vector<std::string> tables = sampledb::ExistingTables(dir);
    if (!tables.empty() && !args.force) {
      throw CliFailure{dir + ": already holds tables (" + tables.front() +
                       (tables.size() > 1 ? ", ..." : "") + "); add --force to overwrite them"};
    }
  }
  sampledb::Options options;
  options.scale = args.scale;
  options.old = args.old;
  options.priceable = args.priceable;
  const sampledb::Summary summary = sampledb::Generate(dir, options);
  out << dir << ": " << summary.series.size() << " series, " << summary.tables.size() << " tables, "
      << summary.languageRows << " language rows\n";
  return kExitOk;
}

void DumpTable(const db::Dataset& table, std::ostream& out) {
  out << "== " << table.Name() << '\n';
  for (int f = 0; f < table.FieldCount(); ++f) {
    out << (f ? "\t" : "") << table.Fields(f).FieldName();
  }
  out << '\n';
  for (int row = 0; row < table.RecordCount(); ++row) {
    for (int f = 0; f < table.FieldCount(); ++f) {
      out << (f ? "\t" : "") << table.ValueAt(row, table.Fields(f)).AsString();
    }
    out << '\n';
  }
}

std::string MaskText(const db::Value& mask) {
  if (mask.IsNull()) return "-";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04llX",
                static_cast<unsigned long long>(mask.AsInteger()) & 0xFFFFULL);
  return buffer;
}

void PrintMessages(const services::ScriptedDialogPort& dialogs, std::ostream& out) {
  const auto& messages = dialogs.Messages();
  out << "messages: " << messages.size() << '\n';
  for (const auto& message : messages) {
    std::string oneLine;
    for (char c : message.text) {
      if (c == '\r' || c == '\n') {
        if (!oneLine.empty() && oneLine.back() != ' ') oneLine += ' ';
      } else {
        oneLine += c;
      }
    }
    out << "  " << message.unitName << '.' << message.operationName << ": " << oneLine << '\n';
  }
}

CliFailure NotInCatalogue(const CommandLine& args) {
  return CliFailure{"series " + args.centre + '/' + args.series + " is not in " + args.dir};
}

// The catalogue's row of the series the command line names, centre and series compared without
// regard to case. The core would only say that a locate failed.
std::optional<SeriesRow> CatalogueRow(const CommandLine& args) {
  for (SeriesRow& row : ReadCatalogue(args.dir)) {
    if (text::SameText(row.centre, args.centre) && text::SameText(row.series, args.series)) {
      return row;
    }
  }
  return std::nullopt;
}

// The update directory of save and new: created when missing, then written to.
void PrepareUpdateDir(const std::string& update) {
  std::error_code ec;
  if (!fs::exists(update, ec)) {
    fs::create_directories(update, ec);
    if (ec) throw CliFailure{update + ": cannot be created: " + Reason(ec.value())};
  }
  CheckDirectory(update, true);
  CheckTableFiles(update);
}

// The series of the command line as the open dialog returns it: the catalogue's spelling, with
// the valid-for list of an accessory series.
struct SeriesChoice {
  std::string dir;
  std::string centre;
  std::string series;
  std::string accValidFor;
  std::string update;
  // False for a series the catalogue does not list (only a deletion goes on without it).
  bool listed = true;
};

SeriesChoice ChooseSeries(const CommandLine& args, services::TqfOpenMode mode) {
  CheckDirectory(args.dir, mode == services::qfDelete && args.yes);
  CheckTableFiles(args.dir);
  SeriesChoice choice{args.dir, args.centre, args.series, "", args.update};
  if (mode != services::qfNew) {
    const std::optional<SeriesRow> row = CatalogueRow(args);
    if (row) {
      choice.centre = row->centre;
      choice.series = row->series;
      choice.accValidFor = row->accValidFor;
    } else if (mode == services::qfDelete) {
      // A deletion that stopped early may have removed the catalogue row and left the rest.
      choice.listed = false;
    } else {
      throw NotInCatalogue(args);
    }
  }
  if (!args.update.empty()) PrepareUpdateDir(args.update);
  return choice;
}

std::string Key(const SeriesChoice& choice) {
  return choice.centre + '/' + choice.series;
}

// The editor's services and data module for one command, the open dialog answering with the
// series of the command line.
class SeriesSession {
 public:
  SeriesSession(const SeriesChoice& choice, std::ostream& err) : scope_(err) {
    // Messages are listed with unit and operation at the end, not inside their texts.
    services::SetMsgDetails(false);
    services::CurrentRuntime().host = &host_;
    if (!choice.update.empty()) {
      services::Options& options = *services::OptionsStore();
      options.SetUpdateDir(choice.update);
      options.SetUseUpdate(true);
    }
    scope_.Dialogs().QueueOpenProduct(
        services::OpenProductResult{choice.dir, choice.centre, choice.series, choice.accValidFor});
    data_ = std::make_unique<datamodule::TfrmData>();
  }
  ~SeriesSession() {
    data_->CloseKVTMem();
    data_.reset();
    services::CurrentRuntime().host = nullptr;
  }
  SeriesSession(const SeriesSession&) = delete;
  SeriesSession& operator=(const SeriesSession&) = delete;

  datamodule::TfrmData& Data() { return *data_; }
  const services::ScriptedDialogPort& Dialogs() { return scope_.Dialogs(); }
  ServicesScope& Scope() { return scope_; }

  // Opens the connections in the editor's order and loads the series.
  bool Open(services::TqfOpenMode mode) {
    datamodule::TfrmData& data = *data_;
    if (!data.OpenLanguage() || !data.OpenSystem()) return false;
    if (mode == services::qfDelete) return data.OpenKVTDelete(mode);
    return data.OpenBackup() && data.OpenUpdate() && data.OpenKVT(mode);
  }

 private:
  ServicesScope scope_;
  services::ScriptedHostPort host_;
  std::unique_ptr<datamodule::TfrmData> data_;
};

void PrintSeriesSummary(datamodule::TfrmData& data, bool verbose, std::ostream& out) {
  model::EditModel& m = data.Model;
  const datamodule::SeriesSelection& selection = data.Selection();
  out << "series " << selection.KVTCenter << '/' << selection.KVTSeries
      << (selection.IsAcc ? " (accessory)" : "") << ", " << selection.CodePositions
      << " code positions, pump-dependent " << (selection.IsPumpDependent ? 1 : 0)
      << ", accessory-dependent " << (selection.IsAccDependent ? 1 : 0) << '\n';
  out << "rows:\n";
  for (db::MemTable* table : m.Tables()) {
    out << "  " << table->Name() << '\t'
        << (table->Active() ? std::to_string(table->RecordCount()) : std::string("closed")) << '\n';
  }
  out << "positions:";
  for (int k = 1; k <= selection.CodePositions; ++k) {
    out << ' ' << k << ':' << m.CodeState.GetPositionKind(k);
  }
  out << '\n' << "item numbers (category, number, DepPoses, DepPosesProd, DepPosesAcc):\n";
  db::MemTable& info = m.memKVTProdInfo;
  for (int row = 0; row < info.RecordCount(); ++row) {
    const auto value = [&](const char* field) {
      return info.ValueAt(row, info.FieldByName(field));
    };
    out << "  " << codes::GetCategoryName(static_cast<int>(value("CATEGORY").AsInteger())) << '\t'
        << value("PNO").AsString() << '\t' << MaskText(value("DepPoses")) << '\t'
        << MaskText(value("DepPosesProd")) << '\t' << MaskText(value("DepPosesAcc")) << '\n';
  }
  if (verbose) {
    for (db::MemTable* table : m.Tables()) {
      if (table->Active()) DumpTable(*table, out);
      CheckOutput(out);
    }
  }
}

int Load(const CommandLine& args, std::ostream& out, std::ostream& err) {
  const SeriesChoice choice = ChooseSeries(args, services::qfOpen);
  SeriesSession session(choice, err);
  const bool ok = session.Open(services::qfOpen);
  if (ok) PrintSeriesSummary(session.Data(), args.verbose, out);
  PrintMessages(session.Dialogs(), out);
  if (!ok) session.Scope().Fail("series " + Key(choice) + " could not be loaded from " + args.dir);
  return ok ? kExitOk : kExitFailure;
}

// Opens (or creates) a series and saves it into the update directory, as the editor's save
// command does.
int Save(const CommandLine& args, services::TqfOpenMode mode, std::ostream& out,
         std::ostream& err) {
  const SeriesChoice choice = ChooseSeries(args, mode);
  SeriesSession session(choice, err);
  bool ok = session.Open(mode);
  if (ok) ok = session.Data().SaveKVTData();
  out << (ok ? "saved " : "not saved ") << Key(choice) << " into " << args.update << '\n';
  PrintMessages(session.Dialogs(), out);
  if (!ok) session.Scope().Fail("series " + Key(choice) + " was not saved into " + args.update);
  return ok ? kExitOk : kExitFailure;
}

// Writes what each step of a deletion plan would remove; the number of rows and files found.
int ListDeletion(const std::vector<datamodule::TfrmData::DeletionStep>& plan,
                 datamodule::TfrmData& data, const std::string& dir, std::ostream& out) {
  int found = 0;
  for (const auto& step : plan) {
    if (step.files) {
      for (const char* extension : {".db", ".px", ".val"}) {
        for (const std::string& entry : sys::ListDirectory(dir)) {
          if (text::SameText(entry, step.table + extension)) {
            out << "  file " << dir << entry << '\n';
            ++found;
          }
        }
      }
      continue;
    }
    db::Table table("tblCount", data.Session());
    table.SetDatabaseName(datamodule::kDbKVT);
    table.SetTableName(step.table);
    if (!table.Exists()) {
      out << "  " << step.table << ": no such table\n";
      continue;
    }
    db::Query count("qryCount", data.Session());
    count.SetDatabaseName(datamodule::kDbKVT);
    count.SetSQL("SELECT * FROM " + step.table + " WHERE " + step.condition);
    count.Open();
    out << "  " << step.table << ": " << count.RecordCount() << " rows where " << step.condition
        << '\n';
    found += count.RecordCount();
    count.Close();
  }
  return found;
}

// Whether anything of a series the catalogue no longer lists is left to delete. A key the
// deletion refuses (a code listed under another centre, signs that select other series) has
// nothing of its own left.
bool HasLeftovers(datamodule::TfrmData& data, const std::string& dir) {
  try {
    std::ostringstream ignored;
    return ListDeletion(data.DeletionPlan(), data, dir, ignored) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Deletes a series from the KVT database, or with no --yes lists what the deletion would remove.
// A series the catalogue no longer lists is deleted as far as an earlier deletion left it.
int Delete(const CommandLine& args, std::ostream& out, std::ostream& err) {
  const SeriesChoice parsed = ChooseSeries(args, services::qfDelete);
  bool gone = false;
  int code = kExitOk;
  {
    SeriesSession session(parsed, err);
    bool ok = session.Open(services::qfDelete);
    if (ok && !parsed.listed && !HasLeftovers(session.Data(), parsed.dir)) {
      gone = true;
    } else if (ok && args.yes) {
      ok = session.Data().DeleteSerieKVT();
      out << (ok ? "deleted " : "not wholly deleted ") << Key(parsed)
          << (ok && !parsed.listed ? " (what an earlier deletion left)" : "") << '\n';
    } else if (ok) {
      std::vector<datamodule::TfrmData::DeletionStep> plan;
      ok = services::Guard("Data", "DeleteSerieKVT", [&] { plan = session.Data().DeletionPlan(); });
      if (ok) {
        out << "deleting " << parsed.centre << '/' << parsed.series
            << (parsed.listed ? "" : " (not in the catalogue; left by an earlier deletion)")
            << " would remove:\n";
      }
      if (ok) ListDeletion(plan, session.Data(), parsed.dir, out);
      if (ok) out << "nothing was changed; add --yes to delete\n";
    }
    if (!gone) {
      PrintMessages(session.Dialogs(), out);
      if (!ok) {
        session.Scope().Fail(
            "series " + Key(parsed) +
            (args.yes ? " was not wholly deleted from " : " could not be listed in ") + args.dir);
      }
      code = ok ? kExitOk : kExitFailure;
    }
  }
  if (gone) throw NotInCatalogue(args);
  return code;
}

int Demo(const CommandLine& args, std::ostream& out, std::ostream& err) {
  Version(out);
  out << '\n';
  ShowOptions(out, err);
  if (!args.dir.empty()) {
    out << '\n';
    Tables(args.dir, out);
    if (paradox::FindTableFile(args.dir, "KVTMain")) {
      out << '\n';
      Series(args, out);
      // The first series of the catalogue, opened as the editor opens it.
      const std::vector<SeriesRow> rows = ReadCatalogue(args.dir);
      if (!rows.empty()) {
        out << '\n';
        CommandLine load = args;
        load.centre = rows.front().centre;
        load.series = rows.front().series;
        load.verbose = false;
        Load(load, out, err);
      }
    }
  }
  return kExitOk;
}

}  // namespace

std::string VersionLine() {
  if (const std::optional<sys::VersionInfo> info = sys::ReadOwnVersionInfo()) {
    return info->productName + ' ' + info->fileVersion;
  }
  return std::string("TAVROS ") + TAVROS_VERSION;
}

void CheckOutput(std::ostream& out) {
  if (out.good()) return;
  const int error = errno;
  throw CliFailure{"cannot write the output: " +
                   (error != 0 ? Reason(error) : std::string("the stream failed"))};
}

int RunCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const std::string& command = line.command;
  if (command == "version") return Version(out);
  if (command == "options") return ShowOptions(out, err);
  if (command == "message") return Message(line, out, err);
  if (command == "tables") return Tables(line.dir, out);
  if (command == "dump") return Dump(line, out);
  if (command == "verify") return Verify(line, out);
  if (command == "series") return Series(line, out);
  if (command == "make-sample") return MakeSample(line, out);
  if (command == "load") return Load(line, out, err);
  if (command == "save") return Save(line, services::qfOpen, out, err);
  if (command == "new") return Save(line, services::qfNew, out, err);
  if (command == "delete") return Delete(line, out, err);
  if (command == "demo") return Demo(line, out, err);
  throw CliFailure{"unknown command '" + command + "'"};
}

}  // namespace app::detail
