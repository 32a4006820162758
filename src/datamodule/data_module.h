// TfrmData: the data module, the one object that owns the engine session, the six connections,
// every table object of a KVT database and the memory tables of the open series, and that
// offers the system's named operations on them.
//
// Table objects are resolved to a physical table and a connection through the table directory
// (GetTableName, GetDataBaseName), never by fixed names. Directories come from the options and
// are checked by the Chk…Path operations before a connection is made; every operation reports
// its own failure (unit "Data") and returns false or an empty result.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datamodule/sel_trees.h"
#include "merge/merge.h"
#include "model/edit_model.h"
#include "model/item_filters.h"
#include "platform/db/memtable.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "pricing/price_sum.h"
#include "pricing/reprice_update.h"
#include "pricing/rounding.h"
#include "services/ports.h"
#include "storage/qf_table.h"
#include "storage/templates.h"

namespace datamodule {

// What a directory check reads and compares (defined with the checks).
struct PathSpec;

// Database names of the connections.
inline constexpr char kDbSystem[] = "dbSystem";
inline constexpr char kDbKVT[] = "dbKVT";
inline constexpr char kDbUpdate[] = "dbUpdate";
inline constexpr char kDbBackup[] = "dbBackup";
inline constexpr char kDbMergeSrc[] = "dbMergeSrc";
inline constexpr char kDbMergeDst[] = "dbMergeDst";

// The series chosen in the open dialog and what loading learned of it.
struct SeriesSelection {
  std::string KVTCenter;
  std::string KVTSeries;
  std::string KVTAccValidFor;
  // The centre the series was opened under; saving cleans it up when the series was moved to
  // another centre (KVTCenter) while it was edited.
  std::string OpenedCenter;
  services::TqfOpenMode OpenMode = services::qfOpen;
  bool IsAcc = false;
  bool IsPumpDependent = false;
  bool IsAccDependent = false;
  int CodePositions = 0;
};

// Whether the last open of each connection succeeded; every close clears its flag. KVT is also
// the state of the loaded series.
struct OpenFlags {
  bool System = false;
  bool Backup = false;
  bool Update = false;
  bool KVT = false;
  bool MergeSrc = false;
  bool MergeDst = false;
};

class TfrmData {
 private:
  // First member: the connections and tables below join it and must go before it does.
  db::Session session_{"Default"};

 public:
  TfrmData();
  ~TfrmData();
  TfrmData(const TfrmData&) = delete;
  TfrmData& operator=(const TfrmData&) = delete;

  db::Session& Session() { return session_; }
  // The template module, whose tables are TqfTables of this session.
  storage::TfrmTemplate& Templates() { return *templates_; }

  // ---- components, in component order --------------------------------------------------------
  db::Database DatabaseSystem{kDbSystem, session_};
  db::Database DatabaseKVT{kDbKVT, session_};
  db::Database DatabaseUpdate{kDbUpdate, session_};
  db::Database DatabaseBackup{kDbBackup, session_};
  db::Database DatabaseMergeSrc{kDbMergeSrc, session_};
  db::Database DatabaseMergeDst{kDbMergeDst, session_};

  storage::TqfTable tblKVTMain{"tblKVTMain", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTMain{"tblLangKVTMain", storage::qftDefault, session_};
  storage::TqfTable tblKVTHeader{"tblKVTHeader", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTHeader{"tblLangKVTHeader", storage::qftDefault, session_};
  storage::TqfTable tblKVTHeaderDescription{"tblKVTHeaderDescription", storage::qftDefault,
                                            session_};
  storage::TqfTable tblLangKVTHeaderDescription{"tblLangKVTHeaderDescription", storage::qftDefault,
                                                session_};
  storage::TqfTable tblKVTSelection{"tblKVTSelection", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTSelection{"tblLangKVTSelection", storage::qftDefault, session_};
  storage::TqfTable tblKVTProdInfo{"tblKVTProdInfo", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTProdInfo{"tblLangKVTProdInfo", storage::qftDefault, session_};
  storage::TqfTable tblKVTPart{"tblKVTPart", storage::qftDefault, session_};
  storage::TqfTable tblKVTPartX{"tblKVTPartX", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTPart{"tblLangKVTPart", storage::qftDefault, session_};
  storage::TqfTable tblKVTDoc{"tblKVTDoc", storage::qftDefault, session_};
  storage::TqfTable tblKVTDocX{"tblKVTDocX", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTDoc{"tblLangKVTDoc", storage::qftDefault, session_};
  storage::TqfTable tblKVTPrice{"tblKVTPrice", storage::qftDefault, session_};
  storage::TqfTable tblKVTPriceX{"tblKVTPriceX", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTPrice{"tblLangKVTPrice", storage::qftDefault, session_};
  storage::TqfTable tblKVTComment{"tblKVTComment", storage::qftDefault, session_};
  storage::TqfTable tblKVTCommentX{"tblKVTCommentX", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTComment{"tblLangKVTComment", storage::qftDefault, session_};
  storage::TqfTable tblKVTNote{"tblKVTNote", storage::qftDefault, session_};
  storage::TqfTable tblKVTNoteX{"tblKVTNoteX", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTNote{"tblLangKVTNote", storage::qftDefault, session_};
  storage::TqfTable tblKVTInfo{"tblKVTInfo", storage::qftDefault, session_};
  storage::TqfTable tblKVTInfoX{"tblKVTInfoX", storage::qftDefault, session_};
  storage::TqfTable tblLangKVTInfo{"tblLangKVTInfo", storage::qftDefault, session_};
  storage::TqfTable tblFactDefault{"tblFactDefault", storage::qftDefault, session_};
  storage::TqfTable tblUserDefault{"tblUserDefault", storage::qftDefault, session_};
  storage::TqfTable tblKVTProducts{"tblKVTProducts", storage::qftDefault, session_};
  storage::TqfTable tblKVTRounding{"tblKVTRounding", storage::qftDefault, session_};
  storage::TqfTable tblTmp{"tblTmp", storage::qftDefault, session_};
  storage::TqfTable tblMergeSrc{"tblMergeSrc", storage::qftDefault, session_};
  storage::TqfTable tblMergeDst{"tblMergeDst", storage::qftDefault, session_};
  storage::TqfTable tblKVTMainMergeSrc{"tblKVTMainMergeSrc", storage::qftDefault, session_};
  storage::TqfTable tblKVTMainMergeDst{"tblKVTMainMergeDst", storage::qftDefault, session_};

  db::Query qryKVTMainSupplier{"qryKVTMainSupplier", session_};
  db::Query qryHeader{"qryHeader", session_};
  db::Query qrySelection{"qrySelection", session_};
  db::Query qryPrices{"qryPrices", session_};
  db::Query qryDelete{"qryDelete", session_};

  // The price rounding steps of the open series, rebuilt from memKVTRounding.
  pricing::TRoundingList RoundingList;

  // The language list: LanguageID, LanguageDescr, in LanguageID order.
  db::MemTable memLangMain{"memLangMain"};

  // The table object of a kind of the schema.
  storage::TqfTable& Table(storage::TableKind kind) const;
  // The schema definition a table object stands for; null for the scratch and merge tables and
  // for objects of other modules.
  const storage::TableTemplate* TableDefinition(const db::Dataset* table) const;
  // The number a component got at creation (1, 2, ... in component order); 0 for none of ours.
  int ComponentTag(const void* component) const;

  // ---- memory tables of the edit model ------------------------------------------------------
  // The edit model registers its memory tables here when it creates them; they get the next
  // component numbers and are closed by CloseKVTMem. Not owned.
  void RegisterMemTable(const std::string& objectName, db::MemTable& table);
  void UnregisterMemTable(db::MemTable& table);
  db::MemTable* FindMemTable(std::string_view objectName) const;
  std::vector<db::MemTable*> MemTables() const;

  // ---- state ---------------------------------------------------------------------------------
  SeriesSelection& Selection() { return selection_; }
  const SeriesSelection& Selection() const { return selection_; }

  // The memory tables of the open series; they read the current selection from this module.
  model::EditModel Model{[this] {
    return model::CurrentSelection{selection_.KVTCenter,       selection_.KVTSeries,
                                   selection_.KVTAccValidFor,  selection_.IsAcc,
                                   selection_.IsPumpDependent, selection_.IsAccDependent};
  }};
  OpenFlags& Opened() { return opened_; }
  const OpenFlags& Opened() const { return opened_; }
  // While the user is logged on, closing a series keeps the language list open.
  bool LoggedOn() const { return loggedOn_; }
  void SetLoggedOn(bool loggedOn) { loggedOn_ = loggedOn; }
  // The session's private directory, made at program start.
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(std::string dir) { privateDir_ = std::move(dir); }
  // The LanguageID values of the language list in its order.
  const std::vector<std::string>& LangArray() const { return langArray_; }

  // ---- session and connections ---------------------------------------------------------------
  bool InitSession(db::Database* database);
  bool InitDataBase(db::Database* database, const std::string& path);
  bool CloseSession(db::Database* database);
  bool CloseDataBase(db::Database* database);

  bool OpenSystem();
  bool OpenBackup();
  bool OpenUpdate();
  bool OpenLanguage();
  bool CloseSystem();
  bool CloseBackup();
  bool CloseUpdate();
  bool CloseKVT();
  bool CloseMergeSrc();
  bool CloseMergeDst();
  bool CloseLanguage();
  bool CloseKVTMem();
  bool SaveSystem();

  // ---- table directory -----------------------------------------------------------------------
  // The physical name of a table object, reduced to a bare file name: a recorded name can never
  // point outside the directory of the connection. A failure is reported and then propagates.
  std::string GetTableName(db::Table* table, bool useStored);
  // dbUpdate for structures; else dbKVT, or dbUpdate when the update option is on and the table
  // (as currently named) exists in the update directory. Empty after a reported failure.
  std::string GetDataBaseName(db::Table* table, bool forStructure);
  // DBSYSTEM, DBBACKUP, DBUPDATE, DBKVT (letter case ignored); null after a reported failure.
  db::Database* GetDataBase(const std::string& name);
  // The item memory table of a category 1..6; null for other categories and while the edit
  // model has not registered it.
  db::MemTable* GetItemMemTbl(int category) const;
  // The product-centre field of a memory table of the series; empty after a reported failure.
  std::string GetSupplierFieldName(const db::Dataset* table);

  // ---- lists kept in the options -------------------------------------------------------------
  bool LoadMemLangMain();
  bool SetSuppliers();
  bool SetLanguages();
  bool InitLangArray();

  // ---- opening a series (unit "Data") -----------------------------------------------------------
  // Runs the open dialog and takes over its choice; false when cancelled or after a report.
  bool OpenKVTProduct(services::TqfOpenMode mode);
  bool OpenKVT(services::TqfOpenMode mode);
  bool OpenKVTDelete(services::TqfOpenMode mode);
  bool OpenMergeSrc(services::TqfOpenMode mode);
  bool OpenMergeDst(services::TqfOpenMode mode);

  // ---- loading a series ------------------------------------------------------------------------
  bool OpenKVTData(services::TqfOpenMode mode);
  bool OpenKVTDataDelete(services::TqfOpenMode mode);
  // Copies a table into a memory table; the memory table's before-post event completes each row.
  bool LoadMem(db::MemTable* memory, db::Table* table, const std::vector<std::string>& mappings,
               bool required, bool rebuild, db::Table* templ);
  bool LoadMemMain(services::TqfOpenMode mode, const std::string& format);
  bool LoadMemHeader(services::TqfOpenMode mode, const std::string& format);
  bool LoadMemHeaderDescription(const std::string& format);
  bool LoadMemSelection(const std::string& format);
  bool LoadMemProdInfo(const std::string& format);
  bool LoadMemPart(const std::string& format);
  bool LoadMemDocument(const std::string& format);
  bool LoadMemPrice(const std::string& format);
  bool LoadMemComment(const std::string& format);
  bool LoadMemNote(const std::string& format);
  bool LoadMemInfo(const std::string& format);
  bool LoadMemRounding();
  bool LoadMemProducts(const std::string& format);
  // Generates the products of the open series from its parts into memKVTProducts (make-price
  // page); the count is checked before any code is built. True also when nothing was generated.
  bool LoadMemMakePriceProducts(const std::string& format);
  // Prices the selected products of memKVTProducts from the price items of the series; a
  // product whose items disagree on currency or discount, or whose amount is no number, is not
  // valid and says why in _PreView. True also when memKVTPart is empty (nothing happens).
  bool LoadMemMakePricePrices(const std::string& format);
  // The names of price item numbers 0..25 in the AppLanguage language (empty without a row).
  std::vector<std::string> MakePriceItemNames();
  // The price items of memKVTPrice compiled for pricing, with their names. Throws KvtError 2002
  // when the table is closed or a code filter cannot be read.
  pricing::TPriceSummer MakePriceSummer();
  // SaveMemProducts as one commit of the update database, refused like a save of the series
  // when the update directory cannot take it (the product database itself, no connection).
  bool SaveMakePriceProducts(const std::string& format);
  // Generates the position descriptions (and their texts) of every series from the headers.
  bool InitTableHeaderDescription(const std::string& databaseName, bool force);
  bool LoadMemHeaderDescr();
  bool LoadMemItemPreview();
  bool LoadMemItemOverview();
  // Appends the preview/overview rows of the items of one item table that pass its item filter.
  bool LoadMemItem(db::MemTable* target, db::MemTable* item, bool preview);
  // The state of the product selection page and the item filters that read it.
  model::ProductSelectionState ProductSelection;
  model::ItemFilters ItemFilter{Model.CodeState, ProductSelection};
  // The nine selection trees of the main window, bound to this module.
  TSelectionTrees Trees{*this};

  // ---- saving a series (unit "Data"; everything is written into the update database) --------
  bool SaveKVTData();
  bool SaveMemHeader(const std::string& format);
  bool SaveMemHeaderDescription(const std::string& format);
  bool SaveMemSelection(const std::string& format);
  bool SaveMemProdInfo(const std::string& format);
  bool SaveMemPart(const std::string& format);
  bool SaveMemDocument(const std::string& format);
  bool SaveMemPrice(const std::string& format);
  bool SaveMemComment(const std::string& format);
  bool SaveMemNote(const std::string& format);
  bool SaveMemInfo(const std::string& format);
  bool SaveMemProducts(const std::string& format);
  bool SaveMemMain(const std::string& format);
  bool BeforeSaveMemMain();
  bool BeforeSaveMemHeader();
  bool BeforeSaveMemHeaderDescription();
  bool BeforeSaveMemSelection();
  bool BeforeSaveMemProdInfo();
  bool BeforeSaveMemPart();
  bool BeforeSaveMemDocument();
  bool BeforeSaveMemPrice();
  bool BeforeSaveMemComment();
  bool BeforeSaveMemNote();
  bool BeforeSaveMemInfo();
  bool BeforeSaveMemProducts();
  enum class SaveMode { kAppend, kAppendUpdate };
  void ReleaseScratchTables(db::Table& templ);
  bool CreateMissingTable(storage::TqfTable& destination, db::Table& templ);
  void RefreshFromProduct(storage::TqfTable& destination, bool created);
  // Writes the (filtered) rows of a memory table into a destination of the update database.
  bool SaveMem(db::MemTable* memory, storage::TqfTable* destination, db::Table* templ,
               const std::string& keyFields, const std::vector<std::string>& mappings,
               SaveMode mode, bool refresh, bool removeFirst, bool removeByFilterEvent);
  bool CreateMappings(db::Table* templ, std::vector<std::string>& list);
  bool CreateMappingsLang(const std::string& name, std::vector<std::string>& list);
  bool SetKVTMainLanguage();
  bool SaveMemHeaderDescr();

  // ---- the "Update prices" page without its widgets (unit "Main") ---------------------------
  // Each acts on the chosen price rows (the rows the page's grid shows; empty: every row).
  // Apply reads the page's texts; an outcome, when given, gets the rows left unchanged.
  bool UpdatePricesApply(std::string_view percent, std::string_view amount,
                         std::string_view currency, std::string_view discount,
                         const pricing::RowChooser& chosen,
                         pricing::RepriceOutcome* outcome = nullptr);
  bool UpdatePricesCancel(const pricing::RowChooser& chosen);
  // Copies the chosen proposals into the stored prices and writes the price tables into the
  // update database as one commit; after a failure the update database and the rows are as
  // before. Only while page 5 is the active page.
  bool SavePrices(const pricing::RowChooser& chosen);
  // The OK of the rounding steps dialog: the decimals edits, then the rounding list rebuilt.
  bool SettingsCalculateOk(const std::vector<pricing::RoundingEdit>& edits);

  // ---- creating and deleting series -------------------------------------------------------
  // Keeps only the recorded per-series table names whose update table has rows. Throws.
  void ChkUnikTablesSeries(db::Table* table, db::MemTable* memKVTMain);
  bool DeleteSerieKVT();
  // One step of deleting the selected series: a statement removing the rows of a table that
  // match the condition, or the files (.db, .px, .val) of one of the series' own tables.
  struct DeletionStep {
    std::string operation;  // the statement operation; empty for files
    std::string table;      // the table the statement works on, or the bare name of the files
    std::string condition;  // the statement's WHERE condition
    bool files = false;
  };
  // What DeleteSerieKVT removes, in its order, without changing anything. Throws KvtError 2002
  // when the KVT database is not connected or the catalogue does not list the series.
  std::vector<DeletionStep> DeletionPlan();
  bool DeleteSerieKVTFactDefault();
  bool DeleteSerieKVTHeader();
  bool DeleteSerieKVTHeaderDescription();
  bool DeleteSerieKVTProdInfo();
  bool DeleteSerieKVTProducts();
  bool DeleteSerieLangKVT();
  bool DeleteSerieLangKVTComments();
  bool DeleteSerieLangKVTDocs();
  bool DeleteSerieLangKVTFiles();
  bool DeleteSerieLangKVTHeader();
  bool DeleteSerieLangKVTHeaderDescription();
  bool DeleteSerieLangKVTInfo();
  bool DeleteSerieLangKVTInfoExtra();
  bool DeleteSerieLangKVTMain();
  bool DeleteSerieLangKVTNotes();
  bool DeleteSerieLangKVTParts();
  bool DeleteSerieLangKVTPrices();
  bool DeleteSerieLangKVTProdInfo();
  bool DeleteSerieKVTMain();

  // ---- merging a centre or a series between databases (unit "Data") -------------------------
  // Runs the two open dialogs and the merge; the connections are closed afterwards. The
  // destination changes as a whole or not at all; the source is only read. With a report, what
  // the merge did (or, dry, would do) is recorded there; a dry run commits nothing.
  bool MergeKVTData();
  bool MergeKVTData(merge::MergeReport* report, bool dryRun);
  bool MergeKVTMain(const std::string& format);
  bool MergeKVTMain(const std::string& format, merge::MergeReport* report, bool dryRun);
  bool MergeTbl(storage::TqfTable* source, storage::TqfTable* destination, storage::CopyMode mode,
                bool copy, const db::FilterRecordEvent& filterEvent, db::Table* templ);
  bool BindMergeTables(storage::TqfTable* source, storage::TqfTable* destination,
                       const std::string& name, const std::string& filter);
  void DeleteMergeDstTable(const std::string& name);
  bool MergeSeriesTable(const std::string& nameField);
  bool MergeSharedTable(storage::TqfTable* source, storage::TqfTable* destination, db::Table* templ,
                        bool alreadyBound, bool copy, const std::vector<std::string>* stale,
                        const std::string& filter, const std::string& name);
  bool MergeLangTable(db::Table* templ, bool keep, const std::vector<std::string>* stale,
                      const std::string& filter, const std::string& name);
  // Renumbers IMPORTORDER of both catalogues; the destination's rows are written, the source's
  // new numbers are kept in a copy in memory that the merge copies from. Throws.
  void RenumberImportOrder(storage::TqfTable* source, storage::TqfTable* destination);
  void memOnFilterRecordMergeSrcTblLang(db::Dataset& dataset, bool& accept);

  // ---- directory checks and queries ----------------------------------------------------------
  bool ChkMergeSrcPath();
  bool ChkMergeDstPath();
  bool ChkLanguagePath();
  bool ChkVELAPath();
  bool ChkNetDirPath();
  bool ChkBackupPath();
  bool ChkUpdatePath();
  bool ChkSystemPath();
  bool ChkKVTPath();
  bool ChkHelpPath();
  std::string GetMergeSrcPath();
  std::string GetMergeDstPath();
  std::string GetLanguagePath();
  std::string GetVELAPath();
  std::string GetNetDirPath();
  std::string GetBackupPath();
  std::string GetUpdatePath();
  std::string GetSystemPath();
  std::string GetHelpPath();
  std::string GetKVTPath(bool mustExist);

 private:
  // Throws KvtError 1002 when the option's directory is missing or differs from the connected
  // database's (or the active session's) directory; returns the option's value.
  std::string CheckedPath(const PathSpec& spec, bool mustExist = true);
  bool ChkPath(const PathSpec& spec);
  std::string GetPath(const PathSpec& spec);
  struct LoadPart;
  struct LoadSpec;
  bool LoadSeriesTable(const LoadSpec& spec);
  bool OpenKVTConnection(services::TqfOpenMode mode, bool (TfrmData::*load)(services::TqfOpenMode));
  bool OpenMergeConnection(services::TqfOpenMode mode, const char* operation,
                           db::Database& database, bool& flag, bool (TfrmData::*close)(),
                           bool (TfrmData::*check)(), std::string (TfrmData::*path)());
  // Binds a table object for loading: stored name, loading database, the given filter.
  void BindForLoad(storage::TqfTable& table, const std::string& filter);
  void ReleaseAfterLoad(storage::TqfTable& table);
  bool LoadMemItems(int category, const std::string& format);
  bool LoadMemItemTarget(db::MemTable& target, bool preview, const char* operation);
  struct SaveWrite;
  // Refuses a save that cannot be made safely: no series loaded, no connections, the update
  // directory being the product database, a series key that cannot select its rows. Throws.
  void CheckSaveTarget();
  // The series the update database already holds (its KVTMain), as SeriesKeyText texts.
  std::set<std::string> HeldSeries();
  // The catalogue of the update database as the save finds it, created from the product
  // database's when missing, its import numbers made provisional. Throws.
  bool PrepareCatalogue();
  // Numbers IMPORTORDER afresh in code order over every row of the catalogue table.
  void NumberCatalogue(db::Table& catalogue, bool provisionalOnly);
  using RecordedNames = std::vector<std::pair<std::string, std::string>>;
  RecordedNames SnapshotRecordedNames();
  void RestoreRecordedNames(const RecordedNames& names);
  // Refuses a new series whose centre is not one of the known centres or whose code is not
  // two code signs or is taken already. Throws KvtError.
  void ChkNewSeries();
  bool SaveSeriesTable(const char* operation, const std::string& format, db::MemTable& memory,
                       const std::function<bool()>& before, std::vector<SaveWrite>& writes,
                       const std::function<void()>& afterWrites);
  bool SaveSharedWithLanguage(const char* operation, const std::string& format,
                              db::MemTable& memory, const std::function<bool()>& before,
                              const char* label, storage::TqfTable& table, storage::TableKind kind,
                              const std::string& keyFields, const char* languageLabel,
                              storage::TqfTable& language, storage::TableKind languageKind,
                              const std::string& keyword);
  bool SaveMemItems(int category, const std::string& format);
  bool BeforeSaveMemItems(int category);
  std::function<bool(std::vector<std::string>&)> LangMappings(const std::string& name,
                                                              const std::string& keyword,
                                                              bool seriesKey);
  std::function<bool(std::vector<std::string>&)> TemplateMappings(storage::TableKind kind);
  // Records the names of the two per-series tables just written in the series row and removes
  // the tables of the names recorded before when they differ.
  void StoreTableNames(const char* field, storage::TqfTable& table, const char* fieldX,
                       storage::TqfTable& tableX);
  void AfterScrollUpdateProgress(db::Dataset& dataset);
  void tblSaveBeforePostKVTSelection(db::Dataset& dataset);
  void tblSaveBeforePostKVTPrice(db::Dataset& dataset);
  bool OpenDirectoryDatabase(db::Database& database, const PathSpec& spec, bool& flag,
                             const char* operation);
  std::string ResolveTableName(const db::Table* table, bool useStored) const;
  void ForgetClosedConnections();
  void Number(const void* component);

  // The state of the merge in progress; null outside MergeKVTMain.
  struct MergeRun;
  MergeRun* mergeRun_ = nullptr;
  std::unique_ptr<storage::TfrmTemplate> templates_;
  std::vector<storage::TqfTable*> kindTables_;  // in TableKind order
  std::unordered_map<const void*, int> tags_;
  int nextTag_ = 1;
  std::vector<std::pair<std::string, db::MemTable*>> memTables_;

  SeriesSelection selection_;
  OpenFlags opened_;
  bool loggedOn_ = false;
  std::string privateDir_;
  std::vector<std::string> langArray_;
  // The text the progress display shows while a table is copied, and the bar's position.
  std::string progressText_;
  int progressCount_ = 0;
  int progressTotal_ = 0;
  // Numbers the rows of the selection table as they are written.
  int saveSelectionCounter_ = 0;
  // While a save runs: the series whose rows the update tables already hold, which refreshing
  // from the product database must leave alone.
  std::optional<std::set<std::string>> heldSeries_;
};

// A recorded or generated table name without directory, drive and extension ("C:\x\HXA_QZ01.DB"
// gives "HXA_QZ01"). Throws for a name that reduces to nothing usable ("..", "a/.db").
std::string BareTableName(std::string_view recorded);

// Two directory texts name the same directory: equal once both end in one separator, or
// both existing and one directory on disk (through letter case, links or "..").
bool SameDirectory(const std::string& a, const std::string& b);

}  // namespace datamodule
