/*
 * Tests how the data module maps its table objects to physical table names and its connections to
 * database names. The fixture registers a one-row memory table named memKVTMain that holds the
 * table names recorded for a series, which GetTableName reads when asked for stored names. The
 * module's lookups resolve template-bound tables, series-derived names, recorded names,
 * update-directory connections, edit-model memory tables and component tags. Most tests end by
 * draining the reports with TakeReports: every failure path must leave exactly one report naming
 * the unit "Data" and the method, and every success path must leave none.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "datamodule_fixture.h"
#include "platform/db/memtable.h"
#include "services/kvt_error.h"
#include "storage/table_names.h"

namespace datamodule::test {
namespace {

using K = storage::TableKind;

// Adds the recorded-name memory table to the shared data-module fixture; tests that never call
// RegisterMain run without any series row.
class TableDirectoryTest : public DataModuleTest {
 protected:
  // memKVTMain as the edit model will register it: one row holding the recorded names.
  void RegisterMain(const std::string& dbSel) {
    // Each call rebuilds the columns and the single row from nothing, so the loops that call it
    // once per case never see an earlier case's row or columns.
    main_.Close();
    main_.ClearFields();
    for (K kind : storage::PerSeriesTableKinds()) {
      // One 80-character string column per per-series table kind, named by that kind's template
      // name field; the two FieldByName calls below depend on DBSEL and DBPARTSX being among
      // these.
      main_.AddField(db::FieldDef{storage::GetTableTemplate(kind).nameField, db::FieldType::kString,
                                  80, false});
    }
    main_.Open();
    main_.Append();
    main_.FieldByName("DBSEL").SetAsString(dbSel);
    // DBPARTSX stays fixed while DBSEL varies, so the tests can check that a bad DBSEL value never
    // changes what another column resolves to.
    main_.FieldByName("DBPARTSX").SetAsString("HXA_QZ91");
    main_.Post();
    // The stored-name path of GetTableName finds this row through the registration name;
    // FailuresAreReportedAndPropagate shows that without it, stored lookups fail with
    // "Initialization error!".
    Data().RegisterMemTable("memKVTMain", main_);
  }

  db::MemTable main_{"memKVTMain"};
};

// For every kind, the object name comes from the template and TableDefinition maps the object back
// to that same template. Tables not tied to a series keep the template's table name whether stored
// names are asked for or not.
TEST_F(TableDirectoryTest, FixedTablesHaveTheirPhysicalNames) {
  for (K kind : storage::AllTableKinds()) {
    const storage::TableTemplate& definition = storage::GetTableTemplate(kind);
    EXPECT_EQ(Data().Table(kind).Name(), definition.objectName);
    EXPECT_EQ(Data().TableDefinition(&Data().Table(kind)), &definition);
    if (definition.PerSeries()) continue;
    for (bool useStored : {false, true}) {
      EXPECT_EQ(Data().GetTableName(&Data().Table(kind), useStored), definition.tableName);
    }
  }
  EXPECT_EQ(Data().GetTableName(&Data().tblKVTMain, false), "KVTMain");
  EXPECT_EQ(Data().GetTableName(&Data().tblKVTRounding, true), "KVTRounding");
  EXPECT_TRUE(TakeReports().empty());
}

// Series tables take their names from the selected centre and series, for example HXA and QZ give
// KVTSel_HXA_QZ, and HXA_QZ01 for parts; numbers 01 to 06 are the main tables and 91 to 96 their X
// counterparts.
TEST_F(TableDirectoryTest, SeriesTablesAreNamedAfterTheSelectedSeries) {
  Data().Selection().KVTCenter = "HXA";
  Data().Selection().KVTSeries = "QZ";
  const std::pair<storage::TqfTable*, const char*> cases[] = {
      {&Data().tblKVTSelection, "KVTSel_HXA_QZ"},
      {&Data().tblLangKVTSelection, "LangKVTSel_HXA_QZ"},
      {&Data().tblKVTPart, "HXA_QZ01"},
      {&Data().tblKVTPartX, "HXA_QZ91"},
      {&Data().tblKVTDoc, "HXA_QZ02"},
      {&Data().tblKVTDocX, "HXA_QZ92"},
      {&Data().tblKVTPrice, "HXA_QZ03"},
      {&Data().tblKVTPriceX, "HXA_QZ93"},
      {&Data().tblKVTComment, "HXA_QZ04"},
      {&Data().tblKVTCommentX, "HXA_QZ94"},
      {&Data().tblKVTNote, "HXA_QZ05"},
      {&Data().tblKVTNoteX, "HXA_QZ95"},
      {&Data().tblKVTInfo, "HXA_QZ06"},
      {&Data().tblKVTInfoX, "HXA_QZ96"},
  };
  for (const auto& [table, expected] : cases) {
    EXPECT_EQ(Data().GetTableName(table, false), expected) << table->Name();
  }
  // With no centre selected, a series table has no name; this yields an empty string without a
  // report.
  Data().Selection().KVTCenter.clear();
  EXPECT_EQ(Data().GetTableName(&Data().tblKVTPart, false), "");
  EXPECT_TRUE(TakeReports().empty());
}

// A recorded name is cut to its bare file name. Directories with either slash, a drive prefix,
// surrounding spaces and a .db extension in any case are dropped, so "C:\x\KVTSel_HXA_QZ.db" gives
// KVTSel_HXA_QZ. An empty recorded name passes through as empty and is not reported.
TEST_F(TableDirectoryTest, RecordedNamesCannotReachOutsideTheDatabase) {
  const std::pair<const char*, const char*> cases[] = {
      {"..\\..\\etc\\passwd", "passwd"},
      {"/etc/passwd", "passwd"},
      {"C:\\x\\KVTSel_HXA_QZ.db", "KVTSel_HXA_QZ"},
      {"a/b\\c.DB", "c"},
      {"C:KVTSel_HXA_QZ.DB", "KVTSel_HXA_QZ"},
      {"../../../tmp/HXA_QZ01.db", "HXA_QZ01"},
      {"  \\\\server\\share\\KVTSel_HXA_QZ  ", "KVTSel_HXA_QZ"},
      {"KVTSel_HXA_QZ", "KVTSel_HXA_QZ"},
      {"", ""},
  };
  for (const auto& [recorded, expected] : cases) {
    SCOPED_TRACE(recorded);
    RegisterMain(recorded);
    EXPECT_EQ(Data().GetTableName(&Data().tblKVTSelection, true), expected);
    // The DBPARTSX column still gives HXA_QZ91 whatever DBSEL holds.
    EXPECT_EQ(Data().GetTableName(&Data().tblKVTPartX, true), "HXA_QZ91");
  }
  EXPECT_TRUE(TakeReports().empty());

  // Names that reduce to no table at all are refused, reported and passed on.
  for (const char* recorded : {"..", "a/..", "C:\\x\\.db", "x\\", "bad\tname.db"}) {
    SCOPED_TRACE(recorded);
    RegisterMain(recorded);
    // The tab case shows that a name with a control character is refused along with names that
    // reduce to nothing.
    EXPECT_THROW(Data().GetTableName(&Data().tblKVTSelection, true), std::exception);
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    // A report wraps the inner message after "Unable to initialize tablename: " and two CRLF
    // pairs; the same layout appears in the next test.
    EXPECT_EQ(
        reports[0].text,
        std::string("Unable to initialize tablename: \r\n\r\nInvalid table name: ") + recorded);
    EXPECT_EQ(reports[0].unit, "Data");
    EXPECT_EQ(reports[0].operation, "GetTableName");
  }
}

// Tables with no template are refused by object name: the temporary table, the merge-source table,
// and a TqfTable the module does not own. A null table pointer is refused too, and so is a stored
// lookup while no series row is registered. Each throws KvtError and leaves one report.
TEST_F(TableDirectoryTest, FailuresAreReportedAndPropagate) {
  storage::TqfTable stranger("tblStranger");
  struct Case {
    db::Table* table;
    bool useStored;
    std::string inner;
  };
  const Case cases[] = {
      {&Data().tblTmp, false, "Unknown table tag (tblTmp)!"},
      {&Data().tblKVTMainMergeSrc, false, "Unknown table tag (tblKVTMainMergeSrc)!"},
      {&stranger, false, "Unknown table tag (tblStranger)!"},
      {nullptr, false, "Initialization error!"},
      // Recorded names need the series row.
      {&Data().tblKVTSelection, true, "Initialization error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    EXPECT_THROW(Data().GetTableName(c.table, c.useStored), services::KvtError);
    EXPECT_EQ(TakeReports(),
              (std::vector<Report>{
                  {"Unable to initialize tablename: \r\n\r\n" + c.inner, "Data", "GetTableName"}}));
  }
  // A series row without the name column (a table read with the columns it has).
  db::MemTable bare("memKVTMain");
  // A series row read with only the columns its table has: the missing DBSEL column must still
  // produce an exception, and the report must mention DBSEL.
  bare.AddField(db::FieldDef{"PUMPSERIE", db::FieldType::kString, 2, false});
  bare.Open();
  Data().RegisterMemTable("memKVTMain", bare);
  EXPECT_THROW(Data().GetTableName(&Data().tblKVTSelection, true), std::exception);
  const auto reports = TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].text.find("DBSEL"), std::string::npos) << reports[0].text;
  // bare is a local, so it is unregistered before it goes out of scope.
  Data().UnregisterMemTable(bare);
}

// The update connection is used only when the option is on, the connection is open and the table
// exists in the update directory. Structure lookups ask for the update connection whatever the
// option says.
TEST_F(TableDirectoryTest, DatabaseNameFollowsTheUpdateOption) {
  const std::string update = Opt().GetUpdateDir();
  // Only KVTMain gets a file in the update directory, which is what separates its cases from
  // KVTHeader's.
  MakeTable(update, "kvtmain", K::kKVTMain);
  Data().tblKVTMain.SetTableName("KVTMain");
  Data().tblKVTHeader.SetTableName("KVTHeader");
  // The update directory's tables are read only through its open connection.
  Opt().SetUseUpdate(true);
  // The option alone is not enough: before OpenUpdate the table still reads from dbKVT.
  EXPECT_EQ(Data().GetDataBaseName(&Data().tblKVTMain, false), "dbKVT");
  ASSERT_TRUE(Data().OpenUpdate());
  struct Case {
    db::Table* table;
    bool forStructure;
    bool useUpdate;
    std::string expected;
  };
  const Case cases[] = {
      {&Data().tblKVTMain, false, true, "dbUpdate"},
      {&Data().tblKVTMain, false, false, "dbKVT"},
      {&Data().tblKVTHeader, false, true, "dbKVT"},
      {&Data().tblKVTHeader, true, false, "dbUpdate"},
      {&Data().tblKVTMain, true, false, "dbUpdate"},
      // Not bound yet: the name the table directory gives it.
      {&Data().tblLangKVTMain, false, true, "dbKVT"},
      {&Data().tblTmp, false, true, "dbKVT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table->Name() + (c.useUpdate ? " update on" : " update off"));
    // The option is set before each case because GetDataBaseName reads it on every call.
    Opt().SetUseUpdate(c.useUpdate);
    EXPECT_EQ(Data().GetDataBaseName(c.table, c.forStructure), c.expected);
  }
  // Without an update directory the database's own tables are read.
  Opt().SetUseUpdate(true);
  SetOption("UpdateDir", "");
  EXPECT_EQ(Data().GetDataBaseName(&Data().tblKVTMain, false), "dbKVT");
  EXPECT_TRUE(TakeReports().empty());

  // A null table gives an empty name plus one report, not an exception.
  EXPECT_EQ(Data().GetDataBaseName(nullptr, false), "");
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Initialization error!", "Data", "GetDataBaseName"}}));
}

// Both directories hold KVTMain, with one row in the kvt directory and two in the update
// directory, so the record count shows which one was opened. The table is closed before it is
// renamed and rebound, then reopened.
TEST_F(TableDirectoryTest, TablePresentInUpdateDirectoryIsReadFromThere) {
  const std::string kvt = NewDir("kvt");
  const std::string update = Opt().GetUpdateDir();
  MakeTable(kvt, "KVTMain", K::kKVTMain,
            {{{"PUMPSERIE", "QZ"}, {"PROCENTR", "HXA"}, {"IMPORTORDER", 10001}}});
  MakeTable(
      update, "KVTMain", K::kKVTMain,
      {{{"PUMPSERIE", "QA"}, {"PROCENTR", "HXA"}, {"IMPORTORDER", 10001}, {"PUMPTEXT", "HXAQA"}},
       {{"PUMPSERIE", "QZ"}, {"PROCENTR", "HXA"}, {"IMPORTORDER", 10002}, {"PUMPTEXT", "HXAQZ"}}});
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseKVT, kvt));
  ASSERT_TRUE(Data().OpenUpdate());
  for (bool useUpdate : {true, false}) {
    SCOPED_TRACE(useUpdate);
    Opt().SetUseUpdate(useUpdate);
    storage::TqfTable& table = Data().tblKVTMain;
    table.Close();
    table.SetTableName(Data().GetTableName(&table, true));
    table.SetDatabaseName(Data().GetDataBaseName(&table, false));
    table.Open();
    EXPECT_EQ(table.RecordCount(), useUpdate ? 2 : 1);
    table.Close();
  }
  EXPECT_TRUE(TakeReports().empty());
}

// Logical database names match regardless of letter case, so DBSYSTEM and DbKvt both resolve.
TEST_F(TableDirectoryTest, DatabasesByLogicalName) {
  const std::pair<const char*, db::Database*> cases[] = {
      {"DBSYSTEM", &Data().DatabaseSystem},
      {"dbBackup", &Data().DatabaseBackup},
      {"dbupdate", &Data().DatabaseUpdate},
      {"DbKvt", &Data().DatabaseKVT},
  };
  for (const auto& [name, database] : cases) EXPECT_EQ(Data().GetDataBase(name), database);
  EXPECT_TRUE(TakeReports().empty());
  // The merge-source connection, the empty name and near misses are all unknown here; each gives
  // nullptr and its own report.
  for (const char* name : {"dbMergeSrc", "", "dbKVT2"}) {
    EXPECT_EQ(Data().GetDataBase(name), nullptr);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{std::string("Unknow database name: ") + name,
                                                   "Data", "GetDataBase"}}));
  }
}

TEST_F(TableDirectoryTest, MemoryTablesOfTheEditModel) {
  model::EditModel& edit = Data().Model;
  const std::vector<db::MemTable*> items = {&edit.memKVTPart,  &edit.memKVTDocument,
                                            &edit.memKVTPrice, &edit.memKVTComment,
                                            &edit.memKVTNote,  &edit.memKVTInfo};
  // Item categories 1 to 6 map in order to parts, documents, prices, comments, notes and info. The
  // out-of-range values 0 and 7 give nullptr, and the check at the end of this block shows they
  // are not reported.
  for (int category = 1; category <= 6; ++category) {
    EXPECT_EQ(Data().GetItemMemTbl(category), items[static_cast<std::size_t>(category - 1)]);
  }
  EXPECT_EQ(Data().GetItemMemTbl(0), nullptr);
  EXPECT_EQ(Data().GetItemMemTbl(7), nullptr);
  for (db::MemTable* table : edit.Tables()) {
    EXPECT_EQ(Data().FindMemTable(table->Name()), table) << table->Name();
  }

  EXPECT_EQ(Data().GetSupplierFieldName(&edit.memKVTSeries), "PumpCenter");
  EXPECT_EQ(Data().GetSupplierFieldName(&edit.memKVTProducts), "Supplier");
  for (db::MemTable* table :
       {&edit.memKVTPart, &edit.memKVTInfo, &edit.memKVTHeaderDescr, &edit.memKVTMain}) {
    EXPECT_EQ(Data().GetSupplierFieldName(table), "PROCENTR") << table->Name();
  }
  EXPECT_TRUE(TakeReports().empty());
  // A dataset with no supplier column gives an empty name and a report naming that dataset.
  EXPECT_EQ(Data().GetSupplierFieldName(&Data().memLangMain), "");
  EXPECT_EQ(
      TakeReports(),
      (std::vector<Report>{{"Unexpected dataset (memLangMain)!", "Data", "GetSupplierFieldName"}}));

  // The edit model reads the series the open dialog chose.
  Data().Selection().KVTCenter = "HXA";
  Data().Selection().KVTSeries = "QZ";
  // The edit model was fetched before the assignments, so its Selection follows the module's
  // current values rather than values taken earlier.
  EXPECT_EQ(edit.Selection().centre, "HXA");
  EXPECT_EQ(edit.Selection().series, "QZ");
}

// Tags rise strictly in component order: the databases, then the tables by kind, then the helper
// tables and queries. A memory table registered later gets a tag above all of them.
TEST_F(TableDirectoryTest, ComponentsAreNumberedInComponentOrder) {
  std::vector<const void*> order = {&Data().DatabaseSystem, &Data().DatabaseMergeDst};
  for (K kind : storage::AllTableKinds()) order.push_back(&Data().Table(kind));
  order.insert(order.end(), {&Data().tblTmp, &Data().tblKVTMainMergeDst, &Data().qryKVTMainSupplier,
                             &Data().qryDelete, &Data().memLangMain});
  int previous = 0;
  for (const void* component : order) {
    const int tag = Data().ComponentTag(component);
    EXPECT_GT(tag, previous);
    previous = tag;
  }
  db::MemTable late("memKVTHeader");
  Data().RegisterMemTable("memKVTHeader", late);
  EXPECT_GT(Data().ComponentTag(&late), previous);
  // The address of a local int is not a component, so its tag is 0.
  EXPECT_EQ(Data().ComponentTag(&previous), 0);
  Data().UnregisterMemTable(late);

  // Table objects are found by identity, whatever they are called now.
  Data().tblKVTHeader.SetName("renamed");
  // Renaming the object does not change its kind or its physical name.
  EXPECT_EQ(Data().TableDefinition(&Data().tblKVTHeader)->kind, K::kKVTHeader);
  EXPECT_EQ(Data().GetTableName(&Data().tblKVTHeader, false), "KVTHeader");
}

TEST_F(TableDirectoryTest, TemplatesAreProgramTablesOfTheModuleSession) {
  // The KVTMain template is a TqfTable with the default persistent setting; with the structure
  // lookup it binds to this module's update connection.
  db::Table& main = Data().Templates().Template(K::kKVTMain);
  auto* table = dynamic_cast<storage::TqfTable*>(&main);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->LoadPersistent(), storage::qftDefault);
  // Bound to the update connection of this module for a structure copy.
  ASSERT_TRUE(Data().OpenUpdate());
  MakeTable(Opt().GetUpdateDir(), "KVTMain", K::kKVTMain);
  table->SetDatabaseName(Data().GetDataBaseName(table, true));
  table->SetTableName("KVTMain");
  EXPECT_TRUE(table->Exists());
  // Undoes the binding made here to the template the module shares.
  Data().Templates().ResetTemplate(K::kKVTMain);
}

// BareTableName removes the directory and only the last extension, so "HXA.QZ.db" keeps its inner
// dot. Input that is only spaces gives an empty string, while input that leaves no usable name
// throws runtime_error.
TEST(BareTableNameTest, ReducesToFileName) {
  EXPECT_EQ(BareTableName("/data/kvt/HXA_QZ01.DB"), "HXA_QZ01");
  EXPECT_EQ(BareTableName("HXA.QZ.db"), "HXA.QZ");
  EXPECT_EQ(BareTableName("   "), "");
  EXPECT_THROW(BareTableName("..."), std::runtime_error);
  EXPECT_THROW(BareTableName("/"), std::runtime_error);
}

}  // namespace
}  // namespace datamodule::test
