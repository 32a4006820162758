#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli.h"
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

namespace app {
namespace {

namespace fs = std::filesystem;

// A failure that ends the command with exit code 1 and one line on stderr.
struct CliFailure {
  std::string message;
};

struct UsageError {
  std::string message;
};

constexpr const char* kUsage =
    "usage: tavros-cli <command> [arguments]\n"
    "commands:\n"
    "  version                  version information of this program\n"
    "  options                  the program options after start-up repair\n"
    "  message NUMBER           a message text in the current language\n"
    "  tables DIR               the tables of a database directory\n"
    "  dump DIR TABLE [--csv]   the rows of a table in key order\n"
    "  verify DIR TABLE         check a table's primary and secondary indexes\n"
    "  series DIR [--tree]      the series of a KVT database in catalogue order, or as a tree\n"
    "  make-sample DIR [--scale N] [--old]   write a sample KVT database\n"
    "  load DIR CENTRE SERIES [--verbose]   load a series as the editor opens it\n"
    "  save DIR CENTRE SERIES --update UPDATEDIR   load a series and save it unchanged\n"
    "  new DIR CENTRE SERIES --update UPDATEDIR    create a series and save it\n"
    "  delete DIR CENTRE SERIES [--yes]   delete a series; without --yes list what would go\n"
    "  demo [DIR]               what the core can do so far\n";

// Services for one command: the options of the current user, messages echoed to stderr.
class ServicesScope {
 public:
  explicit ServicesScope(std::ostream& err) {
    dialogs_.SetEcho(&err);
    runtime_->dialogs = &dialogs_;
    services::InitServices();
  }
  ~ServicesScope() { services::DoneServices(); }
  ServicesScope(const ServicesScope&) = delete;
  ServicesScope& operator=(const ServicesScope&) = delete;

  services::ScriptedDialogPort& Dialogs() { return dialogs_; }

 private:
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

paradox::TableFamily OpenFamily(const std::string& dir, const std::string& table) {
  if (!fs::is_directory(dir)) throw CliFailure{dir + ": not a directory"};
  if (!paradox::FindTableFile(dir, table)) {
    throw CliFailure{(fs::path(dir) / (table + ".db")).string() + ": table not found"};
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

int Message(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) throw UsageError{"message NUMBER"};
  std::int32_t number = 0;
  if (!text::TryStrToInt(args[1], number)) throw UsageError{"message NUMBER"};
  ServicesScope scope(err);
  out << services::GetMsgTxt(std::to_string(number)) << '\n';
  return kExitOk;
}

int Tables(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() != 2) throw UsageError{"tables DIR"};
  const std::string& dir = args[1];
  if (!fs::is_directory(dir)) throw CliFailure{dir + ": not a directory"};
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
  }
  return kExitOk;
}

int Dump(const std::vector<std::string>& args, std::ostream& out) {
  bool csv = false;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--csv") {
      csv = true;
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 2) throw UsageError{"dump DIR TABLE [--csv]"};
  const paradox::TableFamily family = OpenFamily(operands[0], operands[1]);
  const paradox::TableFile& table = family.table;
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
  }
  return kExitOk;
}

int Verify(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() != 3) throw UsageError{"verify DIR TABLE"};
  const paradox::TableFamily family = OpenFamily(args[1], args[2]);
  std::vector<std::string> problems = paradox::VerifyKeyOrder(family.table);
  const fs::path db = *paradox::FindTableFile(args[1], args[2]);
  if (const std::optional<fs::path> px = paradox::FindSibling(db, ".px")) {
    std::vector<std::string> index = paradox::VerifyPrimaryIndex(family.table, *px);
    problems.insert(problems.end(), index.begin(), index.end());
  }
  std::vector<std::string> secondary = paradox::VerifySecondaryIndexes(args[1], db.stem().string());
  problems.insert(problems.end(), secondary.begin(), secondary.end());
  for (const std::string& problem : problems) out << problem << '\n';
  if (!problems.empty())
    throw CliFailure{args[2] + ": " + std::to_string(problems.size()) + " index problem(s)"};
  out << args[2] << ": ok\n";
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
};

// The catalogue in KVTMain's key order, with each series' UK name from LangKVTMain.
std::vector<SeriesRow> ReadCatalogue(const std::string& dir) {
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

int Series(const std::vector<std::string>& args, std::ostream& out) {
  bool tree = false;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--tree") {
      tree = true;
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 1) throw UsageError{"series DIR [--tree]"};
  std::vector<SeriesRow> rows = ReadCatalogue(operands[0]);
  if (tree) {
    PrintTree(std::move(rows), out);
    return kExitOk;
  }
  for (const SeriesRow& row : rows) {
    out << row.centre << '\t' << row.series << '\t' << (row.accessory ? 1 : 0) << '\t' << row.name
        << '\n';
  }
  return kExitOk;
}

int MakeSample(const std::vector<std::string>& args, std::ostream& out) {
  sampledb::Options options;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--old") {
      options.old = true;
    } else if (args[i] == "--scale") {
      std::int32_t scale = 0;
      if (i + 1 >= args.size() || !text::TryStrToInt(args[i + 1], scale) || scale < 1) {
        throw UsageError{"make-sample DIR [--scale N] [--old]   (N: a whole number from 1)"};
      }
      options.scale = scale;
      ++i;
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 1) throw UsageError{"make-sample DIR [--scale N] [--old]"};
  const sampledb::Summary summary = sampledb::Generate(operands[0], options);
  out << operands[0] << ": " << summary.series.size() << " series, " << summary.tables.size()
      << " tables, " << summary.languageRows << " language rows\n";
  return kExitOk;
}

// The series key as the open dialog returns it, with the valid-for list of an accessory series.
services::OpenProductResult OpenDialogChoice(const std::string& dir, const std::string& centre,
                                             const std::string& series) {
  services::OpenProductResult choice{dir, centre, series, ""};
  db::Table main;
  main.SetDatabaseName(dir);
  main.SetTableName("KVTMain");
  if (!main.Exists()) throw CliFailure{dir + ": not a KVT database (no KVTMain table)"};
  main.Open();
  for (main.First(); !main.Eof(); main.Next()) {
    if (main.FieldByName("PROCENTR").AsString() == centre &&
        main.FieldByName("PUMPSERIE").AsString() == series) {
      choice.KVTAccValidFor = main.FieldByName("ACCVALIDFOR").AsString();
    }
  }
  main.Close();
  return choice;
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

// The operands and flags of the commands that open a series: DIR CENTRE SERIES plus options.
struct SeriesArgs {
  std::string dir;
  std::string centre;
  std::string series;
  std::string update;
  bool verbose = false;
  bool yes = false;
};

SeriesArgs ParseSeriesArgs(const std::vector<std::string>& args, const char* usage,
                           bool needsUpdate) {
  SeriesArgs parsed;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--verbose") {
      parsed.verbose = true;
    } else if (args[i] == "--yes") {
      parsed.yes = true;
    } else if (args[i] == "--update") {
      if (i + 1 >= args.size()) throw UsageError{usage};
      parsed.update = args[++i];
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 3 || (needsUpdate && parsed.update.empty())) throw UsageError{usage};
  parsed.dir = sys::IncludeTrailingPathDelimiter(operands[0]);
  parsed.centre = operands[1];
  parsed.series = operands[2];
  if (!fs::is_directory(parsed.dir)) throw CliFailure{operands[0] + ": not a directory"};
  if (!parsed.update.empty()) {
    parsed.update = sys::IncludeTrailingPathDelimiter(parsed.update);
    if (!sys::ForceDirectories(parsed.update)) {
      throw CliFailure{parsed.update + ": cannot be created"};
    }
  }
  return parsed;
}

// The editor's services and data module for one command, the open dialog answering with the
// series of the command line.
class SeriesSession {
 public:
  SeriesSession(const SeriesArgs& args, services::TqfOpenMode mode, std::ostream& err)
      : scope_(err) {
    // Messages are listed with unit and operation at the end, not inside their texts.
    services::SetMsgDetails(false);
    services::CurrentRuntime().host = &host_;
    if (!args.update.empty()) {
      services::Options& options = *services::OptionsStore();
      options.SetUpdateDir(args.update);
      options.SetUseUpdate(true);
    }
    services::OpenProductResult choice{args.dir, args.centre, args.series, ""};
    if (mode != services::qfNew) choice = OpenDialogChoice(args.dir, args.centre, args.series);
    scope_.Dialogs().QueueOpenProduct(choice);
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
    }
  }
}

int Load(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const SeriesArgs parsed = ParseSeriesArgs(args, "load DIR CENTRE SERIES [--verbose]", false);
  SeriesSession session(parsed, services::qfOpen, err);
  const bool ok = session.Open(services::qfOpen);
  if (ok) PrintSeriesSummary(session.Data(), parsed.verbose, out);
  PrintMessages(session.Dialogs(), out);
  return ok ? kExitOk : kExitFailure;
}

// Opens (or creates) a series and saves it into the update directory, as the editor's save
// command does.
int Save(const std::vector<std::string>& args, services::TqfOpenMode mode, std::ostream& out,
         std::ostream& err) {
  const char* usage = mode == services::qfNew ? "new DIR CENTRE SERIES --update UPDATEDIR"
                                              : "save DIR CENTRE SERIES --update UPDATEDIR";
  const SeriesArgs parsed = ParseSeriesArgs(args, usage, true);
  SeriesSession session(parsed, mode, err);
  bool ok = session.Open(mode);
  if (ok) ok = session.Data().SaveKVTData();
  out << (ok ? "saved " : "not saved ") << parsed.centre << '/' << parsed.series << " into "
      << parsed.update << '\n';
  PrintMessages(session.Dialogs(), out);
  return ok ? kExitOk : kExitFailure;
}

// Deletes a series from the KVT database, or with no --yes lists what the deletion would remove.
int Delete(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const SeriesArgs parsed = ParseSeriesArgs(args, "delete DIR CENTRE SERIES [--yes]", false);
  SeriesSession session(parsed, services::qfDelete, err);
  bool ok = session.Open(services::qfDelete);
  if (ok && parsed.yes) {
    ok = session.Data().DeleteSerieKVT();
    out << (ok ? "deleted " : "not wholly deleted ") << parsed.centre << '/' << parsed.series
        << '\n';
  } else if (ok) {
    std::vector<datamodule::TfrmData::DeletionStep> plan;
    ok = services::Guard("Data", "DeleteSerieKVT", [&] { plan = session.Data().DeletionPlan(); });
    if (ok) out << "deleting " << parsed.centre << '/' << parsed.series << " would remove:\n";
    for (const auto& step : plan) {
      if (step.files) {
        for (const char* extension : {".db", ".px", ".val"}) {
          for (const std::string& entry : sys::ListDirectory(parsed.dir)) {
            if (text::SameText(entry, step.table + extension)) {
              out << "  file " << parsed.dir << entry << '\n';
            }
          }
        }
        continue;
      }
      db::Table table("tblCount", session.Data().Session());
      table.SetDatabaseName(datamodule::kDbKVT);
      table.SetTableName(step.table);
      if (!table.Exists()) {
        out << "  " << step.table << ": no such table\n";
        continue;
      }
      db::Query count("qryCount", session.Data().Session());
      count.SetDatabaseName(datamodule::kDbKVT);
      count.SetSQL("SELECT * FROM " + step.table + " WHERE " + step.condition);
      count.Open();
      out << "  " << step.table << ": " << count.RecordCount() << " rows where " << step.condition
          << '\n';
      count.Close();
    }
    if (ok) out << "nothing was changed; add --yes to delete\n";
  }
  PrintMessages(session.Dialogs(), out);
  return ok ? kExitOk : kExitFailure;
}

int Demo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Version(out);
  out << '\n';
  ShowOptions(out, err);
  if (args.size() > 1) {
    out << '\n';
    Tables({"tables", args[1]}, out);
    if (paradox::FindTableFile(args[1], "KVTMain")) {
      out << '\n';
      Series({"series", args[1]}, out);
      // The first series of the catalogue, opened as the editor opens it.
      db::Table main;
      main.SetDatabaseName(args[1]);
      main.SetTableName("KVTMain");
      main.Open();
      const std::string centre = main.IsEmpty() ? "" : main.FieldByName("PROCENTR").AsString();
      const std::string series = main.IsEmpty() ? "" : main.FieldByName("PUMPSERIE").AsString();
      main.Close();
      if (!series.empty()) {
        out << '\n';
        Load({"load", args[1], centre, series}, out, err);
      }
    }
  }
  return kExitOk;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string& command = args[0];
  try {
    if (command == "version") return Version(out);
    if (command == "options") return ShowOptions(out, err);
    if (command == "message") return Message(args, out, err);
    if (command == "tables") return Tables(args, out);
    if (command == "dump") return Dump(args, out);
    if (command == "verify") return Verify(args, out);
    if (command == "series") return Series(args, out);
    if (command == "make-sample") return MakeSample(args, out);
    if (command == "load") return Load(args, out, err);
    if (command == "save") return Save(args, services::qfOpen, out, err);
    if (command == "new") return Save(args, services::qfNew, out, err);
    if (command == "delete") return Delete(args, out, err);
    if (command == "demo") return Demo(args, out, err);
    err << "tavros-cli: unknown command '" << command << "'\n" << kUsage;
    return kExitUsage;
  } catch (const UsageError& usage) {
    err << "usage: tavros-cli " << usage.message << '\n';
    return kExitUsage;
  } catch (const CliFailure& failure) {
    err << "tavros-cli: " << failure.message << '\n';
  } catch (const std::exception& e) {
    err << "tavros-cli: " << e.what() << '\n';
  }
  return kExitFailure;
}

}  // namespace app
