#include "platform/db/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/expr.h"
#include "platform/db/table.h"
#include "platform/paradox/table.h"

namespace db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const char* const kLanguages = "UK, SE, DE, FR, ES, HU, PR, PL, L1, L2";

// Column "NAME:A3" (Alpha 3), "NAME:S" (Short), "NAME:L" (Logical) or "NAME:I" (Long).
FieldDef ParseColumn(const std::string& spec) {
  const auto colon = spec.find(':');
  FieldDef def;
  def.name = spec.substr(0, colon);
  const std::string type = spec.substr(colon + 1);
  if (type[0] == 'A') {
    def.type = FieldType::kString;
    def.size = std::stoi(type.substr(1));
  } else if (type == "S") {
    def.type = FieldType::kSmallInt;
  } else if (type == "L") {
    def.type = FieldType::kBoolean;
  } else {
    def.type = FieldType::kInteger;
  }
  return def;
}

// A directory of small KVT tables, reached through the connection "dbKVT".
class KvtDirectory : public ::testing::Test {
 protected:
  // The tables are made once per suite and copied for every test, which is much faster than
  // creating them through the commit each time.
  static void SetUpTestSuite() {
    templateDir_ =
        fs::temp_directory_path() / ("tavros_query_" + std::to_string(::getpid()) + "_template");
    fs::remove_all(templateDir_);
    fs::create_directories(templateDir_);
    MakeKvtTables(templateDir_);
  }

  static void TearDownTestSuite() { fs::remove_all(templateDir_); }

  static void CopyTables(const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(templateDir_)) {
      fs::copy_file(entry.path(), to / entry.path().filename());
    }
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir = fs::temp_directory_path() / ("tavros_query_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    CopyTables(dir);
    database.SetDatabaseName("dbKVT");
    database.Params() = {"PATH=" + dir.string()};
    database.Open();
  }

  void TearDown() override {
    database.Close();
    fs::remove_all(dir);
  }

  static void Make(const fs::path& directory, const std::string& name,
                   const std::vector<std::string>& columns, const std::string& key,
                   const std::vector<std::vector<Value>>& rows) {
    Table table;
    table.SetDatabaseName(directory.string());
    table.SetTableName(name);
    for (const std::string& column : columns) table.FieldDefs().Add(ParseColumn(column));
    table.IndexDefs().Add("", key, true, true);
    table.CreateTable();
    table.Open();
    for (const auto& row : rows) {
      table.Append();
      for (std::size_t i = 0; i < row.size(); ++i)
        table.Fields(static_cast<int>(i)).SetValue(row[i]);
      table.Post();
    }
    table.Close();
  }

  static std::vector<std::string> LanguageColumns(int width) {
    std::vector<std::string> columns;
    for (const char* language : {"UK", "SE", "DE", "FR", "ES", "HU", "PR", "PL", "L1", "L2"}) {
      columns.push_back(std::string(language) + ":A" + std::to_string(width));
    }
    return columns;
  }

  static std::vector<std::string> LanguageTable(std::vector<std::string> leading) {
    for (const std::string& column : LanguageColumns(20)) leading.push_back(column);
    leading.push_back("DBVer:A10");
    return leading;
  }

  static void MakeKvtTables(const fs::path& d) {
    Make(d, "KVTMain", {"PUMPSERIE:A2", "PROCENTR:A3"}, "PUMPSERIE",
         {{"QZ", "HXA"}, {"QA", "HXB"}, {"QY", "HXA"}, {"QB", "HXC"}});
    Make(d, "KVTHeader",
         {"PROCENTR:A3", "PUMPSERIE:A2", "CODEPOS:S", "SELGROUP:S", "SINGLESEL:A1", "SECTHEADER:A6",
          "DBVer:A10"},
         "PROCENTR;PUMPSERIE;CODEPOS;SELGROUP",
         {{"HXA", "QZ", 1, 0, "Z", "QZ0100", "1"},
          {"HXA", "QZ", 2, 0, "Z", "QZ0200", "1"},
          {"HXA", "QZ", 3, 1, "M", "QZ0301", "1"},
          {"HXA", "QZ", 3, 0, "S", "QZ0300", "1"},
          {"HXA", "QZ", 4, 0, "S", "QZ0400", "1"},  // no text: the inner join drops it
          {"HXA", "QY", 1, 0, "Z", "QY0100", "1"},
          {"HXB", "QZ", 1, 0, "Z", "QZ0100", "1"}});
    Make(d, "LangKVTHeader", LanguageTable({"ProdCentr:A3", "ProdSerie:A2", "KeyWord:A6"}),
         "ProdCentr;ProdSerie;KeyWord",
         {{"HXA", "QZ", "QZ0100", "HXA", "HXA-se"},
          {"HXA", "QZ", "QZ0200", "Series QZ", "Serie QZ"},
          {"HXA", "QZ", "QZ0300", "Motor", "Motor-se"},
          {"HXA", "QZ", "QZ0301", "Motor options"},
          {"HXA", "QY", "QY0100", "HXA"},
          {"HXB", "QZ", "QZ0100", "HXB"}});
    Make(d, "KVTSel_HXA_QZ",
         {"PROCENTR:A3", "PUMPSERIE:A2", "CODEPOS:S", "SELGROUP:S", "IMPORTORDER:S", "CODE:A1",
          "SELTEXT:A7"},
         "PROCENTR;PUMPSERIE;CODEPOS;SELGROUP;IMPORTORDER",
         {{"HXA", "QZ", 3, 1, 2, "B", "QZ0301B"},
          {"HXA", "QZ", 3, 1, 1, "A", "QZ0301A"},
          {"HXA", "QZ", 1, 0, 1, "Q", "QZ0100Q"},
          {"HXA", "QZ", 4, 1, 1, "C", "QZ0401C"}});
    Make(d, "LangKVTSel_HXA_QZ", LanguageTable({"ProdCentr:A3", "ProdSerie:A2", "KeyWord:A7"}),
         "ProdCentr;ProdSerie;KeyWord",
         {{"HXA", "QZ", "QZ0301A", "Alpha"},
          {"HXA", "QZ", "QZ0301B", "Beta"},
          {"HXA", "QZ", "QZ0100Q", "Q"}});
    Make(d, "KVTFactDefault", {"CODE01:A1", "CODE02:A1", "GROUP01:I"}, "CODE01;CODE02",
         {{"Q", "Z", 1}, {"Q", "Y", 2}, {"X", "Z", 3}});
    Make(d, "KVTProducts", {"Code:A20", "Supplier:A3", "Series:A2"}, "Code",
         {{"P1", "HXA", "QZ"}, {"P2", "HXA", "QY"}, {"P3", "HXB", "QZ"}});
    Make(d, "LangKVT", {"ProdCentr:A3", "ProdSerie:A2", "KeyWord:A9"},
         "ProdCentr;ProdSerie;KeyWord",
         {{"HXA", "QZ", "K1"}, {"HXB", "QZ", "K2"}, {"HXA", "QY", "K3"}});
    Make(d, "LangKVTComments", LanguageTable({"KeyWord:A255"}), "KeyWord",
         {{"HXAQZ0001", "one"},
          {"HXAQZ0002", "two"},
          {"HXAQY0001", "other series"},
          {"HXBQZ0001", "other centre"},
          {"hxaqz0003", "letter case"}});
  }

  // The given fields of every visible row, "|"-separated.
  static std::vector<std::string> Show(Dataset& dataset, const std::string& fields) {
    std::vector<std::string> rows;
    for (int row = 0; row < dataset.RecordCount(); ++row) {
      std::string line;
      for (const std::string& name : SplitFieldNames(fields)) {
        if (!line.empty()) line += "|";
        line += dataset.ValueAt(row, dataset.FieldByName(name)).AsString();
      }
      rows.push_back(line);
    }
    return rows;
  }

  // The rows of a table as stored, read through a fresh table object.
  std::vector<std::string> Stored(const std::string& tableName, const std::string& fields) {
    Table table;
    table.SetDatabaseName("dbKVT");
    table.SetTableName(tableName);
    table.Open();
    std::vector<std::string> rows = Show(table, fields);
    table.Close();
    return rows;
  }

  static inline fs::path templateDir_;
  fs::path dir;
  Database database;
};

// ---- SELECT ----------------------------------------------------------------------------------

struct SelectCase {
  std::vector<std::string> sql;  // as lines
  std::string filter;            // applied to the open result
  std::string shown;             // fields to show
  std::vector<std::string> rows;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
  for (const std::string& line : c.sql) *os << line << " ";
}

class SelectTest : public KvtDirectory, public ::testing::WithParamInterface<SelectCase> {};

std::string Format(std::string text, std::initializer_list<std::string> args) {
  for (const std::string& arg : args) {
    const auto at = text.find("%s");
    text.replace(at, 2, arg);
  }
  return text;
}

TEST_P(SelectTest, GivesTheRowsInOrder) {
  const SelectCase& c = GetParam();
  Query query("qryTest");
  query.SetDatabaseName("dbKVT");
  query.SetSQL(c.sql);
  query.Open();
  if (!c.filter.empty()) {
    query.SetFilter(c.filter);
    query.SetFiltered(true);
  }
  EXPECT_THAT(Show(query, c.shown), ElementsAreArray(c.rows)) << query.SQLText();
}

INSTANTIATE_TEST_SUITE_P(
    Statements, SelectTest,
    ::testing::Values(
        // The product centres of a database, for the list of suppliers.
        SelectCase{
            {"SELECT DISTINCT PROCENTR FROM Kvtmain;"}, "", "PROCENTR", {"HXA", "HXB", "HXC"}},
        SelectCase{
            {"SELECT DISTINCT PROCENTR", "FROM KVTMain.db"}, "", "PROCENTR", {"HXA", "HXB", "HXC"}},
        // Headers with their texts when position descriptions are generated, then filtered
        // position by position.
        SelectCase{{Format("SELECT CODEPOS, SECTHEADER, SINGLESEL, %s FROM KVTHeader INNER JOIN "
                           "LangKVTHeader ON (PROCENTR=ProdCentr) AND (PUMPSERIE=ProdSerie) AND "
                           "(SECTHEADER=KeyWord) WHERE (PROCENTR=%s) AND (PUMPSERIE=%s) ORDER BY "
                           "SECTHEADER",
                           {kLanguages, "'HXA'", "'QZ'"})},
                   "",
                   "CODEPOS;SECTHEADER;SINGLESEL;UK;SE;L2",
                   {"1|QZ0100|Z|HXA|HXA-se|", "2|QZ0200|Z|Series QZ|Serie QZ|",
                    "3|QZ0300|S|Motor|Motor-se|", "3|QZ0301|M|Motor options||"}},
        SelectCase{{Format("SELECT CODEPOS, SECTHEADER, SINGLESEL, %s FROM KVTHeader INNER JOIN "
                           "LangKVTHeader ON (PROCENTR=ProdCentr) AND (PUMPSERIE=ProdSerie) AND "
                           "(SECTHEADER=KeyWord) WHERE (PROCENTR=%s) AND (PUMPSERIE=%s) ORDER BY "
                           "SECTHEADER",
                           {kLanguages, "'HXA'", "'QZ'"})},
                   "CODEPOS=3",
                   "CODEPOS;SECTHEADER;UK",
                   {"3|QZ0300|Motor", "3|QZ0301|Motor options"}},
        // The selection tree of another series: headers, then selections.
        SelectCase{{Format("SELECT CODEPOS, SINGLESEL, SECTHEADER, %s FROM KVTHeader INNER JOIN "
                           "LangKVTHeader ON (PROCENTR = ProdCentr) AND (PUMPSERIE = ProdSerie) "
                           "AND (SECTHEADER = KeyWord) WHERE (PROCENTR = '%s') AND (PUMPSERIE = "
                           "'%s') ORDER BY CODEPOS",
                           {kLanguages, "HXA", "QZ"})},
                   "",
                   "CODEPOS;SINGLESEL;SECTHEADER;UK",
                   {"1|Z|QZ0100|HXA", "2|Z|QZ0200|Series QZ", "3|S|QZ0300|Motor",
                    "3|M|QZ0301|Motor options"}},
        SelectCase{{Format("SELECT CODEPOS, IMPORTORDER, SELGROUP, CODE, %s FROM %s INNER JOIN %s "
                           "ON (PROCENTR = ProdCentr) AND (PUMPSERIE = ProdSerie) AND (SELTEXT = "
                           "KeyWord) WHERE (PROCENTR = '%s') AND (PUMPSERIE = '%s') ORDER BY "
                           "CODEPOS, IMPORTORDER",
                           {kLanguages, "KVTSel_HXA_QZ", "LangKVTSel_HXA_QZ", "HXA", "QZ"})},
                   "CODEPOS=3",
                   "CODEPOS;IMPORTORDER;SELGROUP;CODE;UK",
                   {"3|1|1|A|Alpha", "3|2|1|B|Beta"}},
        // Aliases, qualified names, descending order and column numbers.
        SelectCase{{"SELECT h.CODEPOS, l.UK AS Caption FROM KVTHeader h JOIN LangKVTHeader l",
                    "ON h.SECTHEADER = l.KeyWord AND h.PROCENTR = l.ProdCentr",
                    "AND h.PUMPSERIE = l.ProdSerie WHERE l.UK LIKE 'Motor%'", "ORDER BY 2 DESC"},
                   "",
                   "CODEPOS;Caption",
                   {"3|Motor options", "3|Motor"}},
        SelectCase{{"SELECT PUMPSERIE, PROCENTR FROM KVTMain ORDER BY PROCENTR DESC, PUMPSERIE"},
                   "",
                   "PUMPSERIE;PROCENTR",
                   {"QB|HXC", "QA|HXB", "QY|HXA", "QZ|HXA"}},
        // Without ORDER BY the rows follow the key of the first table.
        SelectCase{{"select * from KVTMain where PROCENTR <> 'HXB'"},
                   "",
                   "PUMPSERIE;PROCENTR",
                   {"QB|HXC", "QY|HXA", "QZ|HXA"}},
        // A column that both tables have is numbered in the result.
        SelectCase{{"SELECT * FROM KVTHeader INNER JOIN LangKVTHeader ON SECTHEADER = KeyWord",
                    "AND PROCENTR = ProdCentr AND PUMPSERIE = ProdSerie WHERE CODEPOS = 2"},
                   "",
                   "SECTHEADER;KeyWord;DBVer;DBVer_1",
                   {"QZ0200|QZ0200|1|"}},
        SelectCase{{"SELECT DISTINCT PUMPSERIE FROM KVTHeader WHERE CODEPOS < 3 ORDER BY 1 DESC"},
                   "",
                   "PUMPSERIE",
                   {"QZ", "QY"}}));

TEST_F(KvtDirectory, ResultIsReadOnlyAndCountsItsRows) {
  Query query;
  query.SetDatabaseName("dbKVT");
  query.SetSQL("SELECT PROCENTR, PUMPSERIE FROM KVTMain WHERE PROCENTR = 'HXA'");
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(query.RowsAffected(), 2);
  EXPECT_FALSE(query.CanModify());
  EXPECT_THROW(query.Edit(), DatabaseError);
  EXPECT_THROW(query.Append(), DatabaseError);
  EXPECT_THAT(Stored("KVTMain", "PUMPSERIE"), ElementsAre("QA", "QB", "QY", "QZ"));
}

TEST_F(KvtDirectory, FailuresNameTheirCause) {
  struct Case {
    std::string database;
    std::string sql;
    std::string message;
  };
  const Case cases[] = {
      {"dbKVT", "SELECT X FROM KVTMain", "Field 'X' not found"},
      {"dbKVT", "SELECT PROCENTR FROM KVTMain WHERE NOPE = 1", "Field 'NOPE' not found"},
      {"dbKVT", "SELECT DBVer FROM KVTHeader JOIN LangKVTHeader ON SECTHEADER = KeyWord",
       "Ambiguous field name 'DBVer'"},
      {"dbKVT",
       "SELECT CODEPOS FROM KVTHeader JOIN LangKVTHeader ON SECTHEADER = KEYWORD ORDER BY 3",
       "ORDER BY column 3 does not exist"},
      {"dbKVT", "SELECT q.* FROM KVTMain", "Unknown table 'q'"},
      {"dbKVT", "SELECT PROCENTR FROM KVTMain WHERE PROCENTR = 'HXA",
       "Syntax error at position 47: unterminated"},
      {"dbKVT", "DELETE FROM KVTMain", "run a DELETE with ExecSQL"},
      {"", "SELECT PROCENTR FROM KVTMain", "Table 'KVTMain': no database given"},
      {"dbKVT", "SELECT PROCENTR FROM NoSuchTable", ""},
  };
  for (const Case& c : cases) {
    Query query;
    query.SetDatabaseName(c.database);
    query.SetSQL(c.sql);
    try {
      query.Open();
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const DatabaseError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.sql;
    }
    EXPECT_FALSE(query.Active()) << c.sql;
  }
}

TEST_F(KvtDirectory, ExecSqlOpensASelect) {
  Query query;
  query.SetDatabaseName(dir.string());  // a directory instead of a connection name
  query.SetSQL("SELECT DISTINCT PUMPSERIE FROM KVTHeader");
  query.ExecSQL();
  EXPECT_TRUE(query.Active());
  EXPECT_THAT(Show(query, "PUMPSERIE"), ElementsAre("QY", "QZ"));
  query.AddSQL("WHERE PROCENTR = 'HXB'");  // changing the text closes the query
  EXPECT_FALSE(query.Active());
  query.Open();
  EXPECT_THAT(Show(query, "PUMPSERIE"), ElementsAre("QZ"));
}

// ---- DELETE ----------------------------------------------------------------------------------

struct DeleteCase {
  std::string sql;  // "%d" stands for the quoted directory with a trailing "/"
  std::string table;
  std::string shown;
  std::vector<std::string> remaining;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
  *os << c.sql;
}

class DeleteTest : public KvtDirectory, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, RemovesExactlyTheMatchingRows) {
  const DeleteCase& c = GetParam();
  std::string sql = c.sql;
  const bool byPath = sql.find("%d") != std::string::npos;
  if (byPath) {
    // Addressed by path, with no database name, from a directory whose name needs quoting.
    const fs::path quotedDir = dir / "it's";
    CopyTables(quotedDir);
    std::string path = quotedDir.string() + "/";
    const char quote = sql[sql.find("%d") - 1];
    std::string escaped;
    for (char ch : path) escaped += ch == quote ? std::string(2, ch) : std::string(1, ch);
    sql.replace(sql.find("%d"), 2, escaped);
  }
  const std::vector<std::string> before =
      byPath ? std::vector<std::string>{} : Stored(c.table, c.shown);
  Query query("qryDelete");
  if (!byPath) query.SetDatabaseName("dbKVT");
  query.SetSQL(sql);
  query.ExecSQL();
  EXPECT_FALSE(query.Active());
  if (byPath) {
    Table table;
    table.SetDatabaseName((dir / "it's").string());
    table.SetTableName(c.table);
    table.Open();
    EXPECT_THAT(Show(table, c.shown), ElementsAreArray(c.remaining)) << sql;
    // The table of the same name in the database directory is not touched.
    EXPECT_GT(Stored(c.table, c.shown).size(), c.remaining.size()) << sql;
  } else {
    EXPECT_THAT(Stored(c.table, c.shown), ElementsAreArray(c.remaining)) << sql;
    EXPECT_EQ(query.RowsAffected(), static_cast<int>(before.size() - c.remaining.size())) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, DeleteTest,
    ::testing::Values(
        // Deleting a series, step by step.
        DeleteCase{"DELETE FROM KVTFactDefault WHERE (CODE01='Q') and (CODE02='Z')",
                   "KVTFactDefault",
                   "CODE01;CODE02;GROUP01",
                   {"Q|Y|2", "X|Z|3"}},
        DeleteCase{"DELETE FROM KVTHeader WHERE (PROCENTR='HXA') and (PUMPSERIE='QZ')",
                   "KVTHeader",
                   "PROCENTR;PUMPSERIE;CODEPOS",
                   {"HXA|QY|1", "HXB|QZ|1"}},
        DeleteCase{"DELETE FROM KVTProducts WHERE (Supplier='HXA') and (Series='QZ')",
                   "KVTProducts",
                   "Code",
                   {"P2", "P3"}},
        DeleteCase{"DELETE FROM LangKVT WHERE ProdSerie='QZ'", "LangKVT", "KeyWord", {"K3"}},
        DeleteCase{"DELETE FROM LangKVTComments WHERE KeyWord LIKE 'HXAQZ%'",
                   "LangKVTComments",
                   "KeyWord",
                   {"HXAQY0001", "HXBQZ0001", "hxaqz0003"}},
        DeleteCase{"DELETE FROM LangKVTHeader WHERE (ProdCentr='HXA') and (ProdSerie='QZ')",
                   "LangKVTHeader",
                   "ProdCentr;ProdSerie;KeyWord",
                   {"HXA|QY|QY0100", "HXB|QZ|QZ0100"}},
        DeleteCase{"DELETE FROM KVTMain WHERE (PROCENTR='HXA') and (PUMPSERIE='QZ')",
                   "KVTMain",
                   "PUMPSERIE",
                   {"QA", "QB", "QY"}},
        // A centre or series that needs quoting matches nothing here and changes nothing.
        DeleteCase{"DELETE FROM KVTMain WHERE (PROCENTR='H''A') and (PUMPSERIE='QZ')",
                   "KVTMain",
                   "PUMPSERIE",
                   {"QA", "QB", "QY", "QZ"}},
        // The clean-up of a moved series in the update directory, by quoted path.
        DeleteCase{"DELETE FROM '%dKVTHeader' WHERE (PROCENTR='HXA') AND (PUMPSERIE='QZ')",
                   "KVTHeader",
                   "PROCENTR;PUMPSERIE;CODEPOS",
                   {"HXA|QY|1", "HXB|QZ|1"}},
        DeleteCase{"DELETE FROM '%dLangKVTHeader' WHERE (ProdCentr='HXA') AND (ProdSerie='QZ')",
                   "LangKVTHeader",
                   "ProdCentr;ProdSerie;KeyWord",
                   {"HXA|QY|QY0100", "HXB|QZ|QZ0100"}},
        DeleteCase{"DELETE FROM '%dLangKVTComments' WHERE KeyWord LIKE 'HXAQZ%'",
                   "LangKVTComments",
                   "KeyWord",
                   {"HXAQY0001", "HXBQZ0001", "hxaqz0003"}},
        DeleteCase{"delete from \"%dKVTMain.db\" where PROCENTR = 'HXA';",
                   "KVTMain",
                   "PUMPSERIE",
                   {"QA", "QB"}},
        // Without a condition every row goes.
        DeleteCase{"DELETE FROM KVTProducts", "KVTProducts", "Code", {}}));

TEST_F(KvtDirectory, FailingDeleteLeavesTheTableAsItWas) {
  const char* const statements[] = {
      "DELETE FROM KVTMain WHERE PROCENTR",  // a text is no condition
      "DELETE FROM KVTMain WHERE NOPE = 'HXA'",
      "DELETE FROM KVTMain WHERE (PROCENTR='HXA'",
      "DELETE FROM KVTMain WHERE x.PROCENTR = 'HXA'",
  };
  for (const char* sql : statements) {
    Query query;
    query.SetDatabaseName("dbKVT");
    query.SetSQL(sql);
    EXPECT_THROW(query.ExecSQL(), DatabaseError) << sql;
    EXPECT_THAT(Stored("KVTMain", "PUMPSERIE"), ElementsAre("QA", "QB", "QY", "QZ")) << sql;
  }
}

TEST_F(KvtDirectory, DeleteSeesAndKeepsChangesOfAnOpenTable) {
  Table header;
  header.SetDatabaseName("dbKVT");
  header.SetTableName("KVTHeader");
  header.Open();
  header.Append();
  header.FieldByName("PROCENTR").SetAsString("HXD");
  header.FieldByName("PUMPSERIE").SetAsString("QD");
  header.FieldByName("CODEPOS").SetAsInteger(1);
  header.FieldByName("SELGROUP").SetAsInteger(0);
  header.Post();

  Query query;
  query.SetDatabaseName("dbKVT");
  query.SetSQL("DELETE FROM KVTHeader WHERE PUMPSERIE = 'QZ'");
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 6);
  header.Close();
  EXPECT_THAT(Stored("KVTHeader", "PROCENTR;PUMPSERIE"), ElementsAre("HXA|QY", "HXD|QD"));
}

// ---- several handles on one table ----------------------------------------------------------

// Another instance of the program on the same directory: forked before the test opens any table,
// it runs `action` (with sessions and tables of its own) whenever asked and tells whether the
// action succeeded.
class OtherProgram {
 public:
  explicit OtherProgram(const std::function<void()>& action) {
    int ask[2];
    int answer[2];
    if (::pipe(ask) != 0 || ::pipe(answer) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ask[1]);
      ::close(answer[0]);
      char request = 0;
      while (::read(ask[0], &request, 1) == 1) {
        char result = 'y';
        try {
          action();
        } catch (...) {
          result = 'n';
        }
        (void)!::write(answer[1], &result, 1);
      }
      ::_exit(0);
    }
    ::close(ask[0]);
    ::close(answer[1]);
    ask_ = ask[1];
    answer_ = answer[0];
  }
  ~OtherProgram() {
    ::close(ask_);
    ::close(answer_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  bool Run() {
    const char request = 'r';
    char result = 'n';
    return ::write(ask_, &request, 1) == 1 && ::read(answer_, &result, 1) == 1 && result == 'y';
  }

 private:
  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
};

class SharedTableTest : public KvtDirectory {
 protected:
  void Open(Table& table, bool exclusive = false) {
    table.SetDatabaseName("dbKVT");
    table.SetTableName("KVTMain");
    table.SetExclusive(exclusive);
    table.Open();
  }

  static void AddSeries(Table& table, const char* series, const char* centre = "HXD") {
    table.Append();
    table.FieldByName("PUMPSERIE").SetAsString(series);
    table.FieldByName("PROCENTR").SetAsString(centre);
    table.Post();
  }

  // Runs a DELETE on KVTMain through a query of `session` on `directory`.
  static void Delete(const std::string& where, Session& session, const std::string& directory) {
    Query query("qryDelete", session);
    query.SetDatabaseName(directory);
    query.SetSQL("DELETE FROM KVTMain WHERE " + where);
    query.ExecSQL();
  }
  void Delete(const std::string& where) { Delete(where, Session::Default(), "dbKVT"); }

  // The series stored in KVTMain, read from the file without any handle of this process.
  std::vector<std::string> OnDisk() {
    paradox::TableFile file = paradox::TableFile::Read(dir / "KVTMain.db");
    std::vector<std::string> series;
    for (std::size_t row = 0; row < file.RowCount(); ++row) {
      series.push_back(std::get<std::string>(file.Get(row, 0)));
    }
    return series;
  }

  void RestoreMain() {
    for (const char* extension : {".db", ".px"}) {
      fs::copy_file(templateDir_ / (std::string("KVTMain") + extension),
                    dir / (std::string("KVTMain") + extension),
                    fs::copy_options::overwrite_existing);
    }
  }
};

// A handle that was open while a statement deleted rows works on the rows as they are now:
// whatever it does next, the deleted rows never come back.
TEST_F(SharedTableTest, HandleOpenDuringADeleteNeverWritesTheDeletedRowsBack) {
  const struct {
    const char* label;
    std::function<void(Table&)> act;
    std::vector<std::string> stored;
  } cases[] = {
      {"refresh, then append",
       [](Table& t) {
         t.Refresh();
         EXPECT_THAT(Show(t, "PUMPSERIE"), ElementsAre("QA", "QB", "QY"));
         EXPECT_EQ(t.FieldByName("PUMPSERIE").AsString(), "QY") << "the cursor keeps its row";
         AddSeries(t, "QC");
       },
       {"QA", "QB", "QC", "QY"}},
      {"append without refresh", [](Table& t) { AddSeries(t, "QC"); }, {"QA", "QB", "QC", "QY"}},
      {"edit the current row",
       [](Table& t) {
         t.Edit();
         EXPECT_EQ(t.FieldByName("PUMPSERIE").AsString(), "QY");
         t.FieldByName("PROCENTR").SetAsString("HXD");
         t.Post();
       },
       {"QA", "QB", "QY"}},
      {"delete the current row", [](Table& t) { t.Delete(); }, {"QA", "QB"}},
      {"flush after refresh",
       [](Table& t) {
         t.Refresh();
         t.FlushBuffers();
       },
       {"QA", "QB", "QY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RestoreMain();
    Table main("tblKVTMain");
    Open(main);
    ASSERT_TRUE(main.Locate("PUMPSERIE", Value("QY")));
    Delete("PUMPSERIE = 'QZ'");
    c.act(main);
    main.Close();
    EXPECT_THAT(OnDisk(), ElementsAreArray(c.stored));
  }
}

TEST_F(SharedTableTest, ChangingARowThatWasDeletedUnderneathIsRefused) {
  const std::function<void(Table&)> changes[] = {[](Table& t) { t.Edit(); },
                                                 [](Table& t) { t.Delete(); }};
  for (const auto& change : changes) {
    RestoreMain();
    Table main("tblKVTMain");
    Open(main);
    ASSERT_TRUE(main.Locate("PUMPSERIE", Value("QZ")));
    Delete("PUMPSERIE = 'QZ'");
    try {
      change(main);
      ADD_FAILURE() << "changed a row that no longer exists";
    } catch (const DatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr("deleted"));
    }
    EXPECT_EQ(main.State(), DatasetState::kBrowse);
    EXPECT_THAT(Show(main, "PUMPSERIE"), ElementsAre("QA", "QB", "QY"));
    main.Close();
    EXPECT_THAT(OnDisk(), ElementsAre("QA", "QB", "QY"));
  }
}

TEST_F(SharedTableTest, PendingChangesAreNotWrittenOverAnotherProgramsChange) {
  const std::string directory = dir.string();
  OtherProgram other([directory] {
    Session session("Other");
    Delete("PUMPSERIE = 'QZ'", session, directory);
  });
  Table reader("tblReader");
  Open(reader);
  Table writer("tblWriter");
  Open(writer);
  AddSeries(writer, "QC");  // not written yet
  ASSERT_TRUE(other.Run());

  reader.Refresh();
  EXPECT_THAT(Show(reader, "PUMPSERIE"), ElementsAre("QA", "QB", "QY"));
  for (const auto& write : std::vector<std::function<void()>>{
           [&] { writer.Refresh(); }, [&] { writer.FlushBuffers(); }, [&] { writer.Close(); }}) {
    try {
      write();
      ADD_FAILURE() << "the pending rows were written over the other program's change";
    } catch (const DatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr("KVTMain"));
      EXPECT_THAT(e.what(), HasSubstr("changed by another"));
    }
    EXPECT_TRUE(writer.Active());
    EXPECT_TRUE(writer.Dirty()) << "the unwritten rows are kept";
    EXPECT_THAT(OnDisk(), ElementsAre("QA", "QB", "QY"));
  }
}

// The exclusive lock belongs to the session: its other handles and statements work on the
// table, everybody else stays out until the session's last handle closes.
TEST_F(SharedTableTest, HandlesOfTheSessionShareItsExclusiveLock) {
  const std::string directory = dir.string();
  OtherProgram otherProgram([directory] {
    Session session("Other");
    Table table("tblOther", session);
    table.SetDatabaseName(directory);
    table.SetTableName("KVTMain");
    table.Open();
    table.Close();
  });
  Table holder("tblKVTMain");
  Open(holder, true);
  AddSeries(holder, "QC");  // pending, and current

  Delete("PROCENTR = 'HXA'");  // the save code's clean-up while the table is held
  EXPECT_THAT(Show(holder, "PUMPSERIE"), ElementsAre("QA", "QB", "QC"));
  EXPECT_EQ(holder.FieldByName("PUMPSERIE").AsString(), "QC");
  EXPECT_TRUE(holder.Dirty());
  // The row being edited cannot go; once it is posted, it can.
  ASSERT_TRUE(holder.Locate("PUMPSERIE", Value("QC")));
  holder.Edit();
  EXPECT_THROW(Delete("PUMPSERIE = 'QC'"), DatabaseError);
  EXPECT_EQ(holder.State(), DatasetState::kEdit);
  holder.Post();
  Delete("PUMPSERIE = 'QC'");
  EXPECT_THAT(Show(holder, "PUMPSERIE"), ElementsAre("QA", "QB"));
  EXPECT_EQ(holder.RecNo(), 2) << "the cursor goes to the row after the deleted one, or the last";
  AddSeries(holder, "QC");

  Table second("tblSecond");
  Open(second);
  EXPECT_THAT(Show(second, "PUMPSERIE"), ElementsAre("QA", "QB", "QC"));
  AddSeries(second, "QD");
  second.Close();
  holder.Refresh();
  EXPECT_THAT(Show(holder, "PUMPSERIE"), ElementsAre("QA", "QB", "QC", "QD"));

  Session otherSession("Other");
  Table outsider("tblOutsider", otherSession);
  outsider.SetDatabaseName(directory);
  outsider.SetTableName("KVTMain");
  EXPECT_THROW(outsider.Open(), DatabaseError);
  EXPECT_THROW(Delete("PUMPSERIE = 'QA'", otherSession, directory), DatabaseError);
  EXPECT_FALSE(otherProgram.Run());

  holder.Close();
  EXPECT_THAT(OnDisk(), ElementsAre("QA", "QB", "QC", "QD"));
  EXPECT_TRUE(otherProgram.Run());
  EXPECT_NO_THROW(outsider.Open());
}

}  // namespace
}  // namespace db
