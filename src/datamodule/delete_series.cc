// Deleting a series: its rows in the shared tables, its own tables and finally its catalogue row.
//
// The whole deletion is one change of the product database: every step works on a staging copy
// of the directory and the result is committed at once, so a failing step, a full disk or a
// crash leaves the database exactly as before, and readers never see a series half deleted. A
// series whose catalogue row is gone but whose rows or tables were left behind (by a deletion of
// an older program that stopped early) can be deleted again to finish the work.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "datamodule/internal.h"
#include "datamodule/staged_write.h"
#include "platform/sys/file_system.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/progress.h"
#include "storage/table_names.h"

namespace datamodule {

namespace {

constexpr char kUnit[] = "Data";
constexpr char kDeletingFormat[] = "4010";
// The field that names the further table only the deletion touches.
constexpr char kInfoExtraField[] = "DBINFOEXTRA";
// Tables of every database that no schema kind stands for.
constexpr std::array<const char*, 3> kExtraTables = {"LangKVT", "LangKVTFiles", "LangKVTInfoExtra"};
constexpr std::array<const char*, 3> kTableFileExtensions = {".db", ".px", ".val"};

struct SeriesKey {
  std::string centre;
  std::string series;
};

// The row of the selected series in the catalogue, found without regard to letter case; none
// when the catalogue is closed or does not list it.
std::optional<int> CatalogueRow(const db::MemTable& main, const SeriesSelection& selection) {
  if (!main.Active()) return std::nullopt;
  const db::Field* centre = main.FindField("PROCENTR");
  const db::Field* series = main.FindField("PUMPSERIE");
  if (centre == nullptr || series == nullptr) return std::nullopt;
  for (int row = 0; row < main.RecordCount(); ++row) {
    if (text::SameText(main.ValueAt(row, *centre).AsString(), selection.KVTCenter) &&
        text::SameText(main.ValueAt(row, *series).AsString(), selection.KVTSeries)) {
      return row;
    }
  }
  return std::nullopt;
}

// The centre and code as the catalogue row writes them: the tables hold the rows of a series
// under those, also when the selection differs from them in letter case.
SeriesKey DeletionKey(const db::MemTable& main, const SeriesSelection& selection) {
  const std::optional<int> row = CatalogueRow(main, selection);
  if (!row) return {selection.KVTCenter, selection.KVTSeries};
  return {main.ValueAt(*row, main.FieldByName("PROCENTR")).AsString(),
          main.ValueAt(*row, main.FieldByName("PUMPSERIE")).AsString()};
}

std::string KeyCondition(const char* centreField, const char* seriesField, const SeriesKey& key) {
  return std::string("(") + centreField + "=" + QuotedStr(key.centre) + ") and (" + seriesField +
         "=" + QuotedStr(key.series) + ")";
}

// A prefix condition on the keyword. It is exact only for a centre and code of their fixed
// lengths without wildcards (LIKE knows no escape character): a shorter centre would take the
// texts of every series whose key starts with it.
std::string KeywordCondition(const SeriesKey& key) {
  CheckSeriesKey(key.centre, key.series);
  return "KeyWord LIKE " + QuotedStr(key.centre + key.series + "%");
}

// The names of the KVTMain fields that record the tables of a series, DBINFOEXTRA last.
std::vector<std::string> RecordedNameFields() {
  std::vector<std::string> fields;
  for (storage::TableKind kind : storage::PerSeriesTableKinds()) {
    fields.push_back(storage::GetTableTemplate(kind).nameField);
  }
  fields.emplace_back(kInfoExtraField);
  return fields;
}

std::optional<std::string> Bare(const std::string& recorded) {
  try {
    std::string bare = BareTableName(recorded);
    if (bare.empty()) return std::nullopt;
    return bare;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A table that the series cannot own alone: a table every database has, or one another series'
// catalogue row names too. Deleting its files would take other series' data with them.
bool SharedTable(const std::string& bare, const db::MemTable& main, int ownRow,
                 const std::vector<std::string>& nameFields) {
  if (storage::FindFixedTableTemplate(bare) != nullptr) return true;
  for (const char* extra : kExtraTables) {
    if (text::SameText(bare, extra)) return true;
  }
  for (const std::string& fieldName : nameFields) {
    const db::Field* field = main.FindField(fieldName);
    if (field == nullptr) continue;
    for (int row = 0; row < main.RecordCount(); ++row) {
      if (row == ownRow) continue;
      const std::optional<std::string> other = Bare(main.ValueAt(row, *field).AsString());
      if (other && text::SameText(*other, bare)) return true;
    }
  }
  return false;
}

// Files written on another system may carry their name in any letter case.
void DeleteTableFiles(const std::string& dir, const std::string& bare) {
  for (const std::string& entry : sys::ListDirectory(dir)) {
    for (const char* extension : kTableFileExtensions) {
      if (text::SameText(entry, bare + extension)) sys::DeleteFile(dir + entry);
    }
  }
}

// The statement steps in the order the deletion runs them. The series code is unique in the
// whole database: the rows of LangKVT and LangKVTFiles go under every centre.
enum class Match { kKey, kKeyword, kSeries, kCodeLetters };
struct StatementStep {
  const char* operation;
  const char* table;
  Match match;
  const char* centreField;
  const char* seriesField;
};
constexpr std::array<StatementStep, 19> kStatementSteps = {{
    {"DeleteSerieKVTFactDefault", "KVTFactDefault", Match::kCodeLetters, "", ""},
    {"DeleteSerieKVTHeader", "KVTHeader", Match::kKey, "PROCENTR", "PUMPSERIE"},
    {"DeleteSerieKVTHeaderDescription", "KVTHeaderDescription", Match::kKey, "PROCENTR",
     "PUMPSERIE"},
    {"DeleteSerieKVTProdInfo", "KVTProdInfo", Match::kKey, "PROCENTR", "PUMPSERIE"},
    {"DeleteSerieKVTProducts", "KVTProducts", Match::kKey, "Supplier", "Series"},
    {"DeleteSerieLangKVT", "LangKVT", Match::kSeries, "", "ProdSerie"},
    {"DeleteSerieLangKVTComments", "LangKVTComments", Match::kKeyword, "", ""},
    {"DeleteSerieLangKVTDocs", "LangKVTDocs", Match::kKeyword, "", ""},
    {"DeleteSerieLangKVTFiles", "LangKVTFiles", Match::kSeries, "", "ProdSerie"},
    {"DeleteSerieLangKVTHeader", "LangKVTHeader", Match::kKey, "ProdCentr", "ProdSerie"},
    {"DeleteSerieLangKVTHeaderDescription", "LangKVTHeaderDescription", Match::kKey, "ProdCentr",
     "ProdSerie"},
    {"DeleteSerieLangKVTInfo", "LangKVTInfo", Match::kKey, "ProdCentr", "ProdSerie"},
    {"DeleteSerieLangKVTInfoExtra", "LangKVTInfoExtra", Match::kKey, "ProdCentr", "ProdSerie"},
    {"DeleteSerieLangKVTMain", "LangKVTMain", Match::kKey, "ProdCentr", "ProdSerie"},
    {"DeleteSerieLangKVTNotes", "LangKVTNotes", Match::kKeyword, "", ""},
    {"DeleteSerieLangKVTParts", "LangKVTParts", Match::kKeyword, "", ""},
    {"DeleteSerieLangKVTPrices", "LangKVTPrices", Match::kKeyword, "", ""},
    {"DeleteSerieLangKVTProdInfo", "LangKVTProdInfo", Match::kKey, "ProdCentr", "ProdSerie"},
    {"DeleteSerieKVTMain", "KVTMain", Match::kKey, "PROCENTR", "PUMPSERIE"},
}};
// The catalogue row goes after the files of the series' own tables.
constexpr std::size_t kCatalogueStep = kStatementSteps.size() - 1;

std::string ConditionOf(const StatementStep& step, const SeriesKey& key) {
  switch (step.match) {
    case Match::kKey:
      return KeyCondition(step.centreField, step.seriesField, key);
    case Match::kKeyword:
      return KeywordCondition(key);
    case Match::kSeries:
      return std::string(step.seriesField) + "=" + QuotedStr(key.series);
    case Match::kCodeLetters: {
      const std::string first = key.series.substr(0, 1);
      const std::string second = key.series.size() > 1 ? key.series.substr(1, 1) : std::string();
      return text::Format("(CODE01=%s) and (CODE02=%s)", {QuotedStr(first), QuotedStr(second)});
    }
  }
  return {};
}

const StatementStep& StepNamed(const char* operation) {
  for (const StatementStep& step : kStatementSteps) {
    if (std::string_view(step.operation) == operation) return step;
  }
  throw services::KvtError("2002");
}

// Runs one statement on qryDelete against the KVT database; the query is closed afterwards also
// after a failure, which is reported under the step's own name.
bool RunStatementStep(TfrmData& data, const StatementStep& step) {
  db::Query& query = data.qryDelete;
  const bool ok = services::Guard(kUnit, step.operation, [&] {
    if (!data.DatabaseKVT.Connected()) throw services::KvtError("2002");
    db::Table target("tblDeleteTarget", data.Session());
    target.SetDatabaseName(kDbKVT);
    target.SetTableName(step.table);
    // A database without the table holds no rows of the series in it.
    if (!target.Exists()) return;
    const std::string statement =
        std::string("DELETE FROM ") + step.table + " WHERE " +
        ConditionOf(step, DeletionKey(data.Model.memKVTMain, data.Selection()));
    if (query.Active()) query.Close();
    query.SetDatabaseName(kDbKVT);
    query.SetSQL(statement);
    query.ExecSQL();
    query.Close();
  });
  if (!ok && query.Active()) {
    services::Guard(kUnit, step.operation, [&] { query.Close(); });
  }
  return ok;
}

bool RunStatementStep(TfrmData& data, const char* operation) {
  return RunStatementStep(data, StepNamed(operation));
}

}  // namespace

// ---- the statement steps -------------------------------------------------------------------

bool TfrmData::DeleteSerieKVTFactDefault() {
  return RunStatementStep(*this, "DeleteSerieKVTFactDefault");
}
bool TfrmData::DeleteSerieKVTHeader() {
  return RunStatementStep(*this, "DeleteSerieKVTHeader");
}
bool TfrmData::DeleteSerieKVTHeaderDescription() {
  return RunStatementStep(*this, "DeleteSerieKVTHeaderDescription");
}
bool TfrmData::DeleteSerieKVTProdInfo() {
  return RunStatementStep(*this, "DeleteSerieKVTProdInfo");
}
bool TfrmData::DeleteSerieKVTProducts() {
  return RunStatementStep(*this, "DeleteSerieKVTProducts");
}
bool TfrmData::DeleteSerieLangKVT() {
  return RunStatementStep(*this, "DeleteSerieLangKVT");
}
bool TfrmData::DeleteSerieLangKVTComments() {
  return RunStatementStep(*this, "DeleteSerieLangKVTComments");
}
bool TfrmData::DeleteSerieLangKVTDocs() {
  return RunStatementStep(*this, "DeleteSerieLangKVTDocs");
}
bool TfrmData::DeleteSerieLangKVTFiles() {
  return RunStatementStep(*this, "DeleteSerieLangKVTFiles");
}
bool TfrmData::DeleteSerieLangKVTHeader() {
  return RunStatementStep(*this, "DeleteSerieLangKVTHeader");
}
bool TfrmData::DeleteSerieLangKVTHeaderDescription() {
  return RunStatementStep(*this, "DeleteSerieLangKVTHeaderDescription");
}
bool TfrmData::DeleteSerieLangKVTInfo() {
  return RunStatementStep(*this, "DeleteSerieLangKVTInfo");
}
bool TfrmData::DeleteSerieLangKVTInfoExtra() {
  return RunStatementStep(*this, "DeleteSerieLangKVTInfoExtra");
}
bool TfrmData::DeleteSerieLangKVTMain() {
  return RunStatementStep(*this, "DeleteSerieLangKVTMain");
}
bool TfrmData::DeleteSerieLangKVTNotes() {
  return RunStatementStep(*this, "DeleteSerieLangKVTNotes");
}
bool TfrmData::DeleteSerieLangKVTParts() {
  return RunStatementStep(*this, "DeleteSerieLangKVTParts");
}
bool TfrmData::DeleteSerieLangKVTPrices() {
  return RunStatementStep(*this, "DeleteSerieLangKVTPrices");
}
bool TfrmData::DeleteSerieLangKVTProdInfo() {
  return RunStatementStep(*this, "DeleteSerieLangKVTProdInfo");
}
bool TfrmData::DeleteSerieKVTMain() {
  return RunStatementStep(*this, "DeleteSerieKVTMain");
}

// ---- the whole series ----------------------------------------------------------------------

std::vector<TfrmData::DeletionStep> TfrmData::DeletionPlan() {
  db::MemTable& main = Model.memKVTMain;
  if (!DatabaseKVT.Connected() || !main.Active()) throw services::KvtError("2002");
  // Without a catalogue row only what an earlier deletion left behind can be removed: the rows
  // under the selected key and the tables of the generated names.
  const std::optional<int> row = CatalogueRow(main, selection_);
  if (row) {
    main.Locate("PROCENTR;PUMPSERIE",
                {db::Value(selection_.KVTCenter), db::Value(selection_.KVTSeries)},
                db::LocateOptions{true, false});
  }
  const SeriesKey key = DeletionKey(main, selection_);
  CheckSeriesKey(key.centre, key.series);
  // Some tables know a series by its code alone; while the code is listed under another
  // centre, their rows are that series' and not leftovers of this one.
  if (!row) {
    const db::Field& series = main.FieldByName("PUMPSERIE");
    for (int other = 0; other < main.RecordCount(); ++other) {
      if (text::SameText(text::Trim(main.ValueAt(other, series).AsString()), key.series)) {
        throw services::KvtError("1011", {key.centre + "/" + key.series});
      }
    }
  }
  std::vector<DeletionStep> plan;
  const auto statement = [&](const StatementStep& step) {
    // A condition that cannot be built safely fails its own step when it runs.
    std::string condition;
    try {
      condition = ConditionOf(step, key);
    } catch (const std::exception&) {
    }
    plan.push_back({step.operation, step.table, condition, false});
  };
  for (std::size_t i = 0; i < kCatalogueStep; ++i) statement(kStatementSteps[i]);

  // The files each name field stands for, decided before anything is deleted.
  const std::vector<std::string> nameFields = RecordedNameFields();
  const auto& kinds = storage::PerSeriesTableKinds();
  for (std::size_t i = 0; i < nameFields.size(); ++i) {
    const db::Field* field = main.FindField(nameFields[i]);
    std::string recorded =
        field != nullptr && row ? main.ValueAt(*row, *field).AsString() : std::string();
    if (text::Trim(recorded).empty()) {
      if (i >= kinds.size()) continue;  // no extra table
      recorded = storage::MakeDBName(kinds[i], key.centre, key.series);
    }
    const std::optional<std::string> bare = Bare(recorded);
    if (bare && !SharedTable(*bare, main, row.value_or(-1), nameFields)) {
      plan.push_back({"", *bare, "", true});
    }
  }
  statement(kStatementSteps[kCatalogueStep]);
  return plan;
}

bool TfrmData::DeleteSerieKVT() {
  services::WaitCursor wait;
  bool deleted = false;
  services::Guard(kUnit, "DeleteSerieKVT", [&] {
    if (!DatabaseKVT.Connected() || !ChkKVTPath() || !Model.memKVTMain.Active()) {
      throw services::KvtError("2002");
    }
    const std::vector<DeletionStep> plan = DeletionPlan();
    const SeriesKey key = DeletionKey(Model.memKVTMain, selection_);
    const std::string format = services::GetMsgTxt(kDeletingFormat);
    services::InitProgress(format, {key.series, ""}, 0, 0, 0);
    StagedWrite staged(DatabaseKVT);
    // Files are removed from the staging copy; the messages name them where they live.
    const std::string stagingDir = sys::IncludeTrailingPathDelimiter(DatabaseKVT.Directory());
    const std::string dir = staged.Directory();
    std::vector<std::string> failed;
    for (const DeletionStep& step : plan) {
      services::InitProgress(format, {key.series, step.files ? dir + step.table : step.table}, 0, 0,
                             0);
      if (step.files) {
        DeleteTableFiles(stagingDir, step.table);
      } else if (!RunStatementStep(*this, step.operation.c_str())) {
        failed.push_back(step.table);
      }
    }
    // A series is deleted whole or not at all: a step that failed keeps everything.
    if (!failed.empty()) {
      std::string tables;
      text::JoinText(failed, ", ", tables);
      throw services::KvtError("1009", {tables});
    }
    const paradox::StagedCommit::Changes changes = staged.Pending();
    if (changes.written.empty() && changes.removed.empty() &&
        !CatalogueRow(Model.memKVTMain, selection_)) {
      throw services::KvtError("1011", {key.centre + "/" + key.series});
    }
    staged.Commit();
    deleted = true;
  });
  services::HideProgress();
  return deleted;
}

}  // namespace datamodule
