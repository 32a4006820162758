// Opening a KVT database on the series chosen in the open dialog and loading that series into the
// memory tables of the edit model.

#include <algorithm>
#include <map>
#include <utility>

#include "codes/sign_set.h"
#include "datamodule/data_module.h"
#include "datamodule/internal.h"
#include "model/keys.h"
#include "platform/paradox/lock.h"
#include "platform/sys/file_system.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/progress.h"
#include "services/runtime.h"

namespace datamodule {

namespace {

// The unit name that every Guard call in this file reports, together with its operation name.
constexpr char kUnit[] = "Data";
// Rows between two updates of the progress bar while a table is copied.
constexpr int kProgressStep = 256;

// Gives null when the table is not a TqfTable. LoadMem and InitTableHeaderDescription turn that
// null into KvtError 2002.
storage::TqfTable* AsQf(db::Table* table) {
  return dynamic_cast<storage::TqfTable*>(table);
}

// A series is read from the product database and the update database together; neither may
// change under the load, or it would see a save or a deletion half done.
std::vector<paradox::DirectoryLock> LockForReading(const std::vector<db::Database*>& databases) {
  // Locks are taken in the order the databases are listed. A database that is not connected, or
  // that reports no directory, is skipped. The callers keep the returned vector alive for the
  // whole load.
  std::vector<paradox::DirectoryLock> locks;
  for (db::Database* database : databases) {
    if (!database->Connected()) continue;
    const std::string directory = database->Directory();
    if (!directory.empty()) locks.emplace_back(directory, paradox::DirectoryLockMode::Shared);
  }
  return locks;
}

}  // namespace

// ---- opening -----------------------------------------------------------------------------------

bool TfrmData::OpenKVTProduct(services::TqfOpenMode mode) {
  // The function returns true only when the dialog was confirmed and its checks passed. A
  // cancelled dialog leaves confirmed false, so it returns false without raising an error, the
  // same as a failure.
  bool confirmed = false;
  const bool ok = services::Guard(kUnit, "OpenKVTProduct", false, [&] {
    services::Options* store = services::OptionsStore();
    if (store == nullptr) throw services::KvtError("2002");
    services::Options& options = *store;
    std::string dir;
    switch (mode) {
      case services::qfMergeFrom:
        dir = options.GetMergeSourceDir();
        break;
      case services::qfMergeTo:
        dir = options.GetMergeDestinationDir();
        break;
      default:
        dir = options.GetKVTDir();
        break;
    }
    // A remembered directory that is empty or gone falls back to the program directory, so the
    // dialog always starts somewhere that exists.
    if (dir.empty() || !sys::DirectoryExists(dir)) dir = options.GetProgramDir();
    // A merge destination keeps the series already selected. Every other mode starts from an empty
    // selection, so a cancelled dialog leaves no series chosen.
    if (mode != services::qfMergeTo) {
      selection_.KVTCenter.clear();
      selection_.KVTSeries.clear();
      selection_.KVTAccValidFor.clear();
      selection_.OpenedCenter.clear();
      selection_.CodePositions = 0;
    }
    services::OpenProductResult result;
    // Returning true here ends the guarded block without an error while confirmed is still false.
    if (!services::Dialogs().OpenProduct(mode, dir, result)) return true;
    // The chosen directory is stored for the mode that was used, so each mode reopens where it
    // last was.
    switch (mode) {
      case services::qfMergeFrom:
        options.SetMergeSourceDir(result.KVTDir);
        break;
      case services::qfMergeTo:
        options.SetMergeDestinationDir(result.KVTDir);
        break;
      default:
        options.SetKVTDir(result.KVTDir);
        break;
    }
    if (mode != services::qfMergeTo) {
      selection_.KVTCenter = result.KVTCenter;
      selection_.OpenedCenter = result.KVTCenter;
      selection_.KVTSeries = result.KVTSeries;
      selection_.KVTAccValidFor = result.KVTAccValidFor;
    }
    // A merge needs only a centre, while every other mode also needs a series code. Both checks
    // run after the directory and the selection have already been stored.
    const bool merge = mode == services::qfMergeFrom || mode == services::qfMergeTo;
    if (text::Trim(result.KVTCenter).empty()) throw services::KvtError("2017");
    if (!merge && text::Trim(result.KVTSeries).empty()) throw services::KvtError("2018");
    confirmed = true;
    return true;
  });
  return ok && confirmed;
}

// The member passed as load fills the memory tables once the connection is made. If the dialog,
// the path check, the connection or the load fails, KVT is closed again, so a failed open leaves
// nothing half connected.
bool TfrmData::OpenKVTConnection(services::TqfOpenMode mode,
                                 bool (TfrmData::*load)(services::TqfOpenMode)) {
  bool ok = false;
  services::Guard(kUnit, "OpenKVT", [&] {
    // KVT is closed both before and after the dialog. The connection is made only after ChkKVTPath
    // passes and GetKVTPath gives a path.
    CloseKVT();
    if (!OpenKVTProduct(mode)) return;
    CloseKVT();
    if (!ChkKVTPath()) return;
    const std::string path = GetKVTPath(true);
    if (path.empty() || !InitDataBase(&DatabaseKVT, path)) return;
    ok = (this->*load)(mode);
  });
  if (!ok) CloseKVT();
  return ok;
}

// Full open: every memory table of the series is loaded.
bool TfrmData::OpenKVT(services::TqfOpenMode mode) {
  return OpenKVTConnection(mode, &TfrmData::OpenKVTData);
}

// Open for deletion: only the main table is loaded, under a lock on the KVT database alone.
bool TfrmData::OpenKVTDelete(services::TqfOpenMode mode) {
  return OpenKVTConnection(mode, &TfrmData::OpenKVTDataDelete);
}

// A merge database: the dialog's directory, checked, connected.
bool TfrmData::OpenMergeConnection(services::TqfOpenMode mode, const char* operation,
                                   db::Database& database, bool& flag, bool (TfrmData::*close)(),
                                   bool (TfrmData::*check)(), std::string (TfrmData::*path)()) {
  // The close, check and path members are chosen by the caller, so OpenMergeSrc and OpenMergeDst
  // share this sequence. The flag is written only when the connection was attempted; on any
  // failure the close member runs.
  bool ok = false;
  services::Guard(kUnit, operation, [&] {
    (this->*close)();
    if (!OpenKVTProduct(mode) || !(this->*check)()) return;
    const std::string dir = (this->*path)();
    if (dir.empty()) return;
    ok = InitDataBase(&database, dir);
    flag = ok;
  });
  if (!ok) (this->*close)();
  return ok;
}

bool TfrmData::OpenMergeSrc(services::TqfOpenMode mode) {
  return OpenMergeConnection(mode, "OpenMergeSrc", DatabaseMergeSrc, opened_.MergeSrc,
                             &TfrmData::CloseMergeSrc, &TfrmData::ChkMergeSrcPath,
                             &TfrmData::GetMergeSrcPath);
}

bool TfrmData::OpenMergeDst(services::TqfOpenMode mode) {
  return OpenMergeConnection(mode, "OpenMergeDst", DatabaseMergeDst, opened_.MergeDst,
                             &TfrmData::CloseMergeDst, &TfrmData::ChkMergeDstPath,
                             &TfrmData::GetMergeDstPath);
}

// The centre and code are trimmed and upper-cased, then written back to the selection, so " ab"
// becomes "AB". Checks run in this order: the key format, each letter being a code sign, the main
// table being loaded, and then, row by row, a duplicate code. A duplicate is therefore reported
// before an unknown centre.
void TfrmData::ChkNewSeries() {
  selection_.KVTCenter = text::UpperCase(text::Trim(selection_.KVTCenter));
  selection_.OpenedCenter = selection_.KVTCenter;
  selection_.KVTSeries = text::UpperCase(text::Trim(selection_.KVTSeries));
  const std::string& centre = selection_.KVTCenter;
  const std::string& series = selection_.KVTSeries;
  CheckSeriesKey(centre, series);
  // The two letters of the code are the code signs of the first two positions.
  for (char c : series) {
    if (!codes::IsSign(c)) throw services::KvtError("1014", {std::string(1, c), series});
  }
  db::MemTable& main = Model.memKVTMain;
  if (!main.Active()) throw services::KvtError("2002");
  const db::Field& centreField = main.FieldByName("PROCENTR");
  const db::Field& seriesField = main.FieldByName("PUMPSERIE");
  services::Options* options = services::OptionsStore();
  std::vector<std::string> centres;
  if (options != nullptr) text::SplitText(options->GetSuppliersInc(), ";", centres);
  // A centre counts as known if it is in the semicolon-separated supplier list of the options, or
  // if some row of the main table already uses it.
  bool knownCentre = std::any_of(centres.begin(), centres.end(), [&](const std::string& known) {
    return text::SameText(text::Trim(known), centre);
  });
  // Centres are compared untrimmed, but series codes are compared after trimming.
  for (int row = 0; row < main.RecordCount(); ++row) {
    knownCentre = knownCentre || text::SameText(main.ValueAt(row, centreField).AsString(), centre);
    // The code is unique in the whole database, not only within its centre.
    if (text::SameText(text::Trim(main.ValueAt(row, seriesField).AsString()), series)) {
      throw services::KvtError("3009", {series});
    }
  }
  if (!knownCentre) throw services::KvtError("3002");
}

// ---- loading -----------------------------------------------------------------------------------

bool TfrmData::OpenKVTData(services::TqfOpenMode mode) {
  // The update database is locked together with KVT, and the locks are held until every loader has
  // run. The && chain stops at the first loader that returns false. LoadMemMain comes first
  // because it sets the selection flags and CodePositions that the later steps use.
  services::WaitCursor wait;
  const std::string format = services::GetMsgTxt("4001");
  bool ok = false;
  services::Guard(kUnit, "", [&] {
    const auto locks = LockForReading({&DatabaseKVT, &DatabaseUpdate});
    services::InitProgress(format, {selection_.KVTSeries}, 0, 0, 0);
    Model.CodeState.ClearPositionKindCache();
    Model.Cursor = {};
    Model.StructureChanged = false;
    ok = LoadMemMain(mode, format);
    if (ok) {
      // The supplier query is reopened only after the main table has loaded.
      if (qryKVTMainSupplier.Active()) qryKVTMainSupplier.Close();
      qryKVTMainSupplier.SetDatabaseName(kDbKVT);
      qryKVTMainSupplier.Open();
    }
    ok = ok && LoadMemHeader(mode, format) && LoadMemHeaderDescription(format) &&
         LoadMemSelection(format) && LoadMemProdInfo(format) && LoadMemPart(format) &&
         LoadMemDocument(format) && LoadMemPrice(format) && LoadMemRounding() &&
         LoadMemComment(format) && LoadMemNote(format) && LoadMemInfo(format) &&
         LoadMemProducts(format) && Model.SetDependensiesCategory() &&
         Model.SetDependensiesAccessory(selection_.IsPumpDependent, selection_.IsAccDependent);
    if (ok) ok = SetSuppliers() && SetLanguages();
    // The dependency flags are copied even when a loader returned false. They are skipped only if
    // something threw.
    ProductSelection.IsPumpDependent = selection_.IsPumpDependent;
    ProductSelection.IsAccDependent = selection_.IsAccDependent;
  });
  // Progress is hidden and opened_.KVT is set on every path, including a failure.
  services::HideProgress();
  opened_.KVT = ok;
  return ok;
}

// Only the main table is loaded here, which is the part the deletion path reads through this open.
bool TfrmData::OpenKVTDataDelete(services::TqfOpenMode mode) {
  services::WaitCursor wait;
  bool ok = false;
  services::Guard(kUnit, "", [&] {
    const auto locks = LockForReading({&DatabaseKVT});
    ok = LoadMemMain(mode, services::GetMsgTxt("4001"));
  });
  services::HideProgress();
  opened_.KVT = ok;
  return ok;
}

// With rebuild, the memory table is closed and takes its structure from the source. Without
// rebuild, the rows are appended to what it already holds. A missing source with rebuild gets the
// template's structure and stays empty. With no template, that raises 1006 if the table is
// required. The copied count must match the source's count, otherwise 1007 is raised.
bool TfrmData::LoadMem(db::MemTable* memory, db::Table* table,
                       const std::vector<std::string>& mappings, bool required, bool rebuild,
                       db::Table* templ) {
  services::WaitCursor wait;
  return services::Guard(kUnit, "LoadMem", [&] {
    if (memory == nullptr || table == nullptr) throw services::KvtError("2002");
    if (rebuild) memory->Close();
    if (table->Exists()) {
      storage::TqfTable* source = AsQf(table);
      if (source == nullptr) throw services::KvtError("2002");
      table->Open();
      if (rebuild && !source->CopyStructureTo(memory)) throw services::KvtError("2002");
      memory->Open();
      const int expected = table->RecordCount();
      int scrolled = 0;
      // The label is read once, before the copy, for use by the scroll hook.
      const std::string text = progressText_;
      const db::DatasetEvent previousScroll = table->AfterScroll;
      // The progress bar moves every kProgressStep rows. For 1000 rows it updates at 256, 512 and
      // 768.
      table->AfterScroll = [&](db::Dataset&) {
        ++scrolled;
        if (scrolled % kProgressStep == 0) {
          services::InitProgress("%s", {text}, 0, expected, scrolled);
        }
      };
      int copied = 0;
      try {
        copied = source->CopyRecordsTo(memory, storage::CopyMode::kAppend, {}, mappings);
      } catch (...) {
        // The caller's AfterScroll handler is restored whether the copy succeeds or throws,
        // because the hook refers to locals of this call.
        table->AfterScroll = previousScroll;
        throw;
      }
      table->AfterScroll = previousScroll;
      if (copied != expected) throw services::KvtError("1007", {memory->Name()});
    } else if (rebuild) {
      storage::TqfTable* structure = AsQf(templ);
      if (structure != nullptr) {
        if (!structure->CopyStructureTo(memory)) throw services::KvtError("2002");
        memory->Open();
      } else if (required) {
        throw services::KvtError("1006", {memory->Name()});
      }
    }
    // A required table must be open by now. This also catches a missing source loaded without
    // rebuild into a closed memory table.
    if (required && !memory->Active()) throw services::KvtError("1004", {memory->Name()});
    if (memory->Active()) {
      memory->Refresh();
      memory->First();
    }
  });
}

// The table is closed first, so the name, database and filter change while it is inactive. An
// empty filter turns filtering off instead of applying an empty expression.
void TfrmData::BindForLoad(storage::TqfTable& table, const std::string& filter) {
  table.Close();
  table.SetTableName(GetTableName(&table, true));
  const std::string database = GetDataBaseName(&table, false);
  if (database.empty()) throw services::KvtError("2002");
  table.SetDatabaseName(database);
  table.SetFilter(filter);
  table.SetFiltered(!filter.empty());
}

// The filter is cleared after closing, so the next user of the table does not see this series'
// selection.
void TfrmData::ReleaseAfterLoad(storage::TqfTable& table) {
  CloseQuietly(table);
  table.SetFiltered(false);
  table.SetFilter("");
}

// One table copied into the memory table, with the hook that completes its rows.
struct TfrmData::LoadPart {
  // The table whose rows are copied. When it does not exist, templateKind picks the template that
  // gives the memory table its structure.
  storage::TqfTable* table;
  storage::TableKind templateKind;
  // The hook runs as the memory table's BeforePost for each row copied from this part. It gets the
  // language table and language list through LoadTexts.
  std::function<void(db::Dataset&, const model::EditModel::LoadTexts&)> hook;
};

// filter applies to every part, and languageFilter applies to the language table. With no language
// table, the hooks get LoadTexts without one.
struct TfrmData::LoadSpec {
  const char* operation;
  std::string label;
  std::string format;
  db::MemTable* memory;
  std::vector<LoadPart> parts;
  std::string filter;
  storage::TqfTable* language = nullptr;
  std::string languageFilter;
};

// The first part rebuilds the memory table and later parts append to it, stopping at the first
// part that fails. On any failure the memory table is closed, so no partial series stays loaded.
// Every table that was bound is released, and every part's template is closed, whatever the
// outcome.
bool TfrmData::LoadSeriesTable(const LoadSpec& spec) {
  db::MemTable& memory = *spec.memory;
  bool loaded = false;
  std::vector<storage::TqfTable*> bound;
  const bool ok = services::Guard(kUnit, spec.operation, [&] {
    progressText_ = text::Format(spec.format, {spec.label});
    services::InitProgress("%s", {progressText_}, 0, 0, 0);
    // Controls and common events are switched off during the copy, so each copied row does not
    // trigger the model's editing reactions.
    memory.DisableControls();
    memory.Close();
    Model.MemCommonEventsDisable(memory);
    memory.SetSortedField("");
    // A table the series row names but that cannot be found would load as empty, and the
    // next save would write it empty: the series is not loaded at all instead.
    const auto requireRecorded = [this](storage::TqfTable& table) {
      const storage::TableTemplate* definition = TableDefinition(&table);
      if (definition != nullptr && definition->PerSeries() && !table.TableName().empty() &&
          !table.Exists()) {
        throw services::KvtError("1005", {(table.Directory() / table.TableName()).string()});
      }
    };
    for (const LoadPart& part : spec.parts) {
      BindForLoad(*part.table, spec.filter);
      bound.push_back(part.table);
      requireRecorded(*part.table);
    }
    // The language table is given to the hooks even when it does not exist and stays closed.
    model::EditModel::LoadTexts texts{nullptr, &langArray_};
    if (spec.language != nullptr) {
      BindForLoad(*spec.language, spec.languageFilter);
      bound.push_back(spec.language);
      requireRecorded(*spec.language);
      if (spec.language->Exists()) spec.language->Open();
      texts.table = spec.language;
    }
    // LoadCounter is reset before the first row is copied.
    Model.LoadCounter = 0;
    loaded = true;
    for (std::size_t i = 0; i < spec.parts.size() && loaded; ++i) {
      const LoadPart& part = spec.parts[i];
      // The hook is replaced for each part. Rows from the X tables of the item kinds therefore
      // reach the hook made for their own part.
      memory.BeforePost = [&part, &texts](db::Dataset& row) { part.hook(row, texts); };
      loaded =
          LoadMem(&memory, part.table, {}, true, i == 0, &Templates().Template(part.templateKind));
    }
    // BeforePost is cleared here and again after the guard, so a throw cannot leave a load hook on
    // the memory table.
    memory.BeforePost = nullptr;
    if (loaded) {
      // Rows are shown sorted by _Order, and common events come back only after a complete load.
      memory.SetSortedField("_Order");
      memory.Refresh();
      memory.First();
      Model.MemCommonEventsEnable(memory);
    }
  });
  memory.BeforePost = nullptr;
  if (!(ok && loaded)) memory.Close();
  for (storage::TqfTable* table : bound) ReleaseAfterLoad(*table);
  for (const LoadPart& part : spec.parts) CloseQuietly(Templates().Template(part.templateKind));
  memory.EnableControls();
  return ok && loaded;
}

// The series table is emptied and opened before the main table is read. The main table is loaded
// without a filter, so it holds the rows of every series. After that, the selected series must be
// found in it.
bool TfrmData::LoadMemMain(services::TqfOpenMode mode, const std::string& format) {
  const bool ok = services::Guard(kUnit, "LoadMemMain", [&] {
    Model.memKVTSeries.Close();
    Model.MemCommonEventsDisable(Model.memKVTSeries);
    Model.memKVTSeries.SetSortedField("");
    Model.memKVTSeries.Open();
  });
  if (!ok) return false;
  const auto hook = [this](db::Dataset& row, const model::EditModel::LoadTexts& texts) {
    Model.memLoadBeforePostKVTMain(row, texts);
  };
  bool loaded = LoadSeriesTable({"LoadMemMain",
                                 "Main",
                                 format,
                                 &Model.memKVTMain,
                                 {{&tblKVTMain, storage::TableKind::kKVTMain, hook}},
                                 "",
                                 &tblLangKVTMain,
                                 ""});
  loaded =
      loaded && services::Guard(kUnit, "LoadMemMain", [&] {
        db::MemTable& main = Model.memKVTMain;
        // A new series is checked against the loaded rows first, then given its own main record.
        if (mode == services::qfNew) {
          ChkNewSeries();
          if (!Model.InitMemKVTMainRecord(main)) throw services::KvtError("2002");
        }
        main.SetSortedField("_Order");
        // A series is its centre and its code together: the same code under another
        // centre is not this series.
        if (!main.Locate("PROCENTR;PUMPSERIE",
                         {db::Value(selection_.KVTCenter), db::Value(selection_.KVTSeries)},
                         db::LocateOptions{true, false})) {
          // Deleting may still have to finish the leftovers of a series whose catalogue
          // row is gone already.
          if (mode == services::qfDelete) return;
          throw services::KvtError("1011", {selection_.KVTCenter + "/" + selection_.KVTSeries});
        }
        // These flags and CodePositions come from the located row. The later loaders and
        // OpenKVTData use them.
        selection_.IsAcc = main.FieldByName("ISACC").AsBoolean();
        selection_.IsPumpDependent = main.FieldByName("ISPUMPDEPENDENT").AsBoolean();
        selection_.IsAccDependent = main.FieldByName("ISACCDEPENDENT").AsBoolean();
        selection_.CodePositions = static_cast<int>(main.FieldByName("SELECTION1").AsInteger() +
                                                    main.FieldByName("SELECTION2").AsInteger());
        // A row that counts no code positions is taken as two. SELECTION1 is written as 2, so 0 +
        // 0 becomes 2 in both the selection and the table. Common events stay off while that
        // correction is posted and come back only if they were on before.
        if (selection_.CodePositions < 1) {
          selection_.CodePositions = 2;
          const bool hadEvents = static_cast<bool>(main.BeforePost);
          Model.MemCommonEventsDisable(main);
          main.Edit();
          main.FieldByName("SELECTION1").SetValue(2);
          main.Post();
          if (hadEvents) Model.MemCommonEventsEnable(main);
        }
        // For an accessory, the comma-separated series it is valid for are checked against every
        // main row. Each code not found, such as CD in "AB, CD" when only AB exists, gets a series
        // record under the current centre.
        if (selection_.IsAcc && !selection_.KVTAccValidFor.empty()) {
          std::vector<std::string> codes;
          text::SplitText(selection_.KVTAccValidFor, ",", codes);
          for (const std::string& raw : codes) {
            const std::string code = text::Trim(raw);
            if (code.empty()) continue;
            const db::Field& seriesField = main.FieldByName("PUMPSERIE");
            bool known = false;
            for (int row = 0; row < main.RecordCount() && !known; ++row) {
              known = text::SameText(main.ValueAt(row, seriesField).AsString(), code);
            }
            if (known) continue;
            Model.InitMemKVTSeriesRecord(Model.memKVTSeries, "", true, false, code,
                                         selection_.KVTCenter);
          }
        }
        Model.memKVTSeries.SetSortedField("_Order");
        Model.MemCommonEventsEnable(Model.memKVTSeries);
      });
  // On failure both tables are closed, so the edit model holds neither half of the series.
  if (!loaded) {
    Model.memKVTMain.Close();
    Model.memKVTSeries.Close();
  }
  return loaded;
}

bool TfrmData::LoadMemHeader(services::TqfOpenMode mode, const std::string& format) {
  // Quotes are doubled before the values go into the filter literals.
  const std::string centre = Quoted(selection_.KVTCenter);
  const std::string series = Quoted(selection_.KVTSeries);
  const auto hook = [this](db::Dataset& row, const model::EditModel::LoadTexts& texts) {
    Model.memLoadBeforePostKVTHeader(row, texts);
  };
  bool loaded = LoadSeriesTable({"LoadMemHeader",
                                 "Header",
                                 format,
                                 &Model.memKVTHeader,
                                 {{&tblKVTHeader, storage::TableKind::kKVTHeader, hook}},
                                 text::Format(kHeaderFilter, {centre, series}),
                                 &tblLangKVTHeader,
                                 text::Format(kLangHeaderFilter, {centre, series})});
  // A new series starts with header rows for code positions 1 and 2. This matches the default of
  // two positions set when the main row lacks them.
  if (loaded && mode == services::qfNew) {
    loaded = Model.InitMemKVTHeaderRecord(Model.memKVTHeader, selection_.KVTCenter, 1,
                                          selection_.KVTSeries) &&
             Model.InitMemKVTHeaderRecord(Model.memKVTHeader, selection_.KVTCenter, 2,
                                          selection_.KVTSeries);
  }
  return loaded;
}

bool TfrmData::LoadMemHeaderDescription(const std::string& format) {
  // The description tables are built first if either is missing. Without force, existing ones are
  // kept as they are.
  if (!InitTableHeaderDescription(kDbKVT, false)) return false;
  const std::string centre = Quoted(selection_.KVTCenter);
  const std::string series = Quoted(selection_.KVTSeries);
  const auto hook = [this](db::Dataset& row, const model::EditModel::LoadTexts& texts) {
    Model.memLoadBeforePostKVTHeaderDescription(row, texts);
  };
  return LoadSeriesTable(
      {"LoadMemHeaderDescription",
       "Header description",
       format,
       &Model.memKVTHeaderDescription,
       {{&tblKVTHeaderDescription, storage::TableKind::kKVTHeaderDescription, hook}},
       text::Format(kHeaderFilter, {centre, series}),
       &tblLangKVTHeaderDescription,
       text::Format(kLangHeaderFilter, {centre, series})});
}

// No filter is set, so every row of the selection table and its language table is loaded.
bool TfrmData::LoadMemSelection(const std::string& format) {
  const auto hook = [this](db::Dataset& row, const model::EditModel::LoadTexts& texts) {
    Model.memLoadBeforePostKVTSelection(row, texts);
  };
  return LoadSeriesTable({"LoadMemSelection",
                          "Selection",
                          format,
                          &Model.memKVTSelection,
                          {{&tblKVTSelection, storage::TableKind::kKVTSelection, hook}},
                          "",
                          &tblLangKVTSelection,
                          ""});
}

bool TfrmData::LoadMemProdInfo(const std::string& format) {
  const std::string centre = Quoted(selection_.KVTCenter);
  const std::string series = Quoted(selection_.KVTSeries);
  const auto hook = [this](db::Dataset& row, const model::EditModel::LoadTexts& texts) {
    Model.memLoadBeforePostKVTProdInfo(row, texts);
  };
  return LoadSeriesTable({"LoadMemProdInfo",
                          "Product info",
                          format,
                          &Model.memKVTProdInfo,
                          {{&tblKVTProdInfo, storage::TableKind::kKVTProdInfo, hook}},
                          text::Format(kHeaderFilter, {centre, series}),
                          &tblLangKVTProdInfo,
                          text::Format(kLangHeaderFilter, {centre, series})});
}

// kKinds is indexed by category - 1, so category must be 1 to 6, in the order the LoadMemPart to
// LoadMemInfo wrappers pass. The plain table and its X table are merged into one memory table.
bool TfrmData::LoadMemItems(int category, const std::string& format) {
  struct ItemKind {
    const char* operation;
    const char* label;
    storage::TableKind plain;
    storage::TableKind x;
    storage::TableKind language;
  };
  using K = storage::TableKind;
  static constexpr std::array<ItemKind, 6> kKinds = {{
      {"LoadMemPart", "Part", K::kKVTPart, K::kKVTPartX, K::kLangKVTPart},
      {"LoadMemDocument", "Document", K::kKVTDoc, K::kKVTDocX, K::kLangKVTDoc},
      {"LoadMemPrice", "Price", K::kKVTPrice, K::kKVTPriceX, K::kLangKVTPrice},
      {"LoadMemComment", "Comment", K::kKVTComment, K::kKVTCommentX, K::kLangKVTComment},
      {"LoadMemNote", "Note", K::kKVTNote, K::kKVTNoteX, K::kLangKVTNote},
      {"LoadMemInfo", "Info", K::kKVTInfo, K::kKVTInfoX, K::kLangKVTInfo},
  }};
  const ItemKind& kind = kKinds[static_cast<std::size_t>(category - 1)];
  db::MemTable& memory = *Model.ItemTable(category);
  // The flag passed to the model hook tells which table a row came from: true for rows of the X
  // table, false for rows of the plain table.
  const auto hook = [this, category](bool x900) {
    return [this, category, x900](db::Dataset& row, const model::EditModel::LoadTexts& texts) {
      Model.memLoadBeforePostKVTItem(category, x900, row, texts);
    };
  };
  // The X table's rows are the same kind of rows; the label says which table is being read.
  LoadSpec spec{
      kind.operation,
      kind.label,
      format,
      &memory,
      {{&Table(kind.plain), kind.plain, hook(false)}, {&Table(kind.x), kind.x, hook(true)}},
      "",
      &Table(kind.language),
      ""};
  if (!LoadSeriesTable(spec)) return false;
  // After the load, SORTORDER is no longer required in the merged table, when the table has that
  // field.
  if (db::Field* sortOrder = memory.FindField("SORTORDER")) sortOrder->SetRequired(false);
  return true;
}

bool TfrmData::LoadMemPart(const std::string& format) {
  return LoadMemItems(storage::kCategoryPart, format);
}
bool TfrmData::LoadMemDocument(const std::string& format) {
  return LoadMemItems(storage::kCategoryDocument, format);
}
bool TfrmData::LoadMemPrice(const std::string& format) {
  return LoadMemItems(storage::kCategoryPrice, format);
}
bool TfrmData::LoadMemComment(const std::string& format) {
  return LoadMemItems(storage::kCategoryComment, format);
}
bool TfrmData::LoadMemNote(const std::string& format) {
  return LoadMemItems(storage::kCategoryNote, format);
}
bool TfrmData::LoadMemInfo(const std::string& format) {
  return LoadMemItems(storage::kCategoryInfo, format);
}

// Rounding has no language table and no per-row hook, so it is loaded directly. The template is
// closed beforehand so LoadMem can copy its structure. After a successful copy, RoundingList is
// rebuilt from the rows.
bool TfrmData::LoadMemRounding() {
  services::WaitCursor wait;
  db::MemTable& memory = Model.memKVTRounding;
  db::Table& templ = Templates().Template(storage::TableKind::kKVTRounding);
  bool loaded = false;
  const bool ok = services::Guard(kUnit, "LoadMemRounding", [&] {
    memory.DisableControls();
    memory.Close();
    Model.MemCommonEventsDisable(memory);
    memory.Open();
    memory.SetSortedField("");
    BindForLoad(tblKVTRounding, "");
    CloseQuietly(templ);
    // rebuild is true, so LoadMem closes the memory table opened above and takes its structure
    // again.
    loaded = LoadMem(&memory, &tblKVTRounding, {}, true, true, &templ);
    if (loaded) loaded = BuildRoundingList(&memory, &RoundingList);
  });
  if (ok && loaded) {
    memory.SetSortedField("_Order");
    memory.Refresh();
    memory.First();
    Model.MemCommonEventsEnable(memory);
  } else {
    memory.Close();
  }
  memory.EnableControls();
  ReleaseAfterLoad(tblKVTRounding);
  CloseQuietly(templ);
  return ok && loaded;
}

// Products has no language table; the filter selects the supplier and series columns. After
// loading, the order by _Order that LoadSeriesTable set is replaced by the product code.
bool TfrmData::LoadMemProducts(const std::string& format) {
  db::MemTable& memory = Model.memKVTProducts;
  const auto hook = [this](db::Dataset& row, const model::EditModel::LoadTexts&) {
    Model.memLoadBeforePostKVTProducts(row);
  };
  LoadSpec spec{
      "LoadMemProducts",
      "Products",
      format,
      &memory,
      {{&tblKVTProducts, storage::TableKind::kKVTProducts, hook}},
      text::Format(kProductsFilter, {Quoted(selection_.KVTCenter), Quoted(selection_.KVTSeries)})};
  if (!LoadSeriesTable(spec)) return false;
  return services::Guard(kUnit, "LoadMemProducts", [&] {
    memory.SetSortedField("Code");
    memory.First();
  });
}

// ---- position descriptions of older databases ------------------------------------------------

bool TfrmData::InitTableHeaderDescription(const std::string& databaseName, bool force) {
  // Rebuilds both description tables for every series in KVTMain from the KVTHeader rows joined
  // with their texts. All existing description rows are replaced. The three tables involved are
  // opened exclusively, and each one's name, database, filter, open state and position are
  // restored afterwards, even when the rebuild fails.
  services::WaitCursor wait;
  struct Saved {
    storage::TqfTable* table;
    bool active;
    db::Bookmark position;
    bool exclusive;
    std::string tableName;
    std::string databaseName;
    std::string filter;
    bool filtered;
  };
  std::vector<Saved> saved;
  for (storage::TqfTable* table :
       {&tblKVTHeaderDescription, &tblLangKVTHeaderDescription, &tblKVTMain}) {
    saved.push_back({table, table->Active(),
                     table->Active() ? table->GetBookmark() : db::kNoBookmark, table->Exclusive(),
                     table->TableName(), table->DatabaseName(), table->Filter(),
                     table->Filtered()});
  }
  storage::TqfTable& description = tblKVTHeaderDescription;
  storage::TqfTable& language = tblLangKVTHeaderDescription;
  storage::TqfTable& main = tblKVTMain;
  const bool ok = services::Guard(kUnit, "InitTableHeaderDescription", [&] {
    progressText_ = services::GetMsgTxt("4009") + ": KVTHeader to KVTHeaderDescription";
    services::InitProgress("%s", {progressText_}, 0, 0, 0);
    const std::vector<std::string>& languages = langArray_;
    // The language codes in langArray_ are also column names of LangKVTHeader. They are joined
    // into the select list.
    std::string columns;
    text::JoinText(languages, ", ", columns);
    for (storage::TqfTable* table : {&description, &language, &main}) {
      table->Close();
      table->SetExclusive(true);
      table->SetDatabaseName(databaseName);
      table->SetTableName(GetTableName(table, false));
      table->SetFilter("");
      table->SetFiltered(false);
    }
    // Without force, nothing is rebuilt while both tables exist. A missing table is created from
    // its template.
    if (description.Exists() && language.Exists() && !force) return;
    using K = storage::TableKind;
    for (auto [table, kind] : {std::pair{&description, K::kKVTHeaderDescription},
                               std::pair{&language, K::kLangKVTHeaderDescription}}) {
      if (table->Exists()) continue;
      storage::TqfTable* templ = AsQf(&Templates().Template(kind));
      if (templ == nullptr || !templ->CopyStructureTo(table)) throw services::KvtError("2002");
    }
    if (!description.Exists() || !language.Exists()) throw services::KvtError("2002");
    description.Open();
    language.Open();
    // Both tables are emptied. They are then refilled from scratch, one row per code position of
    // each series.
    description.EmptyTable();
    language.EmptyTable();

    // One join for all series, grouped by series key afterwards: the same rows, in the same
    // order, as one query per series would give.
    db::Query query("qryHeaderDescription", session_);
    query.SetDatabaseName(databaseName);
    query.SetSQL(text::Format(
        "SELECT PROCENTR, PUMPSERIE, CODEPOS, SECTHEADER, SINGLESEL, %s FROM KVTHeader INNER "
        "JOIN LangKVTHeader ON (PROCENTR=ProdCentr) AND (PUMPSERIE=ProdSerie) AND "
        "(SECTHEADER=KeyWord) ORDER BY SECTHEADER",
        {columns}));
    struct HeaderText {
      int position;
      std::string singleSel;
      std::vector<std::string> texts;  // by language
    };
    // Within each series, rows keep the query's keyword order, so front() is the header with the
    // smallest keyword.
    std::map<std::pair<std::string, std::string>, std::vector<HeaderText>> headers;
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      HeaderText header{static_cast<int>(query.FieldByName("CODEPOS").AsInteger()),
                        query.FieldByName("SINGLESEL").AsString(),
                        {}};
      for (const std::string& code : languages) {
        header.texts.push_back(query.FieldByName(code).AsString());
      }
      headers[{query.FieldByName("PROCENTR").AsString(), query.FieldByName("PUMPSERIE").AsString()}]
          .push_back(std::move(header));
    }
    query.Close();

    // The series that use the position-9 rule may be separated by commas or semicolons. "ab,
    // cd;EF" gives AB, CD and EF.
    std::string pos9List = text::UpperCase(services::OptionsStore() != nullptr
                                               ? services::OptionsStore()->GetPos9HeaderSeries()
                                               : std::string());
    std::replace(pos9List.begin(), pos9List.end(), ',', ';');
    std::vector<std::string> pos9Codes;
    text::SplitText(pos9List, ";", pos9Codes);
    for (std::string& code : pos9Codes) code = text::Trim(code);
    // When there is no UK column, ukIndex equals the number of languages, and englishOf then gives
    // an empty text.
    const auto uk = std::find(languages.begin(), languages.end(), "UK");
    const std::size_t ukIndex = static_cast<std::size_t>(uk - languages.begin());

    main.Open();
    main.First();
    // Both version values come from the first main row and are written to every new row.
    const db::Value dbVer = main.FieldByName("DBVer").GetValue();
    const db::Value kvtVer = main.FieldByName("KVTVer").GetValue();
    const int mainRows = main.RecordCount();
    int rowNo = 0;
    for (; !main.Eof(); main.Next()) {
      services::InitProgress("%s", {progressText_}, 0, mainRows, ++rowNo);
      const std::string centre = text::UpperCase(main.FieldByName("PROCENTR").AsString());
      const std::string series = text::UpperCase(main.FieldByName("PUMPSERIE").AsString());
      const int positions = static_cast<int>(main.FieldByName("SELECTION1").AsInteger() +
                                             main.FieldByName("SELECTION2").AsInteger());
      static const std::vector<HeaderText> kNone;
      const auto found = headers.find({centre, series});
      const std::vector<HeaderText>& all = found != headers.end() ? found->second : kNone;
      const bool pos9Series =
          std::find(pos9Codes.begin(), pos9Codes.end(), series) != pos9Codes.end();
      // Positions run from 1 to SELECTION1 + SELECTION2 of the main row. Each position gets one
      // description row and one language row, even when no header text exists for it.
      for (int p = 1; p <= positions; ++p) {
        std::vector<const HeaderText*> rows;
        for (const HeaderText& header : all) {
          if (header.position == p) rows.push_back(&header);
        }
        const std::string keyword = model::MakeKeyValKVTHeaderDescriptionLang1(series, p);
        description.Append();
        description.FieldByName("PROCENTR").SetValue(centre);
        description.FieldByName("PUMPSERIE").SetValue(series);
        description.FieldByName("CODEPOS").SetValue(p);
        if (!rows.empty()) description.FieldByName("SINGLESEL").SetValue(rows.front()->singleSel);
        // A position with more than one header row is marked as having groups.
        description.FieldByName("HASGROUPS").SetValue(rows.size() > 1);
        description.FieldByName("SECTHEADER").SetValue(keyword);
        description.FieldByName("DBVer").SetValue(dbVer);
        description.FieldByName("KVTVer").SetValue(kvtVer);
        description.Post();

        language.Append();
        language.FieldByName("KeyWord").SetValue(keyword);
        language.FieldByName("ProdCentr").SetValue(centre);
        language.FieldByName("ProdSerie").SetValue(series);
        language.FieldByName("DBVer").SetValue(dbVer);
        language.FieldByName("KVTVer").SetValue(kvtVer);
        // The suffix is added only to non-empty texts. Languages that the language table has no
        // column for are skipped.
        const auto setTexts = [&](const HeaderText& header, const std::string& suffix) {
          for (std::size_t i = 0; i < languages.size(); ++i) {
            db::Field* field = language.FindField(languages[i]);
            const std::string& value = header.texts[i];
            if (field != nullptr) field->SetValue(value.empty() ? value : value + suffix);
          }
        };
        const auto englishOf = [&](const HeaderText* header) {
          return ukIndex < languages.size() ? header->texts[ukIndex] : std::string();
        };
        // The texts count as common when the first row has an English text and every non-empty
        // English text matches it. "Motor", "", "Motor" is common; "Motor", "Pump" is not.
        bool common = !rows.empty() && !englishOf(rows.front()).empty();
        for (const HeaderText* header : rows) {
          const std::string english = englishOf(header);
          if (!english.empty() && !text::SameText(english, englishOf(rows.front()))) {
            common = false;
          }
        }
        // No header row gives "Not found". One row, or common texts, gives the texts of the last
        // row. Positions 10 to 12 of a position-9 series take the first position-9 texts with "
        // #1" to " #3", so position 11 gets " #2". Any other case leaves UK empty.
        if (rows.empty()) {
          language.FieldByName("UK").SetValue("Not found");
        } else if (rows.size() == 1 || common) {
          setTexts(*rows.back(), "");
        } else if (pos9Series && p >= 10 && p <= 12) {
          const auto first9 = std::find_if(all.begin(), all.end(),
                                           [](const HeaderText& h) { return h.position == 9; });
          if (first9 != all.end()) {
            setTexts(*first9, " #" + std::to_string(p - 9));
          } else {
            language.FieldByName("UK").SetValue("");
          }
        } else {
          language.FieldByName("UK").SetValue("");
        }
        language.Post();
      }
    }
  });
  // Each saved table is closed and its settings are put back. The tables that were open are
  // reopened at their old position. Each reopen has its own guard, so one failure does not stop
  // the rest.
  for (const Saved& s : saved) {
    CloseQuietly(*s.table);
    s.table->SetExclusive(s.exclusive);
    s.table->SetTableName(s.tableName);
    s.table->SetDatabaseName(s.databaseName);
    s.table->SetFilter(s.filter);
    s.table->SetFiltered(s.filtered);
    if (s.active) {
      services::Guard(kUnit, "InitTableHeaderDescription", [&] {
        s.table->Open();
        storage::RestoreBookmark(s.table, s.position, true);
      });
    }
  }
  return ok;
}

// ---- tables derived on demand ------------------------------------------------------------------

bool TfrmData::LoadMemHeaderDescr() {
  // Builds the single row of memKVTHeaderDescr. Each description row's header text, in the current
  // language, goes into the _Pos column of its code position, for example CODEPOS 3 into _Pos3.
  // Positions with no such column are skipped.
  return services::Guard(kUnit, "LoadMemHeaderDescr", [&] {
    db::MemTable& descr = Model.memKVTHeaderDescr;
    db::MemTable& description = Model.memKVTHeaderDescription;
    // An edit still pending in the grid is the user's last word; rebuilding must not drop it.
    if (descr.IsEditing() && !SaveMemHeaderDescr()) throw services::KvtError("2002");
    // A pending edit in the description table is posted so the rebuild reads its latest text.
    if (description.IsEditing()) description.Post();
    if (!description.Active()) throw services::KvtError("2002");
    descr.Close();
    descr.Open();
    descr.Append();
    const std::string language = services::GetCurLanguageUpper();
    for (description.First(); !description.Eof(); description.Next()) {
      const int position = static_cast<int>(description.FieldByName("CODEPOS").AsInteger());
      db::Field* target = descr.FindField("_Pos" + std::to_string(position));
      if (target == nullptr) continue;
      target->SetValue(model::GetLangTxtMem(description, "SectHeader", language, true, true));
    }
    descr.Post();
  });
}

bool TfrmData::LoadMemItemTarget(db::MemTable& target, bool preview, const char* operation) {
  services::HostPort* host = services::Host();
  // Grid events stay suspended for the whole rebuild and are resumed on failure too.
  if (host != nullptr) host->SuspendGridEvents();
  const bool ok = services::Guard(kUnit, operation, [&] {
    db::Field* descr = target.FindField("_ItemNoDescr");
    const std::string resultField = model::LangField("PNoName", services::GetCurLanguageUpper());
    // The lookup result field for the current language must exist in the product info table before
    // it is set on the closed target.
    if (descr == nullptr || Model.memKVTProdInfo.FindField(resultField) == nullptr) {
      throw services::KvtError("2002");
    }
    target.Close();
    descr->LookupResultField = resultField;
    target.Open();
    // The rows of all six item categories are added into the one target. The first category that
    // fails stops the rebuild and closes the target.
    for (int category = 1; category <= 6; ++category) {
      if (!LoadMemItem(&target, Model.ItemTable(category), preview)) {
        throw services::KvtError("2002");
      }
    }
    target.First();
  });
  if (!ok) target.Close();
  if (host != nullptr) host->ResumeGridEvents();
  return ok;
}

bool TfrmData::LoadMemItemPreview() {
  return LoadMemItemTarget(Model.memKVTItemPreview, true, "LoadMemItemPreview");
}

bool TfrmData::LoadMemItemOverview() {
  return LoadMemItemTarget(Model.memKVTItemOverview, false, "LoadMemItemOverview");
}

// The item filters tell preview from overview by the main window's active page, which is the
// page asking for the rows; the flag stays for the callers that pass it.
bool TfrmData::LoadMemItem(db::MemTable* target, db::MemTable* item,
                           [[maybe_unused]] bool preview) {
  // The category is found by comparing the pointer with each item table; a table that is not one
  // of them raises 2041. An item table that is not open adds nothing. Its filter, filter event,
  // common events and position are replaced for the walk and restored on both the normal and the
  // throwing path.
  return services::Guard(kUnit, "LoadMemItem", [&] {
    if (target == nullptr || item == nullptr) throw services::KvtError("2002");
    int category = 0;
    for (int c = 1; c <= 6; ++c) {
      if (item == Model.ItemTable(c)) category = c;
    }
    if (category == 0) throw services::KvtError("2041", {item->Name()});
    if (!item->Active()) return;
    const db::Bookmark position = item->GetBookmark();
    const std::string filter = item->Filter();
    const db::FilterRecordEvent filterEvent = item->OnFilterRecord.Get();
    const bool filtered = item->Filtered();
    const bool hadEvents = static_cast<bool>(item->BeforePost);
    item->DisableControls();
    Model.MemCommonEventsDisable(*item);
    auto restore = [&] {
      item->OnFilterRecord = filterEvent;
      item->SetFilter(filter);
      item->SetFiltered(filtered);
      if (hadEvents) Model.MemCommonEventsEnable(*item);
      storage::RestoreBookmark(item, position, true);
      item->EnableControls();
    };
    try {
      item->SetFilter("");
      // Only rows that pass the category's item filter are visited. Each of them is added to the
      // target as one record.
      item->OnFilterRecord = ItemFilter.MemItemFilter(category);
      item->SetFiltered(true);
      for (item->First(); !item->Eof(); item->Next()) {
        if (!Model.InitMemKVTItemRecordInfo(category, *item, *target)) {
          throw services::KvtError("2002");
        }
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
  });
}

}  // namespace datamodule
