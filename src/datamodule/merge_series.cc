// Merging a product centre or one series from a source KVT database into a destination.
//
// The whole merge is one change of the destination: every table it writes, empties, creates or
// deletes goes to a staging copy of the destination directory and lands in one commit, so a
// failing step, a full disk or a crash leaves the destination exactly as it was. The source is
// only read, under a shared lock that keeps savers out while it is read; the new import order
// numbers of its catalogue rows live in a copy in memory that the catalogue step copies from.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "datamodule/internal.h"
#include "datamodule/staged_write.h"
#include "merge/merge.h"
#include "platform/paradox/commit.h"
#include "platform/paradox/lock.h"
#include "platform/sys/file_system.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/progress.h"
#include "services/runtime.h"
#include "storage/table_names.h"

namespace datamodule {

namespace {

constexpr char kUnit[] = "Data";
constexpr char kMergingFormat[] = "4003";
// The series' progress bar: ten steps of 14 fill it.
constexpr int kSeriesBarMaximum = 140;
constexpr int kSeriesBarStep = 14;
// The fields of a catalogue row that name a series' own tables, in the order they are merged.
constexpr std::array<const char*, 14> kSeriesTableFields = {
    "DBSEL",    "DBSELLANG", "DBPARTS", "DBPARTSX", "DBDOCS",   "DBDOCSX", "DBPRICE",
    "DBPRICEX", "DBCOMM",    "DBCOMMX", "DBNOTES",  "DBNOTESX", "DBINFO",  "DBINFOX"};
constexpr char kSelLangField[] = "DBSELLANG";
// Tables of every database that no schema kind stands for.
constexpr std::array<const char*, 3> kExtraTables = {"LangKVT", "LangKVTFiles", "LangKVTInfoExtra"};

// A table every series shares: whatever a catalogue row names, a merge never replaces, fills or
// deletes one of these for a series.
bool IsSharedTable(const std::string& bare) {
  const auto& steps = merge::SharedSteps();
  return storage::FindFixedTableTemplate(bare) != nullptr ||
         std::any_of(kExtraTables.begin(), kExtraTables.end(),
                     [&](const char* extra) { return text::SameText(extra, bare); }) ||
         std::any_of(steps.begin(), steps.end(), [&](const merge::SharedStep& step) {
           return text::SameText(step.table, bare);
         });
}

storage::TqfTable* AsQf(db::Table* table) {
  return dynamic_cast<storage::TqfTable*>(table);
}

std::string FieldText(const db::Dataset& dataset, const char* name) {
  const db::Field* field = dataset.FindField(name);
  return field == nullptr ? std::string() : text::Trim(field->AsString());
}

// The text-row key a translation belongs to: the key word and, where the table has them, the
// centre and series, upper case.
std::string TextKey(const db::Dataset& dataset) {
  return text::UpperCase(FieldText(dataset, "ProdCentr")) + '\x1f' +
         text::UpperCase(FieldText(dataset, "ProdSerie")) + '\x1f' +
         text::UpperCase(FieldText(dataset, "KeyWord"));
}

std::string BareOrEmpty(const std::string& recorded) {
  try {
    return BareTableName(recorded);
  } catch (const std::exception&) {
    return {};
  }
}

// A destination table of a step that failed: what it holds is thrown away with the staging copy,
// so nothing is written, and a second failure cannot hide the first.
void Abandon(db::Table& table) {
  try {
    table.CloseDiscardingChanges();
  } catch (...) {
  }
}

// Rows currently visible, counted before a change.
int Visible(db::Dataset& dataset) {
  return dataset.Active() ? dataset.RecordCount() : 0;
}

// The engine names a file at most when a table cannot be read; the report names the table.
template <class F>
bool NamingTable(const std::string& table, F&& body) {
  try {
    return body();
  } catch (const services::KvtError&) {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    if (table.empty() || text::UpperCase(what).find(text::UpperCase(table)) != std::string::npos) {
      throw;
    }
    throw services::KvtError::WithText(
        "1004", text::Format(services::GetMsgTxt("1004"), {table}) + " " + what);
  }
}

// What a dry run works on instead of the destination: a private copy of its table files,
// outside both databases, to which the connection points while the object lives. The plan is
// then made by the very steps of a real merge, staged commit included, while the destination is
// only read, so a dry run works where the destination cannot be written.
class PlanCopy {
 public:
  explicit PlanCopy(db::Database& database) : database_(database), savedParams_(database.Params()) {
    const std::filesystem::path from = database.Directory();
    database_.CloseDataSets();
    directory_ = sys::CreateTempDirectory("tavros-merge-plan-");
    try {
      // Every file of the copy belongs to one commit of the destination.
      paradox::DirectoryReadGuard guard(from);
      for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink() || !entry.is_regular_file() || paradox::IsEngineFile(name)) {
          continue;
        }
        std::filesystem::copy_file(entry.path(), directory_ + name);
      }
    } catch (...) {
      sys::RemoveDirectoryTree(directory_);
      throw;
    }
    bool set = false;
    for (std::string& param : database_.Params()) {
      if (text::SameText(param.substr(0, 5), "PATH=")) {
        param = "PATH=" + directory_;
        set = true;
      }
    }
    if (!set) database_.Params().push_back("PATH=" + directory_);
  }
  ~PlanCopy() {
    for (db::Table* table : std::vector<db::Table*>(database_.DataSets())) {
      try {
        table->CloseDiscardingChanges();
      } catch (...) {
        // The copy and all it holds are thrown away.
      }
    }
    database_.Params() = savedParams_;
    sys::RemoveDirectoryTree(directory_);
  }
  PlanCopy(const PlanCopy&) = delete;
  PlanCopy& operator=(const PlanCopy&) = delete;

 private:
  db::Database& database_;
  std::vector<std::string> savedParams_;
  std::string directory_;
};

// Whether a catalogue holds the centre (and series) exactly as given, and the other letter
// cases it holds them in ("hxa", "HXA/qz").
struct Holding {
  bool exact = false;
  std::set<std::string> otherCase;
};

Holding Held(db::Dataset& catalogue, const std::string& centre, const std::string& series) {
  Holding held;
  for (catalogue.First(); !catalogue.Eof(); catalogue.Next()) {
    const std::string rowCentre = FieldText(catalogue, "PROCENTR");
    const std::string rowSeries = FieldText(catalogue, "PUMPSERIE");
    if (!text::SameText(rowCentre, centre)) continue;
    if (!series.empty() && !text::SameText(rowSeries, series)) continue;
    if (rowCentre == centre && (series.empty() || rowSeries == series)) {
      held.exact = true;
    } else {
      held.otherCase.insert(series.empty() ? rowCentre : rowCentre + "/" + rowSeries);
    }
  }
  return held;
}

// The filters of the merge compare letters exactly: a centre or series that neither database
// holds as given would take nothing and still renumber, empty and update the destination's
// shared tables. One that a database holds in other letters would be merged beside them. Both
// are refused before anything is written, rather than guessing which spelling was meant.
void RefuseUnheld(db::Dataset& source, db::Dataset& destination, const std::string& centre,
                  const std::string& series, const std::string& sourceDir,
                  const std::string& destinationDir) {
  const Holding inSource = Held(source, centre, series);
  const Holding inDestination = Held(destination, centre, series);
  const std::string what = series.empty() ? "centre " + centre : "series " + centre + "/" + series;
  const auto spelt = [](const Holding& held) {
    std::string list;
    text::JoinText({held.otherCase.begin(), held.otherCase.end()}, ", ", list);
    return list;
  };
  if (!inSource.exact && !inDestination.exact) {
    std::string message = what + " is not in " + sourceDir + " or in " + destinationDir;
    for (const Holding* held : {&inSource, &inDestination}) {
      if (!held->otherCase.empty()) {
        message += " (" + std::string(held == &inSource ? sourceDir : destinationDir) + " holds " +
                   spelt(*held) + "; give it in the catalogue's letters)";
      }
    }
    throw services::KvtError::WithText("1011", message);
  }
  for (const Holding* held : {&inSource, &inDestination}) {
    if (held->otherCase.empty()) continue;
    throw services::KvtError::WithText("1011",
                                       what + " is also held as " + spelt(*held) + " in " +
                                           (held == &inSource ? sourceDir : destinationDir) +
                                           "; a merge would keep the two apart, so it is not made");
  }
}

}  // namespace

struct TfrmData::MergeRun {
  std::string centre;
  std::string series;
  std::string mainFilter;
  std::string languageFilter;
  std::string format;
  std::string current;     // the progress text of the step in progress
  std::string seriesText;  // the destination's series of the merge before it
  std::vector<std::string> stale;
  bool pack = true;
  merge::MergeReport report;
  merge::StepReport* step = nullptr;  // the entry the routines add their counts to
  // The source catalogue with its renumbered import order; the source is never written.
  db::MemTable sourceMain{"memKVTMainMergeSrc"};
  // Table names of destination series the merge does not take: a source row naming one of
  // them would overwrite another series' own table.
  std::set<std::string> foreignNames;

  merge::StepReport& Begin(std::string name, std::string table) {
    report.steps.push_back({std::move(name), std::move(table), "unchanged"});
    step = &report.steps.back();
    return *step;
  }
};

// ---- helpers of the routines -----------------------------------------------------------------

void TfrmData::memOnFilterRecordMergeSrcTblLang(db::Dataset& dataset, bool& accept) {
  if (mergeRun_ == nullptr) return;
  const db::Field* keyWord = dataset.FindField("KeyWord");
  if (keyWord == nullptr) return;
  accept = merge::KeyWordPasses(keyWord->AsString(), mergeRun_->centre, mergeRun_->seriesText);
}

bool TfrmData::BindMergeTables(storage::TqfTable* source, storage::TqfTable* destination,
                               const std::string& name, const std::string& filter) {
  if (source == nullptr || destination == nullptr) throw services::KvtError("2002");
  const auto bind = [&](storage::TqfTable& table, const char* database, bool readOnly) {
    table.Close();
    table.SetReadOnly(readOnly);
    table.SetExclusive(!readOnly);
    table.SetDatabaseName(database);
    table.SetTableName(name);
    table.SetFilter(filter);
    table.SetFiltered(!filter.empty());
    if (!table.Exists()) return true;
    table.Open();
    return table.Active();
  };
  if (!bind(*source, kDbMergeSrc, true)) return false;
  return bind(*destination, kDbMergeDst, false);
}

void TfrmData::DeleteMergeDstTable(const std::string& name) {
  if (text::Trim(name).empty()) return;
  const std::string bare = BareTableName(name);
  // A name recorded by a damaged or foreign catalogue must not take a table every series uses,
  // nor one of a series the merge keeps.
  const bool shared = IsSharedTable(bare);
  if (shared ||
      (mergeRun_ != nullptr && mergeRun_->foreignNames.count(text::UpperCase(bare)) != 0)) {
    const std::string where = mergeRun_ != nullptr && mergeRun_->step != nullptr
                                  ? " (" + mergeRun_->step->name + ")"
                                  : std::string();
    throw services::KvtError::WithText(
        "1003", text::Format(services::GetMsgTxt("1003"), {bare}) + " The destination's catalogue" +
                    where + " names " +
                    (shared ? "a table every series uses" : "a table of a series the merge keeps") +
                    "; it is not deleted.");
  }
  tblMergeDst.Close();
  tblMergeDst.SetDatabaseName(kDbMergeDst);
  tblMergeDst.SetTableName(bare);
  tblMergeDst.SetFilter("");
  tblMergeDst.SetFiltered(false);
  if (!tblMergeDst.Exists()) return;
  tblMergeDst.Close();
  tblMergeDst.DeleteTable();
  if (mergeRun_ != nullptr && mergeRun_->step != nullptr) mergeRun_->step->action = "deleted";
}

bool TfrmData::MergeTbl(storage::TqfTable* source, storage::TqfTable* destination,
                        storage::CopyMode mode, bool copy, const db::FilterRecordEvent& filterEvent,
                        db::Table* templ) {
  if (source == nullptr || destination == nullptr) throw services::KvtError("2002");
  services::WaitCursor wait;
  const std::string sourceFilter = source->Filter();
  const bool sourceFiltered = source->Filtered();
  const std::string destinationFilter = destination->Filter();
  const bool destinationFiltered = destination->Filtered();
  const db::FilterRecordEvent sourceEvent = source->OnFilterRecord.Get();
  // The catalogue is copied from its renumbered copy in memory.
  db::MemTable* memorySource =
      source == &tblKVTMainMergeSrc && mergeRun_ != nullptr && mergeRun_->sourceMain.Active()
          ? &mergeRun_->sourceMain
          : nullptr;
  const auto restore = [&] {
    source->SetFilter(sourceFilter);
    source->SetFiltered(sourceFiltered);
    source->OnFilterRecord = sourceEvent;
    destination->SetFilter(destinationFilter);
    destination->SetFiltered(destinationFiltered);
  };
  try {
    merge::StepReport* report = mergeRun_ != nullptr ? mergeRun_->step : nullptr;
    if (source->Exists()) {
      bool everyRow = false;
      if (destination->Exists()) {
        source->OnFilterRecord = filterEvent;
        source->SetFiltered(true);
        if (!destination->Active()) destination->Open();
      } else {
        if (!source->Active()) source->Open();
        if (!source->CopyStructureTo(destination) || !destination->Exists()) {
          throw services::KvtError("1005", {destination->TableName()});
        }
        if (report != nullptr) report->action = "created";
        source->SetFilter("");
        source->SetFiltered(false);
        everyRow = true;
        destination->Open();
      }
      if (copy) {
        int expected = 0;
        int copied = 0;
        if (memorySource != nullptr) {
          memorySource->SetFilter(everyRow ? std::string() : sourceFilter);
          memorySource->SetFiltered(!everyRow && !sourceFilter.empty());
          memorySource->Refresh();
          expected = memorySource->RecordCount();
          copied = destination->CopyRecordsFrom(memorySource, mode);
        } else {
          if (!source->Active()) source->Open();
          source->Refresh();
          expected = source->RecordCount();
          copied = expected == 0 ? 0 : source->CopyRecordsTo(destination, mode);
        }
        // A copy that stopped half-way must not become part of the destination.
        if (copied != expected) throw services::KvtError("1007", {destination->TableName()});
        if (report != nullptr) report->copied += copied;
      }
    } else {
      if (templ == nullptr) throw services::KvtError("1005", {source->TableName()});
      if (!destination->Exists()) {
        storage::TqfTable* structure = AsQf(templ);
        if (structure == nullptr || !structure->CopyStructureTo(destination) ||
            !destination->Exists()) {
          throw services::KvtError("1005", {destination->TableName()});
        }
        if (report != nullptr) report->action = "created";
        destination->Open();
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return true;
}

bool TfrmData::MergeSeriesTable(const std::string& nameField) {
  if (mergeRun_ == nullptr) throw services::KvtError("2002");
  MergeRun& run = *mergeRun_;
  db::MemTable& sourceMain = run.sourceMain;
  const std::string name = FieldText(sourceMain, nameField.c_str());
  const std::string key = FieldText(sourceMain, "PUMPSERIE") + " " + nameField;
  bool ok = false;
  try {
    if (name.empty()) {
      run.Begin(key, "");
      const bool found = tblKVTMainMergeDst.Active() &&
                         tblKVTMainMergeDst.Locate("PROCENTR;PUMPSERIE",
                                                   {db::Value(FieldText(sourceMain, "PROCENTR")),
                                                    db::Value(FieldText(sourceMain, "PUMPSERIE"))},
                                                   db::LocateOptions{true, false});
      if (found) {
        const std::string recorded = FieldText(tblKVTMainMergeDst, nameField.c_str());
        if (!recorded.empty()) {
          run.step->table = BareTableName(recorded);
          DeleteMergeDstTable(recorded);
        }
      }
      return true;
    }
    const std::string bare = BareTableName(name);
    if (IsSharedTable(bare) || run.foreignNames.count(text::UpperCase(bare)) != 0) {
      throw services::KvtError("1003", {bare});
    }
    merge::StepReport& step = run.Begin(key, bare);
    if (!BindMergeTables(&tblMergeSrc, &tblMergeDst, bare, run.mainFilter)) {
      CloseQuietly(tblMergeSrc);
      CloseQuietly(tblMergeDst);
      return false;
    }
    if (tblMergeDst.Exists()) {
      if (!tblMergeDst.Active()) tblMergeDst.Open();
      tblMergeDst.SetFiltered(false);
      step.removed = Visible(tblMergeDst);
      tblMergeDst.EmptyTable();
      tblMergeDst.SetFiltered(!run.mainFilter.empty());
      step.action = "replaced";
    }
    ok = MergeTbl(&tblMergeSrc, &tblMergeDst, storage::CopyMode::kAppend, true, {}, nullptr);
    if (ok && run.pack && tblMergeDst.Active()) storage::PackTable(&tblMergeDst, session_);
  } catch (...) {
    CloseQuietly(tblMergeSrc);
    Abandon(tblMergeDst);
    throw;
  }
  tblMergeSrc.Close();
  tblMergeDst.Close();
  return ok;
}

bool TfrmData::MergeSharedTable(storage::TqfTable* source, storage::TqfTable* destination,
                                db::Table* templ, bool alreadyBound, bool copy,
                                const std::vector<std::string>* stale, const std::string& filter,
                                const std::string& name) {
  if (source == nullptr || destination == nullptr || mergeRun_ == nullptr) {
    throw services::KvtError("2002");
  }
  MergeRun& run = *mergeRun_;
  merge::StepReport& step = run.Begin(name, name);
  bool ok = false;
  try {
    if (!alreadyBound && !BindMergeTables(source, destination, name, filter)) {
      CloseQuietly(*source);
      CloseQuietly(*destination);
      return false;
    }
    if (destination->Exists()) {
      if (!destination->Active()) destination->Open();
      step.removed = storage::DeleteRecords(destination, filter, false);
      step.action = "updated";
      if (filter.empty()) step.action = "emptied";
    }
    ok = MergeTbl(source, destination, storage::CopyMode::kAppend, copy, {}, templ);
    if (ok && stale != nullptr && destination->Active()) {
      for (const std::string& series : *stale) {
        step.staleRemoved +=
            storage::DeleteRecords(destination,
                                   text::Format("(PROCENTR='%s') AND (PUMPSERIE='%s')",
                                                {Quoted(run.centre), Quoted(series)}),
                                   false);
      }
    }
    if (ok && run.pack && destination->Active()) storage::PackTable(destination, session_);
  } catch (...) {
    CloseQuietly(*source);
    Abandon(*destination);
    throw;
  }
  source->Close();
  destination->Close();
  return ok;
}

bool TfrmData::MergeLangTable(db::Table* templ, bool keep, const std::vector<std::string>* stale,
                              const std::string& filter, const std::string& name) {
  if (mergeRun_ == nullptr) throw services::KvtError("2002");
  MergeRun& run = *mergeRun_;
  db::MemTable& old = Model.memMergeLang;
  merge::StepReport& step = run.Begin(name, name);
  bool ok = false;
  const auto closeAll = [&] {
    CloseQuietly(tblMergeSrc);
    Abandon(tblMergeDst);
    if (old.Active()) old.Close();
  };
  try {
    if (!BindMergeTables(&tblMergeSrc, &tblMergeDst, name, filter)) {
      closeAll();
      return false;
    }
    if (!tblMergeDst.Exists() || keep) {
      if (!LoadMem(&old, &tblMergeDst, {}, false, true, nullptr)) {
        throw services::KvtError("1004", {name});
      }
    } else {
      tblMergeDst.Open();
      tblMergeDst.SetFiltered(false);
      step.removed = Visible(tblMergeDst);
      tblMergeDst.EmptyTable();
      tblMergeDst.SetFiltered(!filter.empty());
      step.action = "emptied";
    }
    if (tblMergeSrc.Active()) tblMergeSrc.Refresh();
    if (tblMergeDst.Active()) {
      tblMergeDst.Refresh();
      if (keep) step.action = "updated";
    }
    ok = MergeTbl(
        &tblMergeSrc, &tblMergeDst, storage::CopyMode::kAppendUpdate, keep,
        [this](db::Dataset& dataset, bool& accept) {
          memOnFilterRecordMergeSrcTblLang(dataset, accept);
        },
        templ);
    if (ok && stale != nullptr && tblMergeDst.Active()) {
      for (const std::string& series : *stale) {
        step.staleRemoved +=
            storage::DeleteRecords(&tblMergeDst,
                                   text::Format("(ProdCentr='%s') AND (ProdSerie='%s')",
                                                {Quoted(run.centre), Quoted(series)}),
                                   false);
      }
    }
    if (ok && old.Active() && tblMergeDst.Active()) {
      // The old rows by their key: a translation only ever returns to the row of its own key
      // word (and centre and series), never to another row that happens to share its English
      // text.
      std::map<std::string, int> oldRows;
      for (old.First(); !old.Eof(); old.Next()) oldRows.emplace(TextKey(old), old.RecNo());
      std::vector<std::string> languages = LangArray();
      if (languages.empty()) {
        languages.assign(storage::kLanguageColumns.begin(), storage::kLanguageColumns.end());
      }
      const std::string updating = text::Format("%s (%s)", {run.current, "updating languages"});
      const int total = tblMergeDst.RecordCount();
      for (tblMergeDst.First(); !tblMergeDst.Eof() && !oldRows.empty(); tblMergeDst.Next()) {
        services::InitProgress("%s", {updating}, 0, total, tblMergeDst.RecNo());
        const auto found = oldRows.find(TextKey(tblMergeDst));
        if (found == oldRows.end()) continue;
        old.SetRecNo(found->second);
        if (!text::SameText(FieldText(old, "UK"), FieldText(tblMergeDst, "UK"))) continue;
        bool edited = false;
        for (const std::string& language : languages) {
          const db::Field* from = old.FindField(language);
          db::Field* to = tblMergeDst.FindField(language);
          if (from == nullptr || to == nullptr) continue;
          if (from->AsString().empty() || !to->AsString().empty()) continue;
          if (!edited) tblMergeDst.Edit();
          edited = true;
          to->SetValue(from->GetValue());
          ++step.restored;
        }
        if (edited) tblMergeDst.Post();
        ++step.kept;
        oldRows.erase(found);
      }
      // What remains are key words whose English text changed: their destination row goes,
      // translations and new text alike.
      const std::string deleting =
          text::Format("%s (%s)", {run.current, "deleting invalid records"});
      std::set<std::string> invalid;
      for (const auto& [key, row] : oldRows) invalid.insert(key);
      // The bar follows the walk over the table, which may end early but never runs past it.
      const int rows = tblMergeDst.RecordCount();
      int position = 0;
      for (tblMergeDst.First(); !tblMergeDst.Eof() && !invalid.empty();) {
        position = std::min(rows, position + 1);
        services::InitProgress("%s", {deleting}, 0, rows, position);
        const auto hit = invalid.find(TextKey(tblMergeDst));
        if (hit == invalid.end()) {
          tblMergeDst.Next();
          continue;
        }
        invalid.erase(hit);
        tblMergeDst.Delete();
        ++step.invalid;
      }
    }
    if (ok && run.pack && tblMergeDst.Active()) storage::PackTable(&tblMergeDst, session_);
  } catch (...) {
    closeAll();
    throw;
  }
  tblMergeSrc.Close();
  if (tblMergeDst.Active()) tblMergeDst.Close();
  if (old.Active()) old.Close();
  return ok;
}

void TfrmData::RenumberImportOrder(storage::TqfTable* source, storage::TqfTable* destination) {
  if (source == nullptr || destination == nullptr || mergeRun_ == nullptr) {
    throw services::KvtError("2002");
  }
  if (!source->Active() && !destination->Active()) throw services::KvtError("2002");
  for (storage::TqfTable* table : {source, destination}) {
    if (!table->Active()) throw services::KvtError("1005", {table->TableName()});
  }
  struct Saved {
    std::string filter;
    bool filtered;
  };
  const Saved savedSource{source->Filter(), source->Filtered()};
  const Saved savedDestination{destination->Filter(), destination->Filtered()};
  const auto rows = [](storage::TqfTable& table) {
    table.SetFiltered(false);
    table.Refresh();
    std::vector<merge::ImportRow> list;
    const db::Field& order = table.FieldByName("IMPORTORDER");
    const db::Field* isAcc = table.FindField("ISACC");
    for (table.First(); !table.Eof(); table.Next()) {
      merge::ImportRow row;
      row.isAcc = isAcc != nullptr && !isAcc->IsNull() && isAcc->AsBoolean();
      if (!order.IsNull()) row.value = order.AsInteger();
      list.push_back(row);
    }
    return list;
  };
  const auto restore = [&] {
    source->SetFilter(savedSource.filter);
    source->SetFiltered(savedSource.filtered);
    destination->SetFilter(savedDestination.filter);
    destination->SetFiltered(savedDestination.filtered);
    if (source->Active()) source->Refresh();
    if (destination->Active()) destination->Refresh();
  };
  try {
    const std::vector<merge::ImportRow> destinationRows = rows(*destination);
    const std::vector<merge::ImportRow> sourceRows = rows(*source);
    merge::Renumbering numbers;
    try {
      numbers = merge::RenumberImportOrders(destinationRows, sourceRows);
    } catch (const merge::RenumberOverflow& overflow) {
      throw services::KvtError("3019",
                               {overflow.source ? source->TableName() : destination->TableName()});
    }
    // Row by row in key order, as computed: every value is free when its row takes it.
    db::Field& destinationOrder = destination->FieldByName("IMPORTORDER");
    std::size_t index = 0;
    for (destination->First(); !destination->Eof(); destination->Next(), ++index) {
      const std::int64_t value = numbers.destination.at(index);
      if (destinationRows[index].value == value) continue;
      destination->Edit();
      destinationOrder.SetAsInteger(value);
      destination->Post();
      ++mergeRun_->report.renumbered;
    }
    db::MemTable& copy = mergeRun_->sourceMain;
    copy.Close();
    if (!source->CopyStructureTo(&copy)) throw services::KvtError("1004", {source->TableName()});
    copy.Open();
    if (source->CopyRecordsTo(&copy, storage::CopyMode::kAppend) != source->RecordCount()) {
      throw services::KvtError("1004", {source->TableName()});
    }
    db::Field& sourceOrder = copy.FieldByName("IMPORTORDER");
    index = 0;
    for (copy.First(); !copy.Eof(); copy.Next(), ++index) {
      copy.Edit();
      sourceOrder.SetAsInteger(numbers.source.at(index));
      copy.Post();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- the whole merge ---------------------------------------------------------------------------

bool TfrmData::MergeKVTMain(const std::string& format) {
  return MergeKVTMain(format, nullptr, false);
}

bool TfrmData::MergeKVTMain(const std::string& format, merge::MergeReport* report, bool dryRun) {
  services::WaitCursor wait;
  MergeRun run;
  bool ok = false;
  struct RunScope {
    TfrmData& data;
    ~RunScope() { data.mergeRun_ = nullptr; }
  } scope{*this};
  services::Guard(kUnit, "MergeKVTMain", [&] {
    if (!DatabaseMergeSrc.Connected() || !DatabaseMergeDst.Connected()) {
      throw services::KvtError("2002");
    }
    const std::string sourceDir = DatabaseMergeSrc.Directory();
    const std::string destinationDir = DatabaseMergeDst.Directory();
    std::error_code ec;
    if (SameDirectory(sourceDir, destinationDir) ||
        std::filesystem::equivalent(sourceDir, destinationDir, ec)) {
      throw services::KvtError::WithText(
          "2002", destinationDir +
                      ": the source and the destination of a merge are the same "
                      "directory");
    }
    run.centre = text::Trim(selection_.KVTCenter);
    run.series = text::Trim(selection_.KVTSeries);
    if (run.centre.empty()) throw services::KvtError("2017");
    run.mainFilter = merge::MainFilter(run.centre, run.series);
    run.languageFilter = merge::LanguageFilter(run.centre, run.series);
    run.format = format;
    run.report.centre = run.centre;
    run.report.series = run.series;
    services::Options* options = services::OptionsStore();
    run.pack = options == nullptr || options->GetPackTables();
    mergeRun_ = &run;

    // Savers of the source wait until the merge has read it; the destination is the merge's
    // alone until its commit. A dry run plans in a copy and leaves the destination to others.
    paradox::DirectoryLock sourceLock(sourceDir, paradox::DirectoryLockMode::Shared);
    std::optional<PlanCopy> plan;
    if (dryRun) plan.emplace(DatabaseMergeDst);
    StagedWrite staged(DatabaseMergeDst);

    run.current = text::Format(format, {"KVTMain"});
    services::InitProgress("%s", {run.current}, 0, 0, 0);
    NamingTable("KVTMain", [&] {
      return BindMergeTables(&tblKVTMainMergeSrc, &tblKVTMainMergeDst, "KVTMain", run.mainFilter);
    });
    const bool both = tblKVTMainMergeSrc.Active() && tblKVTMainMergeDst.Active();
    RenumberImportOrder(&tblKVTMainMergeSrc, &tblKVTMainMergeDst);
    if (!both) throw services::KvtError("2002");

    // The destination's series of the merge, those the source lacks, and the names of the tables
    // of every series the merge does not replace: its own tables must not overwrite them.
    std::vector<std::string> destinationSeries;
    for (tblKVTMainMergeDst.First(); !tblKVTMainMergeDst.Eof(); tblKVTMainMergeDst.Next()) {
      destinationSeries.push_back(text::UpperCase(FieldText(tblKVTMainMergeDst, "PUMPSERIE")));
    }
    run.seriesText = merge::SeriesText(destinationSeries);
    db::MemTable& sourceMain = run.sourceMain;
    sourceMain.SetFiltered(false);
    sourceMain.Refresh();
    tblKVTMainMergeDst.SetFiltered(false);
    tblKVTMainMergeDst.Refresh();
    RefuseUnheld(sourceMain, tblKVTMainMergeDst, run.centre, run.series, sourceDir, destinationDir);
    tblKVTMainMergeDst.SetFiltered(true);
    tblKVTMainMergeDst.Refresh();
    sourceMain.SetFilter(run.mainFilter);
    sourceMain.SetFiltered(true);
    sourceMain.Refresh();
    std::vector<std::string> sourceSeries;
    for (sourceMain.First(); !sourceMain.Eof(); sourceMain.Next()) {
      sourceSeries.push_back(text::UpperCase(FieldText(sourceMain, "PUMPSERIE")));
    }
    run.stale = merge::StaleSeries(destinationSeries, sourceSeries);
    run.report.stale = run.stale;
    run.report.merged = sourceSeries;
    const std::set<std::string> staleSet(run.stale.begin(), run.stale.end());
    const auto replaced = [&](db::Dataset& row) {
      const std::string series = text::UpperCase(FieldText(row, "PUMPSERIE"));
      return text::SameText(FieldText(row, "PROCENTR"), run.centre) &&
             (run.series.empty() || text::SameText(series, run.series)) &&
             staleSet.count(series) == 0;
    };
    tblKVTMainMergeDst.SetFiltered(false);
    tblKVTMainMergeDst.Refresh();
    for (tblKVTMainMergeDst.First(); !tblKVTMainMergeDst.Eof(); tblKVTMainMergeDst.Next()) {
      if (replaced(tblKVTMainMergeDst)) continue;
      for (const char* field : kSeriesTableFields) {
        const std::string bare = BareOrEmpty(FieldText(tblKVTMainMergeDst, field));
        if (!bare.empty()) run.foreignNames.insert(text::UpperCase(bare));
      }
    }
    tblKVTMainMergeDst.SetFiltered(true);
    tblKVTMainMergeDst.Refresh();

    bool stepsOk = true;
    for (sourceMain.First(); stepsOk && !sourceMain.Eof(); sourceMain.Next()) {
      const std::string code = FieldText(sourceMain, "PUMPSERIE");
      run.current = text::Format(format, {code});
      int position = 0;
      for (const char* field : kSeriesTableFields) {
        position = std::min(kSeriesBarMaximum, position + kSeriesBarStep);
        services::InitProgress("%s", {run.current}, 0, kSeriesBarMaximum, position);
        if (std::string_view(field) == kSelLangField) {
          const std::string name = FieldText(sourceMain, field);
          const std::string bare = name.empty() ? name : BareTableName(name);
          if (bare.empty()) throw services::KvtError("1005", {code + " " + field});
          // Its rows would be updated and its "invalid" rows deleted by the language update.
          if (IsSharedTable(bare) || run.foreignNames.count(text::UpperCase(bare)) != 0) {
            throw services::KvtError("1003", {bare});
          }
          stepsOk = NamingTable(bare, [&] {
            return MergeLangTable(nullptr, true, nullptr, run.languageFilter, bare);
          });
          run.report.steps.back().name = code + " " + field;
        } else {
          stepsOk = NamingTable(BareOrEmpty(FieldText(sourceMain, field)),
                                [&] { return MergeSeriesTable(field); });
        }
        if (!stepsOk) break;
      }
      services::HideProgress();
    }

    for (const merge::SharedStep& step : merge::SharedSteps()) {
      if (!stepsOk) break;
      run.current = text::Format(format, {step.table});
      services::InitProgress("%s", {run.current}, 0, 0, 0);
      const std::string filter = step.filter == merge::StepFilter::kMain       ? run.mainFilter
                                 : step.filter == merge::StepFilter::kLanguage ? run.languageFilter
                                                                               : std::string();
      const std::vector<std::string>* stale = step.staleField != nullptr ? &run.stale : nullptr;
      db::Table* templ = &Templates().Template(step.templ);
      CloseQuietly(*templ);
      stepsOk = NamingTable(step.table, [&] {
        if (step.routine == merge::Routine::kLanguage) {
          return MergeLangTable(templ, step.copy, stale, filter, step.table);
        }
        if (step.templ == storage::TableKind::kKVTMain) {
          return MergeSharedTable(&tblKVTMainMergeSrc, &tblKVTMainMergeDst, templ, true, step.copy,
                                  stale, filter, step.table);
        }
        return MergeSharedTable(&tblMergeSrc, &tblMergeDst, templ, false, step.copy, stale, filter,
                                step.table);
      });
    }
    if (!stepsOk) return;

    // Written to the staging copy; the destination itself changes only with the commit.
    DatabaseMergeDst.CloseDataSets();
    const paradox::StagedCommit::Changes changes = staged.Pending();
    run.report.filesWritten = changes.written;
    run.report.filesRemoved = changes.removed;
    run.report.bytesWritten = changes.bytesWritten;
    if (!dryRun) {
      try {
        staged.Commit();
      } catch (...) {
        if (!staged.Decided()) throw;
        // The journal is durable, so the merge happens in full: finish it now if the file
        // system lets us, else the next opening of the destination does.
        run.report.committed = true;
        staged.Commit();
      }
      run.report.committed = true;
    }
    ok = true;
  });
  if (report != nullptr) *report = run.report;
  for (storage::TqfTable* table :
       {&tblKVTMainMergeSrc, &tblKVTMainMergeDst, &tblMergeSrc, &tblMergeDst}) {
    CloseQuietly(*table);
    table->SetFilter("");
    table->SetFiltered(false);
    table->OnFilterRecord = nullptr;
    table->SetReadOnly(false);
    table->SetExclusive(false);
  }
  if (Model.memMergeLang.Active()) Model.memMergeLang.Close();
  services::HideProgress();
  return ok;
}

bool TfrmData::MergeKVTData() {
  return MergeKVTData(nullptr, false);
}

bool TfrmData::MergeKVTData(merge::MergeReport* report, bool dryRun) {
  bool ok = false;
  CloseSystem();
  if (InitSession(&DatabaseMergeSrc) && OpenMergeSrc(services::qfMergeFrom) &&
      OpenMergeDst(services::qfMergeTo)) {
    ok = MergeKVTMain(services::GetMsgTxt(kMergingFormat), report, dryRun);
  }
  CloseSession(&DatabaseMergeSrc);
  CloseMergeSrc();
  CloseMergeDst();
  return ok;
}

}  // namespace datamodule
