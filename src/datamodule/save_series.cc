// Saving the open series from the memory tables into the update database.
//
// A save is one change of the update directory: every table is written into a staging copy of
// it and the whole set is committed at the end, so a failure, a full disk or a crash leaves the
// update database exactly as before the save or exactly as after it. The directory stays locked
// against other readers and writers while the save runs.

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "datamodule/data_module.h"
#include "datamodule/internal.h"
#include "datamodule/staged_write.h"
#include "model/field_values.h"
#include "model/keys.h"
#include "platform/paradox/family.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/progress.h"
#include "services/runtime.h"
#include "storage/table_names.h"

namespace datamodule {

namespace {

// Unit name under which services::Guard and MsgOK report the failures of this file's operations.
constexpr char kUnit[] = "Data";

using model::BoolOf;
using model::TextOf;

// The fields of a series row that name its per-series tables.
constexpr std::array<const char*, 14> kRecordedNameFields = {
    "DBSEL",    "DBSELLANG", "DBPARTS", "DBPARTSX", "DBDOCS",   "DBDOCSX", "DBPRICE",
    "DBPRICEX", "DBCOMM",    "DBCOMMX", "DBNOTES",  "DBNOTESX", "DBINFO",  "DBINFOX"};

// The item kinds: key word field, language table, the two recorded-name fields, labels.
struct ItemKind {
  // The memory field that receives the item's key word. The language write maps it to KeyWord and
  // keeps only rows where it is non-empty.
  const char* keyword;
  storage::TableKind plain;
  storage::TableKind x;
  storage::TableKind language;
  const char* nameField;
  const char* nameFieldX;
  const char* label;
  const char* operation;
  const char* before;
};
using K = storage::TableKind;
// Indexed by category - 1, so the rows must follow the storage category numbers and a category
// must lie between 1 and 6. Comments, notes and infos all take their key word from NAME.
constexpr std::array<ItemKind, 6> kItemKinds = {{
    {"SPECIAL", K::kKVTPart, K::kKVTPartX, K::kLangKVTPart, "DBPARTS", "DBPARTSX", "Part",
     "SaveMemPart", "BeforeSaveMemPart"},
    {"DESCR", K::kKVTDoc, K::kKVTDocX, K::kLangKVTDoc, "DBDOCS", "DBDOCSX", "Document",
     "SaveMemDocument", "BeforeSaveMemDocument"},
    {"DESCRIPTION", K::kKVTPrice, K::kKVTPriceX, K::kLangKVTPrice, "DBPRICE", "DBPRICEX", "Price",
     "SaveMemPrice", "BeforeSaveMemPrice"},
    {"NAME", K::kKVTComment, K::kKVTCommentX, K::kLangKVTComment, "DBCOMM", "DBCOMMX", "Comment",
     "SaveMemComment", "BeforeSaveMemComment"},
    {"NAME", K::kKVTNote, K::kKVTNoteX, K::kLangKVTNote, "DBNOTES", "DBNOTESX", "Note",
     "SaveMemNote", "BeforeSaveMemNote"},
    {"NAME", K::kKVTInfo, K::kKVTInfoX, K::kLangKVTInfo, "DBINFO", "DBINFOX", "Info", "SaveMemInfo",
     "BeforeSaveMemInfo"},
}};

// Walks a memory table in the order of a field, row by row in edit state, and restores its sort
// field and position afterwards. Failures propagate.
void WalkSorted(db::MemTable& memory, const std::string& sortField,
                const std::function<void(int recNo)>& fill) {
  // The sort field and position are captured before anything changes, so that restore can put both
  // back whether the walk ends normally or by an exception.
  const std::string savedSort = memory.SortedField();
  const db::Bookmark position = memory.GetBookmark();
  memory.DisableControls();
  // Used on both exits. It cancels an edit that a throwing fill left open, so the table is never
  // left in edit state before the sort field and bookmark are reset.
  auto restore = [&] {
    if (memory.IsEditing()) memory.Cancel();
    memory.SetSortedField(savedSort);
    storage::RestoreBookmark(&memory, position, true);
    memory.EnableControls();
  };
  try {
    memory.SetSortedField(sortField);
    int recNo = 0;
    // recNo counts from 1 in the order of sortField. For example, the third row by PUMPSERIE is
    // passed 3, whatever its physical position.
    for (memory.First(); !memory.Eof(); memory.Next()) {
      // Each row is put in edit state before fill sets its fields and is posted straight after, so
      // fill only assigns values.
      memory.Edit();
      fill(++recNo);
      memory.Post();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace

// One write of a save operation: where the rows go and how.
struct TfrmData::SaveWrite {
  // Appears in the progress text through the save's format string while this write runs.
  const char* label;
  // The table this write replaces rows in. SaveSeriesTable points it at the update database and
  // opens it exclusively.
  storage::TqfTable* destination;
  // Selects the template table. It supplies the field list for TemplateMappings and the structure
  // CreateMissingTable uses when the destination is absent.
  storage::TableKind templateKind;
  // With remove set, an empty filter and no filter event, SaveMem deletes every row of the
  // destination. That suits tables named per series, such as Selection and the item tables.
  std::string removeFilter;  // the destination's filter text for the removal
  // Removal follows the destination's OnFilterRecord instead of the filter text. It is used where
  // rows are matched by key word or by trimmed, case-insensitive key fields.
  bool removeByFilterEvent = false;
  db::FilterRecordEvent destinationFilter;  // item language tables
  db::DatasetEvent destinationBeforePost;   // selection and price tables
  // Applied to the memory table before this write and left in force for later writes until another
  // write sets its own.
  db::FilterRecordEvent memoryFilter;       // item and product writes
  // Called just before the write to refill the shared mapping list. The list pairs a memory field
  // on the left with a destination field on the right.
  std::function<bool(std::vector<std::string>&)> mappings;
  // The fields CopyRecordsFrom matches rows on in kAppendUpdate mode.
  std::string keyFields;
  SaveMode mode = SaveMode::kAppend;
  // Runs RefreshFromProduct before removal, so the shared table receives the product database's
  // rows of series the update database lacks.
  bool refresh = false;
  // Deletes the destination's rows selected by removeFilter or the filter event before the memory
  // rows are copied.
  bool remove = true;
  // The condition that removes the rows still filed under the opened centre; empty for the
  // tables that need no clean-up.
  std::string cleanUp;
};

// ---- mapping lists -----------------------------------------------------------------------------

bool TfrmData::CreateMappings(db::Table* templ, std::vector<std::string>& list) {
  // Builds one identity pair per template field. For example, field CODEPOS gives
  // "CODEPOS=CODEPOS". A null template raises 2002, and Guard turns that into false.
  return services::Guard(kUnit, "CreateMappings", [&] {
    if (templ == nullptr) throw services::KvtError("2002");
    list.clear();
    for (const db::FieldDef& def : templ->FieldDefs()) {
      list.push_back(text::Format("%s=%s", {def.name, def.name}));
    }
  });
}

// Builds one pair per language row. For name SELTEXT and language code UK it adds
// "_SELTEXT_UK=UK", mapping the memory column to the language table's column named by the code.
bool TfrmData::CreateMappingsLang(const std::string& name, std::vector<std::string>& list) {
  return services::Guard(kUnit, "CreateMappingsLang", [&] {
    if (!memLangMain.Active()) throw services::KvtError("2002");
    list.clear();
    const db::Field& id = memLangMain.FieldByName("LanguageID");
    for (int row = 0; row < memLangMain.RecordCount(); ++row) {
      const std::string code = memLangMain.ValueAt(row, id).AsString();
      list.push_back(text::Format("%s=%s", {"_" + name + "_" + code, code}));
    }
  });
}

// ---- the generic writer ------------------------------------------------------------------------

// Unbinds the template and the scratch table a write borrowed, whatever state they are in.
void TfrmData::ReleaseScratchTables(db::Table& templ) {
  // The filter event is cleared here as well, because RefreshFromProduct's event captures a local
  // set by reference. Clearing it on a failed refresh keeps tblTmp from holding that reference
  // afterwards.
  CloseQuietly(templ);
  templ.SetDatabaseName("");
  templ.SetTableName("");
  CloseQuietly(tblTmp);
  tblTmp.SetFiltered(false);
  tblTmp.OnFilterRecord = nullptr;
  tblTmp.SetDatabaseName("");
  tblTmp.SetTableName("");
}

// A destination the update database lacks is made from its template; true when it was.
bool TfrmData::CreateMissingTable(storage::TqfTable& destination, db::Table& templ) {
  // Returns false at once when the destination exists. That false tells RefreshFromProduct to
  // treat the table as established rather than new.
  if (destination.Exists()) return false;
  CloseQuietly(templ);
  // The template is pointed at the destination's database and name, so CreateTable produces the
  // destination with the template's structure.
  templ.SetDatabaseName(destination.DatabaseName());
  templ.SetTableName(destination.TableName());
  templ.CreateTable();
  // Checked again after CreateTable, so a creation that silently failed is reported with the table
  // name (1005).
  if (!destination.Exists()) throw services::KvtError("1005", {destination.TableName()});
  return true;
}

// Brings in the product database's rows of the destination's table, for the series the update
// database does not hold; into a table just created, every row. The destination must be open.
void TfrmData::RefreshFromProduct(storage::TqfTable& destination, bool created) {
  // tblTmp is rebound to the product database's table of the same name. If that table is absent,
  // there is nothing to bring in.
  tblTmp.Close();
  tblTmp.SetDatabaseName(kDbKVT);
  tblTmp.SetTableName(destination.TableName());
  if (!tblTmp.Exists()) return;
  tblTmp.Open();
  // Once the update table exists it is the truth for every series the update database
  // holds; only series it has never seen come in from the product database.
  // A save operation run on its own (the price pages save the products) reads them here.
  std::set<std::string> held = created       ? std::set<std::string>()
                               : heldSeries_ ? *heldSeries_
                                             : HeldSeries();
  // Without a catalogue the update database does not say which series it holds: every
  // series this table has rows of counts as held, as the catalogue this save writes will
  // list it.
  db::Table catalogue("tblHeldSeries", session_);
  // Only probes whether the update database has KVTMain; this table is never opened here.
  catalogue.SetDatabaseName(kDbUpdate);
  catalogue.SetTableName("KVTMain");
  // Example: with no catalogue, if the destination already holds rows of series A and B, then A
  // and B count as held and only rows of other series are copied.
  if (!created && !catalogue.Exists()) {
    for (destination.First(); !destination.Eof(); destination.Next()) {
      held.insert(SeriesKeyOfRow(destination));
    }
  }
  // An empty held set leaves tblTmp unfiltered, so a newly created table receives every product
  // row.
  if (!held.empty()) {
    tblTmp.OnFilterRecord = [&held](db::Dataset& row, bool& accept) {
      // Rows of series the update database already holds are rejected. For example, with A held,
      // product rows of A are skipped and rows of B pass.
      accept = held.count(SeriesKeyOfRow(row)) == 0;
    };
    tblTmp.SetFiltered(true);
  }
  // Counted under the filter, so the check below compares the copy with only the rows meant to
  // come in.
  const int expected = tblTmp.RecordCount();
  const int copied =
      expected == 0 ? 0 : tblTmp.CopyRecordsTo(&destination, storage::CopyMode::kAppendUpdate);
  tblTmp.SetFiltered(false);
  tblTmp.OnFilterRecord = nullptr;
  // Any difference between rows passing the filter and rows copied fails the refresh with 1007,
  // named after the product table.
  if (copied != expected) throw services::KvtError("1007", {tblTmp.TableName()});
}

// The generic writer. It optionally creates, refreshes and clears the destination, then copies the
// memory rows through the mapping list. It returns whether every memory row was written. Failures
// propagate to the caller after the memory and scratch tables are restored.
bool TfrmData::SaveMem(db::MemTable* memory, storage::TqfTable* destination, db::Table* templ,
                       const std::string& keyFields, const std::vector<std::string>& mappings,
                       SaveMode mode, bool refresh, bool removeFirst, bool removeByFilterEvent) {
  if (memory == nullptr || destination == nullptr || templ == nullptr) {
    throw services::KvtError("2002");
  }
  // Controls are disabled before the Active test, so the early return has to re-enable them
  // itself.
  memory->DisableControls();
  if (!memory->Active()) {
    memory->EnableControls();
    return true;
  }
  services::WaitCursor wait;
  const db::Bookmark position = memory->GetBookmark();
  // AfterScroll is temporarily replaced by the progress handler during the copy; restore puts the
  // previous handler back.
  const db::DatasetEvent previousScroll = memory->AfterScroll;
  bool ok = false;
  // Shared by the normal and exceptional exits. It refreshes the memory table, returns it to its
  // bookmark, re-enables controls and unbinds the template and tblTmp.
  auto restore = [&] {
    memory->AfterScroll = previousScroll;
    memory->Refresh();
    storage::RestoreBookmark(memory, position, true);
    memory->EnableControls();
    ReleaseScratchTables(*templ);
  };
  try {
    const bool created = CreateMissingTable(*destination, *templ);
    if (!destination->Active()) destination->Open();
    // The refresh comes before removal. A newly created table first receives every product row,
    // including the open series', and the removal then deletes the series' copies before the
    // memory rows are written, so they are not duplicated.
    if (refresh) RefreshFromProduct(*destination, created);
    if (removeFirst) {
      // An empty filter deletes every row. Otherwise DeleteRecords selects rows by the filter text
      // or, when asked, by the destination's OnFilterRecord.
      if (destination->Filter().empty() && !removeByFilterEvent) {
        destination->DeleteAllRows();
      } else {
        storage::DeleteRecords(destination, destination->Filter(), removeByFilterEvent);
      }
    }
    // Reset per write, so the progress bar counts this memory table's rows from zero.
    progressCount_ = 0;
    progressTotal_ = memory->RecordCount();
    memory->AfterScroll = [this](db::Dataset& d) { AfterScrollUpdateProgress(d); };
    // An empty memory table still counts as success, after the removal has cleared its rows.
    if (memory->IsEmpty()) {
      ok = true;
    } else {
      const int written = destination->CopyRecordsFrom(
          memory,
          mode == SaveMode::kAppend ? storage::CopyMode::kAppend : storage::CopyMode::kAppendUpdate,
          keyFields, mappings);
      // Partial copies fail. For example, 11 of 12 rows written gives false, and SaveSeriesTable
      // marks the destination failed.
      ok = written == memory->RecordCount();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return ok;
}

// Each scroll of the memory table during the copy advances the counter and redraws the progress
// with the current write's label.
void TfrmData::AfterScrollUpdateProgress(db::Dataset& /*dataset*/) {
  ++progressCount_;
  services::InitProgress("%s", {progressText_}, 0, progressTotal_, progressCount_);
}

// ---- the frame of a save operation -------------------------------------------------------------

bool TfrmData::SaveSeriesTable(const char* operation, const std::string& format,
                               db::MemTable& memory, const std::function<bool()>& before,
                               std::vector<SaveWrite>& writes,
                               const std::function<void()>& afterWrites) {
  services::WaitCursor wait;
  // The series was opened under a centre other than the one it is saved under, compared
  // case-insensitively. Only then do the writes' clean-up conditions run. An empty opened centre
  // never counts as moved.
  const bool moved = !selection_.OpenedCenter.empty() &&
                     !text::SameText(selection_.OpenedCenter, selection_.KVTCenter);
  std::vector<std::string> mappings;
  // The memory table's filter event and state are put back at the end, because item, product and
  // main writes install their own memory filters.
  const db::FilterRecordEvent savedFilter = memory.OnFilterRecord.Get();
  const bool savedFiltered = memory.Filtered();
  db::Bookmark position = db::kNoBookmark;
  bool controlsDisabled = false;
  // What each destination had before it was prepared, put back at the end.
  std::vector<std::pair<storage::TqfTable*, db::FilterRecordEvent>> prepared;
  // Destinations whose write threw or fell short. They are closed discarding their changes, while
  // the others are closed normally.
  std::vector<storage::TqfTable*> failed;
  bool ok = services::Guard(kUnit, operation, [&] {
    // The first write's label is shown during preparation, so writes must not be empty. Every
    // caller here passes one to three writes.
    progressText_ = text::Format(format, {writes.front().label});
    services::InitProgress("%s", {progressText_}, 0, 0, 0);
    // A pending edit is posted so the rows copied include it.
    if (memory.IsEditing()) memory.Post();
    memory.DisableControls();
    controlsDisabled = true;
    Model.MemCommonEventsDisable(memory);
    // The position is taken only from an active memory table. Otherwise it stays kNoBookmark for
    // the restore.
    if (memory.Active()) position = memory.GetBookmark();
    for (SaveWrite& write : writes) {
      storage::TqfTable& destination = *write.destination;
      // Each destination's filter event is recorded before this write may replace it, and it is
      // restored when the destination is closed.
      prepared.emplace_back(&destination, destination.OnFilterRecord.Get());
      destination.Close();
      destination.SetExclusive(true);
      // The destination is closed before renaming, since the name and database can only change on
      // a closed table.
      destination.SetTableName(GetTableName(&destination, false));
      const std::string database = GetDataBaseName(&destination, true);
      // An empty database name aborts the save with 2002 before any row is written.
      if (database.empty()) throw services::KvtError("2002");
      destination.SetDatabaseName(database);
      destination.SetFiltered(false);
      // Only the filter text is set; filtering stays off. SaveMem reads Filter() directly to
      // choose its removal.
      destination.SetFilter(write.removeFilter);
      if (write.destinationFilter) destination.OnFilterRecord = write.destinationFilter;
      if (write.destinationBeforePost) destination.BeforePost = write.destinationBeforePost;
      CloseQuietly(Templates().Template(write.templateKind));
    }
    services::Options* options = services::OptionsStore();
    // Without an options store, tables are packed by default.
    const bool pack = options == nullptr || options->GetPackTables();
    // The before step runs once, after all destinations are prepared and before the first write.
    // It fills the key words and order numbers the writes copy.
    if (!before()) throw services::KvtError("1009", {memory.Name()});
    for (SaveWrite& write : writes) {
      progressText_ = text::Format(format, {write.label});
      services::InitProgress("%s", {progressText_}, 0, 0, 0);
      if (!write.mappings(mappings)) throw services::KvtError("1009", {memory.Name()});
      if (write.memoryFilter) {
        memory.OnFilterRecord = write.memoryFilter;
        memory.SetFiltered(true);
      }
      bool written = false;
      // The destination is marked failed before the exception is rethrown, so the closing loop
      // discards its changes; Guard reports the exception.
      try {
        written = SaveMem(&memory, write.destination, &Templates().Template(write.templateKind),
                          write.keyFields, mappings, write.mode, write.refresh, write.remove,
                          write.removeByFilterEvent);
      } catch (...) {
        failed.push_back(write.destination);
        throw;
      }
      if (!written) {
        failed.push_back(write.destination);
        throw services::KvtError("1009", {memory.Name()});
      }
      // Example: a series opened under centre O and saved under N deletes the rows still filed
      // under O from the written table by SQL on its file path.
      if (moved && !write.cleanUp.empty()) {
        storage::DeleteBySQL(
            (std::filesystem::path(write.destination->Directory()) / write.destination->TableName())
                .string(),
            write.cleanUp, session_);
      }
    }
    // Runs after every write has succeeded, for steps that need all destinations written, such as
    // recording the new table names.
    if (afterWrites) afterWrites();
    // A destination with changes is packed by the write that closes it below, once its rows and
    // the series row are final; only one left unchanged needs a pack of its own.
    for (SaveWrite& write : writes) {
      storage::TqfTable& destination = *write.destination;
      // A destination that is inactive is not packed, for example one StoreTableNames closed to
      // delete its old table.
      if (pack && destination.Active() && !destination.Dirty()) {
        storage::PackTable(&destination, session_);
      }
    }
  });
  // Put everything back, also after a failure.
  memory.OnFilterRecord = savedFilter;
  // The memory table is restored even when Guard reported a failure, so the grids see the same
  // rows and position as before the save.
  memory.SetFiltered(savedFiltered);
  if (memory.Active()) {
    memory.Refresh();
    storage::RestoreBookmark(&memory, position, true);
  }
  // The common events were disabled inside Guard. They are re-enabled here unconditionally, but
  // controls only if they were actually disabled.
  Model.MemCommonEventsEnable(memory);
  if (controlsDisabled) memory.EnableControls();
  // Each prepared destination is closed: normally, or discarding changes if its write failed. A
  // close that throws is reported, turns the result into false and falls back to discarding.
  for (auto& [destination, previousFilter] : prepared) {
    const bool discard = std::find(failed.begin(), failed.end(), destination) != failed.end();
    try {
      if (discard) {
        destination->CloseDiscardingChanges();
      } else {
        destination->Close();
      }
    } catch (const std::exception& e) {
      ok = false;
      services::MsgOK(services::kMsgError, e.what(), {}, kUnit, operation);
      destination->CloseDiscardingChanges();
    }
    // The exclusive flag, filter and BeforePost set for the save are cleared on every exit, and
    // the original filter event is put back.
    destination->SetExclusive(false);
    destination->SetFiltered(false);
    destination->SetFilter("");
    destination->OnFilterRecord = previousFilter;
    destination->BeforePost = nullptr;
  }
  for (const SaveWrite& write : writes) CloseQuietly(Templates().Template(write.templateKind));
  // The progress line returns to the bare format text.
  services::InitProgress("%s", {format}, 0, 0, 0);
  return ok;
}

// ---- key preparation ---------------------------------------------------------------------------

bool TfrmData::BeforeSaveMemMain() {
  // Rows are numbered in PUMPSERIE order. For example, the third series by code gets
  // MakeKeyValKVTMainImportOrder(3, its ISACC), the same ranking NumberCatalogue applies to the
  // disk rows.
  db::MemTable& memory = Model.memKVTMain;
  if (!memory.Active()) return false;
  WalkSorted(memory, "PUMPSERIE", [&](int recNo) {
    memory.FieldByName("IMPORTORDER")
        .SetValue(static_cast<long long>(
            model::MakeKeyValKVTMainImportOrder(recNo, BoolOf(memory, "ISACC"))));
    memory.FieldByName("PUMPTEXT")
        .SetValue(
            model::MakeKeyValKVTMainLang1(TextOf(memory, "PROCENTR"), TextOf(memory, "PUMPSERIE")));
  });
  return true;
}

// Gives each header row its language key word from series, CODEPOS and SELGROUP. The header
// language write maps it to KeyWord.
bool TfrmData::BeforeSaveMemHeader() {
  db::MemTable& memory = Model.memKVTHeader;
  if (!memory.Active()) return false;
  WalkSorted(memory, "_Order", [&](int) {
    memory.FieldByName("SECTHEADER")
        .SetValue(model::MakeKeyValKVTHeaderLang1(
            TextOf(memory, "PUMPSERIE"),
            static_cast<int>(memory.FieldByName("CODEPOS").AsInteger()),
            static_cast<int>(memory.FieldByName("SELGROUP").AsInteger())));
  });
  return true;
}

// Also sets HASGROUPS for each description row. This is the only before step that reads a second
// memory table, whose filter and position it puts back.
bool TfrmData::BeforeSaveMemHeaderDescription() {
  db::MemTable& memory = Model.memKVTHeaderDescription;
  db::MemTable& header = Model.memKVTHeader;
  if (!memory.Active() || !header.Active()) return false;
  const db::FilterRecordEvent savedFilter = header.OnFilterRecord.Get();
  const bool savedFiltered = header.Filtered();
  const db::Bookmark headerPosition = header.GetBookmark();
  // Model.Cursor.position is the input of memOnFilterRecordKVTHeaderPos. It is saved because it is
  // overwritten for each row.
  const int savedPosition = Model.Cursor.position;
  auto restore = [&] {
    header.OnFilterRecord = savedFilter;
    header.SetFiltered(savedFiltered);
    storage::RestoreBookmark(&header, headerPosition, true);
    Model.Cursor.position = savedPosition;
  };
  try {
    WalkSorted(memory, "_Order", [&](int) {
      const int position = static_cast<int>(memory.FieldByName("CODEPOS").AsInteger());
      memory.FieldByName("SECTHEADER")
          .SetValue(
              model::MakeKeyValKVTHeaderDescriptionLang1(TextOf(memory, "PUMPSERIE"), position));
      // The position is set before the filter is installed, so the header filter selects that
      // position's rows.
      Model.Cursor.position = position;
      header.OnFilterRecord = [this](db::Dataset& d, bool& accept) {
        Model.memOnFilterRecordKVTHeaderPos(d, accept);
      };
      header.SetFiltered(true);
      // Example: position 4 with header rows for groups 1 and 2 counts 2, giving true. A position
      // with one group gives false.
      memory.FieldByName("HASGROUPS").SetValue(header.RecordCount() > 1);
    });
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return true;
}

// Builds SELTEXT key words from series, code, group and position, and numbers IMPORTORDER by
// _Order. The destination rows are renumbered again by tblSaveBeforePostKVTSelection as they are
// posted.
bool TfrmData::BeforeSaveMemSelection() {
  db::MemTable& memory = Model.memKVTSelection;
  if (!memory.Active()) return false;
  WalkSorted(memory, "_Order", [&](int recNo) {
    memory.FieldByName("SELTEXT").SetValue(model::MakeKeyValKVTSelectionLang1(
        TextOf(memory, "PUMPSERIE"), TextOf(memory, "CODE"),
        static_cast<int>(memory.FieldByName("SELGROUP").AsInteger()),
        static_cast<int>(memory.FieldByName("CODEPOS").AsInteger())));
    memory.FieldByName("IMPORTORDER")
        .SetValue(static_cast<long long>(model::MakeKeyValKVTSelectionImportOrder(recNo)));
  });
  return true;
}

// PNONAME joins centre, series, product number and category into the key word the ProdInfo
// language write copies.
bool TfrmData::BeforeSaveMemProdInfo() {
  db::MemTable& memory = Model.memKVTProdInfo;
  if (!memory.Active()) return false;
  WalkSorted(memory, "_Order", [&](int) {
    memory.FieldByName("PNONAME").SetValue(model::MakeKeyValKVTProdInfoLang1(
        TextOf(memory, "PROCENTR"), TextOf(memory, "PUMPSERIE"),
        static_cast<int>(memory.FieldByName("PNO").AsInteger()),
        static_cast<int>(memory.FieldByName("CATEGORY").AsInteger())));
  });
  return true;
}

bool TfrmData::BeforeSaveMemItems(int category) {
  db::MemTable& memory = *Model.ItemTable(category);
  if (!memory.Active()) return false;
  // The kind supplies the key word field that receives the number below.
  const ItemKind& kind = kItemKinds[static_cast<std::size_t>(category - 1)];
  services::Options* options = services::OptionsStore();
  const std::string appLanguage = options != nullptr ? options->GetAppLanguage() : std::string();
  const std::string english = model::LangField("Item", "UK");
  // Counts only items with English text, so key words are consecutive among them. For example,
  // four rows where the second has no text get key words 1, 2 and 3, while SORTORDER uses 1 to 4.
  int withText = 0;
  WalkSorted(memory, "_Order", [&](int recNo) {
    // Documents are stamped with the centre and series they are saved under, so a moved series'
    // documents follow it.
    if (category == storage::kCategoryDocument) {
      memory.FieldByName("PROCENTR").SetValue(selection_.KVTCenter);
      memory.FieldByName("PUMPSERIE").SetValue(selection_.KVTSeries);
    }
    db::Field& uk = memory.FieldByName(english);
    // An empty English text is filled from the application language's column when that column
    // exists and has text.
    if (uk.AsString().empty() && !appLanguage.empty()) {
      const db::Field* local = memory.FindField(model::LangField("Item", appLanguage));
      if (local != nullptr && !local->AsString().empty()) uk.SetValue(local->GetValue());
    }
    db::Field& keyword = memory.FieldByName(kind.keyword);
    if (!uk.AsString().empty()) {
      keyword.SetValue(model::MakeKeyValKVTItemLang1(TextOf(memory, "PROCENTR"),
                                                     TextOf(memory, "PUMPSERIE"), ++withText));
    } else {
      // A row without English text gets an empty key word. The item language write then skips it
      // through its memory filter.
      keyword.SetValue(std::string());
    }
    memory.FieldByName("SORTORDER")
        .SetValue(model::MakeKeyValKVTItemSortOrder(
            category, static_cast<int>(memory.FieldByName("PARTTYPE").AsInteger()), recNo));
  });
  return true;
}

bool TfrmData::BeforeSaveMemPart() {
  return BeforeSaveMemItems(storage::kCategoryPart);
}
bool TfrmData::BeforeSaveMemDocument() {
  return BeforeSaveMemItems(storage::kCategoryDocument);
}
bool TfrmData::BeforeSaveMemPrice() {
  return BeforeSaveMemItems(storage::kCategoryPrice);
}
bool TfrmData::BeforeSaveMemComment() {
  return BeforeSaveMemItems(storage::kCategoryComment);
}
bool TfrmData::BeforeSaveMemNote() {
  return BeforeSaveMemItems(storage::kCategoryNote);
}
bool TfrmData::BeforeSaveMemInfo() {
  return BeforeSaveMemItems(storage::kCategoryInfo);
}
// Products need no key preparation. Returning true lets SaveSeriesTable go on to the write.
bool TfrmData::BeforeSaveMemProducts() {
  return true;
}

// ---- the save operations -----------------------------------------------------------------------

bool TfrmData::SaveKVTData() {
  const std::string format = services::GetMsgTxt("4002");
  services::InitProgress(format, {std::string()}, 0, 0, 0);
  std::unique_ptr<StagedWrite> staged;
  paradox::DirectoryLock productLock;
  // All preparation happens before any table is written. The staged copy takes the update
  // directory first, then the product lock follows in the order LockProductForSave requires, and
  // the held series are read once for every refresh of this save.
  bool ok = services::Guard(kUnit, "SaveKVTData", [&] {
    CheckSaveTarget();
    staged = std::make_unique<StagedWrite>(DatabaseUpdate);
    productLock = LockProductForSave(DatabaseKVT);
    heldSeries_ = HeldSeries();
  });
  if (ok) {
    // Snapshot of the recorded table names, to be put back in memory if any later step fails.
    const RecordedNames before = SnapshotRecordedNames();
    // The && chain stops at the first failing table. Main comes last, so it writes the series row
    // with the table names the earlier saves recorded and numbers the catalogue with every table
    // in place.
    ok = SaveMemHeader(format) && SaveMemHeaderDescription(format) && SaveMemSelection(format) &&
         SaveMemProdInfo(format) && SaveMemPart(format) && SaveMemDocument(format) &&
         SaveMemPrice(format) && SaveMemComment(format) && SaveMemNote(format) &&
         SaveMemInfo(format) && SaveMemProducts(format) && SaveMemMain(format);
    // Committed only when every table was written. Otherwise staged.reset drops the staging copy
    // without touching the update database.
    if (ok) ok = services::Guard(kUnit, "SaveKVTData", [&] { staged->Commit(); });
    // The series row must name the tables the update database really holds.
    if (!ok) RestoreRecordedNames(before);
  }
  staged.reset();
  productLock.Release();
  // The cache is dropped so a later save run on its own reads the held series afresh.
  heldSeries_.reset();
  services::InitProgress("%s", {std::string()}, 0, 0, 0);
  services::HideProgress();
  return ok;
}

paradox::DirectoryLock LockProductForSave(const db::Database& product) {
  // The refresh reads many product tables; a deletion or merge committed into the product
  // database between two of them would show some from before it and some from after. Taken
  // after the update directory's exclusive lock: a merge holds its source shared while it
  // waits for its destination, so the opposite order could wait on each other.
  return paradox::DirectoryLock(product.Directory(), paradox::DirectoryLockMode::Shared);
}

// Preconditions of every save: the series is open, its main table active and both databases
// connected. Failing any of them raises 2002 before the staging copy exists.
void TfrmData::CheckSaveTarget() {
  if (!opened_.KVT || !Model.memKVTMain.Active() || !DatabaseUpdate.Connected() ||
      !DatabaseKVT.Connected()) {
    throw services::KvtError("2002");
  }
  if (SameDirectory(DatabaseUpdate.Directory(), DatabaseKVT.Directory())) {
    // Saving refreshes the update tables from the product database; into itself that would
    // read and replace the same files.
    throw std::runtime_error("The update directory is the product database itself: " +
                             DatabaseUpdate.Directory());
  }
  // Both the current key and, for a moved series, the opened centre's key are checked.
  CheckSeriesKey(selection_.KVTCenter, selection_.KVTSeries);
  if (!selection_.OpenedCenter.empty())
    CheckSeriesKey(selection_.OpenedCenter, selection_.KVTSeries);
}

// With no KVTMain in the update database, the set is empty, meaning no series is held yet.
std::set<std::string> TfrmData::HeldSeries() {
  std::set<std::string> held;
  db::Table main("tblHeldSeries", session_);
  main.SetDatabaseName(kDbUpdate);
  main.SetTableName("KVTMain");
  if (!main.Exists()) return held;
  main.Open();
  for (main.First(); !main.Eof(); main.Next()) held.insert(SeriesKeyOfRow(main));
  main.Close();
  return held;
}

// Takes the recorded name fields of the first memory row matching the open series
// case-insensitively. With no such row the snapshot is empty, and RestoreRecordedNames then does
// nothing.
TfrmData::RecordedNames TfrmData::SnapshotRecordedNames() {
  RecordedNames names;
  db::MemTable& main = Model.memKVTMain;
  const db::Field& centre = main.FieldByName("PROCENTR");
  const db::Field& series = main.FieldByName("PUMPSERIE");
  for (int row = 0; row < main.RecordCount(); ++row) {
    if (!text::SameText(main.ValueAt(row, centre).AsString(), selection_.KVTCenter) ||
        !text::SameText(main.ValueAt(row, series).AsString(), selection_.KVTSeries)) {
      continue;
    }
    for (const char* field : kRecordedNameFields) {
      names.emplace_back(field, main.ValueAt(row, main.FieldByName(field)).AsString());
    }
    break;
  }
  return names;
}

// Writes the snapshot back into the open series' row without firing the common events. Failures
// are reported by Guard but not returned.
void TfrmData::RestoreRecordedNames(const RecordedNames& names) {
  db::MemTable& main = Model.memKVTMain;
  if (names.empty() || !main.Active()) return;
  services::Guard(kUnit, "SaveKVTData", [&] {
    const db::Bookmark position = main.GetBookmark();
    if (main.IsEditing()) main.Cancel();
    if (main.Locate("PROCENTR;PUMPSERIE",
                    {db::Value(selection_.KVTCenter), db::Value(selection_.KVTSeries)},
                    db::LocateOptions{true, false})) {
      // The events are re-enabled only if they were on before, judged by BeforePost being
      // assigned.
      const bool events = static_cast<bool>(main.BeforePost);
      Model.MemCommonEventsDisable(main);
      main.Edit();
      for (const auto& [field, value] : names) main.FieldByName(field).SetValue(value);
      main.Post();
      if (events) Model.MemCommonEventsEnable(main);
    }
    storage::RestoreBookmark(&main, position, true);
  });
}

// The mapping list of a language write: the language columns, then the series key and the key
// word (item language tables: the key word only).
std::function<bool(std::vector<std::string>&)> TfrmData::LangMappings(const std::string& name,
                                                                      const std::string& keyword,
                                                                      bool seriesKey) {
  // Example: name and key word SELTEXT with the series key give the language pairs such as
  // "_SELTEXT_UK=UK", then "PROCENTR=ProdCentr", "PUMPSERIE=ProdSerie", "SELTEXT=KeyWord" and the
  // two version fields.
  return [this, name, keyword, seriesKey](std::vector<std::string>& list) {
    if (!CreateMappingsLang(name, list)) return false;
    if (seriesKey) {
      list.push_back("PROCENTR=ProdCentr");
      list.push_back("PUMPSERIE=ProdSerie");
    }
    list.push_back(keyword + "=KeyWord");
    list.push_back(std::string(model::kLangDBVerField) + "=DBVer");
    list.push_back(std::string(model::kLangKVTVerField) + "=KVTVer");
    return true;
  };
}

std::function<bool(std::vector<std::string>&)> TfrmData::TemplateMappings(storage::TableKind kind) {
  // The list is built when the write runs, after SaveSeriesTable has closed the template.
  return [this, kind](std::vector<std::string>& list) {
    return CreateMappings(&Templates().Template(kind), list);
  };
}

bool TfrmData::SaveSharedWithLanguage(const char* operation, const std::string& format,
                                      db::MemTable& memory, const std::function<bool()>& before,
                                      const char* label, storage::TqfTable& table,
                                      storage::TableKind kind, const std::string& keyFields,
                                      const char* languageLabel, storage::TqfTable& language,
                                      storage::TableKind languageKind, const std::string& keyword) {
  // The opened centre is quoted even when empty. Its clean-up conditions only run for a moved
  // series, which needs a non-empty opened centre.
  const std::string centre = Quoted(selection_.KVTCenter);
  const std::string series = Quoted(selection_.KVTSeries);
  const std::string opened = Quoted(selection_.OpenedCenter);
  std::vector<SaveWrite> writes;
  SaveWrite main{label, &table, kind};
  // Both writes remove only the rows of this centre and series, since the header, description and
  // ProdInfo tables hold every series.
  main.removeFilter = text::Format(kHeaderFilter, {centre, series});
  main.mappings = TemplateMappings(kind);
  main.keyFields = keyFields;
  main.refresh = true;
  main.cleanUp = text::Format(kHeaderFilter, {opened, series});
  writes.push_back(main);
  SaveWrite lang{languageLabel, &language, languageKind};
  lang.removeFilter = text::Format(kLangHeaderFilter, {centre, series});
  lang.mappings = LangMappings(keyword, keyword, true);
  lang.keyFields = "ProdCentr;ProdSerie;KeyWord";
  lang.refresh = true;
  lang.cleanUp = text::Format(kLangHeaderFilter, {opened, series});
  writes.push_back(lang);
  return SaveSeriesTable(operation, format, memory, before, writes, {});
}

bool TfrmData::SaveMemHeader(const std::string& format) {
  return SaveSharedWithLanguage(
      "SaveMemHeader", format, Model.memKVTHeader, [this] { return BeforeSaveMemHeader(); },
      "Header", tblKVTHeader, K::kKVTHeader, "PROCENTR;PUMPSERIE;CODEPOS;SELGROUP",
      "Header language", tblLangKVTHeader, K::kLangKVTHeader, "SECTHEADER");
}

bool TfrmData::SaveMemHeaderDescription(const std::string& format) {
  return SaveSharedWithLanguage(
      "SaveMemHeaderDescription", format, Model.memKVTHeaderDescription,
      [this] { return BeforeSaveMemHeaderDescription(); }, "Header description",
      tblKVTHeaderDescription, K::kKVTHeaderDescription, "PROCENTR;PUMPSERIE;CODEPOS",
      "Header description language", tblLangKVTHeaderDescription, K::kLangKVTHeaderDescription,
      "SECTHEADER");
}

bool TfrmData::SaveMemProdInfo(const std::string& format) {
  return SaveSharedWithLanguage(
      "SaveMemProdInfo", format, Model.memKVTProdInfo, [this] { return BeforeSaveMemProdInfo(); },
      "ProdInfo", tblKVTProdInfo, K::kKVTProdInfo, "PROCENTR;PUMPSERIE;CATEGORY;PNO",
      "ProdInfo language", tblLangKVTProdInfo, K::kLangKVTProdInfo, "PNONAME");
}

// No remove filter: the whole Selection table is replaced, as its name is recorded per series.
// Nothing is refreshed from the product database.
bool TfrmData::SaveMemSelection(const std::string& format) {
  std::vector<SaveWrite> writes;
  SaveWrite main{"Selection", &tblKVTSelection, K::kKVTSelection};
  main.mappings = TemplateMappings(K::kKVTSelection);
  main.destinationBeforePost = [this](db::Dataset& d) { tblSaveBeforePostKVTSelection(d); };
  writes.push_back(main);
  SaveWrite lang{"Selection language", &tblLangKVTSelection, K::kLangKVTSelection};
  lang.mappings = LangMappings("SELTEXT", "SELTEXT", true);
  writes.push_back(lang);
  // Reset so the destination's IMPORTORDER numbers start at 1 for this save.
  saveSelectionCounter_ = 0;
  return SaveSeriesTable(
      "SaveMemSelection", format, Model.memKVTSelection,
      [this] { return BeforeSaveMemSelection(); }, writes,
      [this] { StoreTableNames("DBSEL", tblKVTSelection, "DBSELLANG", tblLangKVTSelection); });
}

bool TfrmData::SaveMemItems(int category, const std::string& format) {
  const ItemKind& kind = kItemKinds[static_cast<std::size_t>(category - 1)];
  db::MemTable& memory = *Model.ItemTable(category);
  const std::string keyword = kind.keyword;
  const std::string label = kind.label;
  std::vector<SaveWrite> writes;
  // The labels live in this frame because each write keeps only a c_str pointer. They stay valid
  // until SaveSeriesTable returns.
  const std::array<std::string, 2> labels = {label, label + " 900"};
  for (const bool x900 : {false, true}) {
    SaveWrite write{labels[x900 ? 1 : 0].c_str(), &Table(x900 ? kind.x : kind.plain),
                    x900 ? kind.x : kind.plain};
    write.mappings = TemplateMappings(write.templateKind);
    // Splits the memory rows by _X900: the first write takes rows without it, the 900 write rows
    // with it.
    write.memoryFilter = [x900](db::Dataset& d, bool& accept) {
      accept = BoolOf(d, "_X900") == x900;
    };
    // Only price writes normalise AMOUNT as rows are posted.
    if (category == storage::kCategoryPrice) {
      write.destinationBeforePost = [this](db::Dataset& d) { tblSaveBeforePostKVTPrice(d); };
    }
    writes.push_back(write);
  }
  const std::string languageLabel = label + " language";
  SaveWrite lang{languageLabel.c_str(), &Table(kind.language), kind.language};
  lang.mappings = LangMappings("ITEM", keyword, false);
  lang.memoryFilter = [keyword](db::Dataset& d, bool& accept) {
    accept = !TextOf(d, keyword).empty();
  };
  // Selects this series' rows among the shared language rows by key word. Removal uses this event
  // because no filter text can express it.
  lang.destinationFilter = [this](db::Dataset& d, bool& accept) {
    accept = KeyWordOfSeries(TextOf(d, "KeyWord"), selection_.KVTCenter, selection_.KVTSeries);
  };
  // Some item language tables carry the series key beside the key word; deleting and merging
  // select their rows by it. Rows the refresh brings in belong to other series and keep theirs.
  lang.destinationBeforePost = [this](db::Dataset& d) {
    if (!KeyWordOfSeries(TextOf(d, "KeyWord"), selection_.KVTCenter, selection_.KVTSeries)) return;
    if (db::Field* centre = d.FindField("ProdCentr")) centre->SetValue(selection_.KVTCenter);
    if (db::Field* series = d.FindField("ProdSerie")) series->SetValue(selection_.KVTSeries);
  };
  lang.removeByFilterEvent = true;
  lang.refresh = true;
  // Example: opened centre C1 and series S7 remove the rows whose key word starts with C1S7.
  lang.cleanUp = "KeyWord LIKE '" + Quoted(selection_.OpenedCenter + selection_.KVTSeries) + "%'";
  writes.push_back(lang);
  return SaveSeriesTable(
      kind.operation, format, memory, [this, category] { return BeforeSaveMemItems(category); },
      writes,
      [this, &kind] {
        // kind refers into the static table, so capturing it by reference outlives this call. Only
        // the plain and 900 table names are recorded, not the language table.
        StoreTableNames(kind.nameField, Table(kind.plain), kind.nameFieldX, Table(kind.x));
      });
}

bool TfrmData::SaveMemPart(const std::string& format) {
  return SaveMemItems(storage::kCategoryPart, format);
}
bool TfrmData::SaveMemDocument(const std::string& format) {
  return SaveMemItems(storage::kCategoryDocument, format);
}
bool TfrmData::SaveMemPrice(const std::string& format) {
  return SaveMemItems(storage::kCategoryPrice, format);
}
bool TfrmData::SaveMemComment(const std::string& format) {
  return SaveMemItems(storage::kCategoryComment, format);
}
bool TfrmData::SaveMemNote(const std::string& format) {
  return SaveMemItems(storage::kCategoryNote, format);
}
bool TfrmData::SaveMemInfo(const std::string& format) {
  return SaveMemItems(storage::kCategoryInfo, format);
}

bool TfrmData::SaveMemProducts(const std::string& format) {
  // A moved series removes its product rows under the opened centre, so the old rows do not remain
  // beside the new ones.
  const bool moved = !selection_.OpenedCenter.empty() &&
                     !text::SameText(selection_.OpenedCenter, selection_.KVTCenter);
  std::vector<SaveWrite> writes;
  SaveWrite write{"Products", &tblKVTProducts, K::kKVTProducts};
  write.removeFilter =
      text::Format(kProductsFilter, {Quoted(moved ? selection_.OpenedCenter : selection_.KVTCenter),
                                     Quoted(selection_.KVTSeries)});
  write.mappings = TemplateMappings(K::kKVTProducts);
  // Only products both valid and selected are written.
  write.memoryFilter = [](db::Dataset& d, bool& accept) {
    accept = BoolOf(d, "_Valid") && BoolOf(d, "_Selected");
  };
  write.keyFields = "Code";
  write.mode = SaveMode::kAppendUpdate;
  write.refresh = true;
  writes.push_back(write);
  return SaveSeriesTable("SaveMemProducts", format, Model.memKVTProducts,
                         [this] { return BeforeSaveMemProducts(); }, writes, {});
}

bool TfrmData::SaveMemMain(const std::string& format) {
  if (Model.memKVTSeries.IsEditing()) {
    // A pending edit of the series table is posted first; if that fails, the main save does not
    // start.
    if (!services::Guard(kUnit, "SaveMemMain", [&] { Model.memKVTSeries.Post(); })) return false;
  }
  // Another process may have created or saved other series since this one was loaded: the
  // catalogue as the update directory holds it now (under the save's lock) keeps their rows,
  // and only the open series' row comes from memory. Its rows filed under the centre it was
  // opened with go as well.
  const std::string centre = selection_.KVTCenter;
  const std::string series = selection_.KVTSeries;
  const std::string opened =
      selection_.OpenedCenter.empty() ? selection_.KVTCenter : selection_.OpenedCenter;
  // Example: with series S saved under N and opened under O, disk rows (N,S) and (O,S) are removed
  // while (N,T) stays. Both sides are trimmed and compared case-insensitively.
  const auto ownRowOnDisk = [centre, series, opened](const char* centreField,
                                                     const char* seriesField) {
    return [=](db::Dataset& row, bool& accept) {
      const std::string rowCentre = text::Trim(TextOf(row, centreField));
      accept = text::SameText(text::Trim(TextOf(row, seriesField)), series) &&
               (text::SameText(rowCentre, centre) || text::SameText(rowCentre, opened));
    };
  };
  // Only the open series' row leaves memory, so the catalogue rows of other series on disk are
  // kept as they are.
  const db::FilterRecordEvent ownRowInMemory = [centre, series](db::Dataset& row, bool& accept) {
    accept = text::SameText(TextOf(row, "PROCENTR"), centre) &&
             text::SameText(TextOf(row, "PUMPSERIE"), series);
  };
  // A catalogue the update directory lacks starts as the product database's, as every shared
  // table does; one it has is not refreshed, since it lists exactly the series it holds.
  const auto missing = [this](const char* name) {
    db::Table probe("tblCatalogueProbe", session_);
    probe.SetDatabaseName(kDbUpdate);
    probe.SetTableName(name);
    return !probe.Exists();
  };
  std::vector<SaveWrite> writes;
  SaveWrite main{"Main", &tblKVTMain, K::kKVTMain};
  main.mappings = TemplateMappings(K::kKVTMain);
  main.keyFields = "PROCENTR;PUMPSERIE";
  main.mode = SaveMode::kAppendUpdate;
  main.destinationFilter = ownRowOnDisk("PROCENTR", "PUMPSERIE");
  main.removeByFilterEvent = true;
  main.memoryFilter = ownRowInMemory;
  writes.push_back(main);
  SaveWrite lang{"Main language", &tblLangKVTMain, K::kLangKVTMain};
  lang.mappings = LangMappings("PUMPTEXT", "PUMPTEXT", true);
  lang.keyFields = "ProdCentr;ProdSerie";
  lang.mode = SaveMode::kAppendUpdate;
  // The language catalogue is refreshed only when the update directory lacks it. The main
  // catalogue's creation and refresh are done by PrepareCatalogue.
  lang.refresh = missing("LangKVTMain");
  lang.destinationFilter = ownRowOnDisk("ProdCentr", "ProdSerie");
  lang.removeByFilterEvent = true;
  lang.memoryFilter = ownRowInMemory;
  writes.push_back(lang);
  return SaveSeriesTable(
      "SaveMemMain", format, Model.memKVTMain,
      [this] { return BeforeSaveMemMain() && PrepareCatalogue(); }, writes,
      [this] {
        // After the rows are written, the whole catalogue is numbered finally, then the recorded
        // table names are checked against the tables on disk.
        NumberCatalogue(tblKVTMain, false);
        ChkUnikTablesSeries(&tblKVTMain, &Model.memKVTMain);
      });
}

// Makes the disk catalogue ready for the main write: it is created and filled from the product
// database if absent, then opened and given provisional numbers so the incoming row's number
// cannot meet one still on disk.
bool TfrmData::PrepareCatalogue() {
  if (!Model.memKVTMain.Locate("PROCENTR;PUMPSERIE",
                               {db::Value(selection_.KVTCenter), db::Value(selection_.KVTSeries)},
                               db::LocateOptions{true, false})) {
    // Without its row in memory the save would only remove the series from the catalogue.
    throw services::KvtError("1011", {selection_.KVTCenter + "/" + selection_.KVTSeries});
  }
  storage::TqfTable& catalogue = tblKVTMain;
  db::Table& templ = Templates().Template(K::kKVTMain);
  try {
    if (CreateMissingTable(catalogue, templ)) {
      catalogue.Open();
      RefreshFromProduct(catalogue, true);
    }
  } catch (...) {
    // The template and tblTmp are unbound on both exits, so the write that follows can rebind
    // them.
    ReleaseScratchTables(templ);
    throw;
  }
  ReleaseScratchTables(templ);
  if (!catalogue.Active()) catalogue.Open();
  NumberCatalogue(catalogue, true);
  return true;
}

// IMPORTORDER is unique and follows the order of the codes over the whole catalogue, so one row
// added or removed renumbers the others. Every row first gets a number below all present and
// below zero, which no row keeps; the final numbers then never meet a number still in use.
void TfrmData::NumberCatalogue(db::Table& catalogue, bool provisionalOnly) {
  db::Field& order = catalogue.FieldByName("IMPORTORDER");
  struct Entry {
    db::Value series;
    bool isAcc;
  };
  std::vector<Entry> rows;
  // Starting at 0 keeps every provisional number negative. For example, existing numbers 5, 7 and
  // 9 become -1, -2 and -3, while -3 and 4 become -4 and -5.
  std::int64_t lowest = 0;
  for (catalogue.First(); !catalogue.Eof(); catalogue.Next()) {
    rows.push_back({catalogue.FieldByName("PUMPSERIE").GetValue(), BoolOf(catalogue, "ISACC")});
    if (!order.IsNull()) lowest = std::min<std::int64_t>(lowest, order.AsInteger());
  }
  for (catalogue.First(); !catalogue.Eof(); catalogue.Next()) {
    catalogue.Edit();
    order.SetAsInteger(--lowest);
    catalogue.Post();
  }
  if (provisionalOnly) return;
  // The rank of each row among the codes, as BeforeSaveMemMain numbers the memory rows.
  std::vector<std::size_t> byCode(rows.size());
  for (std::size_t i = 0; i < byCode.size(); ++i) byCode[i] = i;
  // The sort is stable, so rows with equal series values keep their walk order and get consecutive
  // ranks.
  std::stable_sort(byCode.begin(), byCode.end(), [&rows](std::size_t a, std::size_t b) {
    return db::Value::Compare(rows[a].series, rows[b].series) < 0;
  });
  std::vector<std::int64_t> numbers(rows.size());
  for (std::size_t rank = 0; rank < byCode.size(); ++rank) {
    const std::size_t row = byCode[rank];
    // Rank is 1-based, matching BeforeSaveMemMain's recNo. For example, the alphabetically first
    // series gets MakeKeyValKVTMainImportOrder(1, its ISACC).
    numbers[row] = model::MakeKeyValKVTMainImportOrder(static_cast<int>(rank + 1), rows[row].isAcc);
  }
  std::size_t index = 0;
  // Numbers are applied by walk position, pairing each row with the entry collected for it in the
  // first pass.
  for (catalogue.First(); !catalogue.Eof() && index < numbers.size(); catalogue.Next()) {
    catalogue.Edit();
    order.SetAsInteger(numbers[index++]);
    catalogue.Post();
  }
}

// ---- save-time handlers
// --------------------------------------------------------------------------

void TfrmData::tblSaveBeforePostKVTSelection(db::Dataset& dataset) {
  // Numbers destination rows 1, 2, 3 in the order they are posted. The counter is reset by
  // SaveMemSelection.
  dataset.FieldByName("IMPORTORDER").SetValue(++saveSelectionCounter_);
}

void TfrmData::tblSaveBeforePostKVTPrice(db::Dataset& dataset) {
  db::Field& amount = dataset.FieldByName("AMOUNT");
  std::string value = amount.AsString();
  // An empty amount is stored as "0". Otherwise the local decimal separator becomes a comma; for
  // example, with '.' as separator, "12.50" is stored as "12,50".
  if (value.empty()) {
    value = "0";
  } else {
    std::replace(value.begin(), value.end(), services::DecimalSeparator(), ',');
  }
  amount.SetValue(value);
}

// ---- the recorded names of the per-series tables
// -------------------------------------------------

void TfrmData::StoreTableNames(const char* field, storage::TqfTable& table, const char* fieldX,
                               storage::TqfTable& tableX) {
  // Records the names the tables were written under in the open series' row. It fails with 1010
  // when memory is inactive and with 1011 when the row is missing.
  db::MemTable& main = Model.memKVTMain;
  if (!main.Active()) throw services::KvtError("1010", {main.Name()});
  const db::Bookmark position = main.GetBookmark();
  if (!main.Locate("PROCENTR;PUMPSERIE",
                   {db::Value(selection_.KVTCenter), db::Value(selection_.KVTSeries)})) {
    throw services::KvtError("1011", {main.Name()});
  }
  const std::array<std::pair<const char*, storage::TqfTable*>, 2> pairs = {
      std::pair{field, &table}, std::pair{fieldX, &tableX}};
  std::array<std::string, 2> old;
  main.Edit();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    db::Field& recorded = main.FieldByName(pairs[i].first);
    old[i] = recorded.AsString();
    recorded.SetValue(pairs[i].second->TableName());
  }
  main.Post();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    storage::TqfTable& destination = *pairs[i].second;
    const std::string oldName = BareTableName(old[i]);
    // Nothing is deleted when no name was recorded or when the table kept its name.
    if (oldName.empty() || text::SameText(oldName, destination.TableName())) continue;
    // The destination is closed and repointed at its old name to delete that table. It is left
    // closed, so the pack step of SaveSeriesTable skips it.
    destination.Close();
    destination.SetTableName(oldName);
    if (destination.Exists()) destination.DeleteTable();
  }
  storage::RestoreBookmark(&main, position, true);
}

// Clears each recorded name whose table is missing or empty in the update database, in both the
// catalogue row and memory. Empty tables are deleted. tblTmp's binding is saved and restored
// around the checks.
void TfrmData::ChkUnikTablesSeries(db::Table* table, db::MemTable* memKVTMain) {
  if (table == nullptr || memKVTMain == nullptr || !table->Active() || !memKVTMain->Active()) {
    throw services::KvtError("2002");
  }
  db::LocateOptions anyCase;
  anyCase.caseInsensitive = true;
  // The catalogue row is found by series alone, case-insensitively; the memory row by centre and
  // series.
  if (!table->Locate("PUMPSERIE", db::Value(selection_.KVTSeries), anyCase) ||
      !memKVTMain->Locate("PROCENTR;PUMPSERIE",
                          {db::Value(selection_.KVTCenter), db::Value(selection_.KVTSeries)},
                          anyCase)) {
    throw services::KvtError("2002");
  }
  const bool tmpWasActive = tblTmp.Active();
  const std::string tmpDatabase = tblTmp.DatabaseName();
  const std::string tmpName = tblTmp.TableName();
  table->Edit();
  memKVTMain->Edit();
  try {
    for (const char* field : kRecordedNameFields) {
      const std::string name = BareTableName(table->FieldByName(field).AsString());
      bool keep = false;
      if (!name.empty()) {
        tblTmp.Close();
        tblTmp.SetDatabaseName(kDbUpdate);
        tblTmp.SetTableName(name);
        if (tblTmp.Exists()) {
          tblTmp.Open();
          keep = !tblTmp.IsEmpty();
          tblTmp.Close();
          // An empty table is deleted as well as unrecorded.
          if (!keep) tblTmp.DeleteTable();
        }
      }
      if (!keep) {
        table->FieldByName(field).SetValue(std::string());
        memKVTMain->FieldByName(field).SetValue(std::string());
      }
    }
    table->Post();
    memKVTMain->Post();
  } catch (...) {
    // Both edits are cancelled on failure, so neither the disk row nor the memory row keeps a
    // partial clearing.
    if (table->IsEditing()) table->Cancel();
    if (memKVTMain->IsEditing()) memKVTMain->Cancel();
    tblTmp.Close();
    tblTmp.SetDatabaseName(tmpDatabase);
    tblTmp.SetTableName(tmpName);
    throw;
  }
  tblTmp.Close();
  tblTmp.SetDatabaseName(tmpDatabase);
  tblTmp.SetTableName(tmpName);
  if (tmpWasActive) tblTmp.Open();
}

// ---- texts
// ---------------------------------------------------------------------------------------

bool TfrmData::SetKVTMainLanguage() {
  db::MemTable& main = Model.memKVTMain;
  db::MemTable& series = Model.memKVTSeries;
  // An inactive main table leaves nothing to translate and counts as success.
  if (!main.Active()) return true;
  main.DisableControls();
  series.DisableControls();
  const bool ok = services::Guard(kUnit, "SetKVTMainLanguage", [&] {
    if (main.IsEditing()) main.Post();
    if (series.IsEditing()) series.Post();
    Model.MemCommonEventsDisable(main);
    Model.MemCommonEventsDisable(series);
    const db::Bookmark mainPosition = main.GetBookmark();
    const db::Bookmark seriesPosition = series.Active() ? series.GetBookmark() : db::kNoBookmark;
    auto restore = [&] {
      main.Refresh();
      if (series.Active()) series.Refresh();
      Model.MemCommonEventsEnable(main);
      Model.MemCommonEventsEnable(series);
      storage::RestoreBookmark(&main, mainPosition, true);
      storage::RestoreBookmark(&series, seriesPosition, true);
    };
    try {
      // Each main row's series record is rebuilt from its ID, ISACC, series and centre. The first
      // failure aborts the walk with 2002.
      for (main.First(); !main.Eof(); main.Next()) {
        if (!Model.InitMemKVTSeriesRecord(series, TextOf(main, "ID"), false, BoolOf(main, "ISACC"),
                                          TextOf(main, "PUMPSERIE"), TextOf(main, "PROCENTR"))) {
          throw services::KvtError("2002");
        }
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
  });
  main.EnableControls();
  series.EnableControls();
  return ok;
}

// Copies each grid column _Pos<n> into the current-language SECTHEADER column of the description
// rows. For example, CODEPOS 3 takes _Pos3, and a position without such a column is left
// unchanged.
bool TfrmData::SaveMemHeaderDescr() {
  services::WaitCursor wait;
  db::MemTable& grid = Model.memKVTHeaderDescr;
  db::MemTable& description = Model.memKVTHeaderDescription;
  // An inactive grid leaves nothing to copy and counts as success.
  if (!grid.Active()) return true;
  return services::Guard(kUnit, "SaveMemHeaderDescr", [&] {
    if (grid.IsEditing()) grid.Post();
    if (!description.Active()) throw services::KvtError("2002");
    if (description.IsEditing()) description.Post();
    description.DisableControls();
    Model.MemCommonEventsDisable(description);
    const std::string target = model::LangField("SECTHEADER", services::GetCurLanguageUpper());
    auto restore = [&] {
      // A failing row's edit is cancelled before the events and controls come back on.
      if (description.IsEditing()) description.Cancel();
      Model.MemCommonEventsEnable(description);
      description.EnableControls();
    };
    try {
      for (description.First(); !description.Eof(); description.Next()) {
        const db::Field* column = grid.FindField(text::Format(
            "_Pos%d", {static_cast<int>(description.FieldByName("CODEPOS").AsInteger())}));
        if (column == nullptr) continue;
        description.Edit();
        description.FieldByName(target).SetValue(column->GetValue());
        description.Post();
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
  });
}

}  // namespace datamodule
