#include "platform/db/expr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/memtable.h"
#include "platform/text/strings.h"

namespace db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Rows of a small series table, read by column name through an Expression.
struct Rows {
  std::vector<std::string> names{"ID",      "PROCENTR", "PUMPSERIE", "CODEPOS",
                                 "KeyWord", "ISACC",    "AMOUNT"};
  std::vector<std::vector<Value>> rows{
      {Value(1), Value("HXA"), Value("QZ"), Value(1), Value("HXAQZ0001"), Value(false), Value(2.5)},
      {Value(2), Value("HXA"), Value("QZ"), Value(3), Value("HXAQZ0002"), Value(true), Value()},
      {Value(3), Value("HXA"), Value("QY"), Value(3), Value("HXAQY0001"), Value(), Value(10)},
      {Value(4), Value("HXB"), Value("QZ"), Value(12), Value(), Value(false), Value(-1)},
      {Value(5), Value("hxa"), Value("qz"), Value(2), Value("hxaqz0001"), Value(true), Value(0)},
      {Value(6), Value("H'A"), Value(""), Value(), Value("50%_off"), Value(), Value(100)},
  };
};

class RowSource final : public ValueSource {
 public:
  const std::vector<Value>* row = nullptr;
  const Value& Get(int slot) const override { return (*row)[static_cast<std::size_t>(slot)]; }
};

// The ID of every row that the text passes, in row order.
std::vector<int> Passing(const std::string& textToParse, ExprOptions options = {}) {
  static const Rows data;
  Expression expression = Expression::Parse(textToParse, options);
  expression.Bind([&](const ExprNode& node) {
    for (std::size_t i = 0; i < data.names.size(); ++i) {
      if (text::SameText(data.names[i], node.name)) return static_cast<int>(i);
    }
    return -1;
  });
  std::vector<int> ids;
  RowSource source;
  for (const auto& row : data.rows) {
    source.row = &row;
    if (expression.Matches(source)) ids.push_back(static_cast<int>(row[0].AsInteger()));
  }
  return ids;
}

struct FilterCase {
  const char* text;
  std::vector<int> ids;
};

class FilterTextTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTextTest, PassesExactlyTheExpectedRows) {
  EXPECT_THAT(Passing(GetParam().text), ElementsAreArray(GetParam().ids)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FilterTextTest,
    ::testing::Values(
        // The filter texts the program builds, filled with a centre and a series.
        FilterCase{"(PROCENTR='HXA') AND (PUMPSERIE='QZ')", {1, 2}},
        FilterCase{"(PROCENTR='HXA')", {1, 2, 3}},
        FilterCase{"(PROCENTR='HXA') and (PUMPSERIE='QZ')", {1, 2}},
        FilterCase{"CODEPOS=3", {2, 3}}, FilterCase{"(PROCENTR='H''A')", {6}},
        // Texts compare exactly: letter case counts.
        FilterCase{"PROCENTR='hxa'", {5}}, FilterCase{"PROCENTR<>'HXA'", {4, 5, 6}},
        FilterCase{"CODEPOS<3", {1, 5}}, FilterCase{"CODEPOS<=3", {1, 2, 3, 5}},
        FilterCase{"CODEPOS>3", {4}}, FilterCase{"CODEPOS>=12", {4}},
        FilterCase{"CODEPOS != 3", {1, 4, 5}},
        // Numbers of any kind compare by value, also against number texts.
        FilterCase{"CODEPOS = 3.0", {2, 3}}, FilterCase{"CODEPOS = '3'", {2, 3}},
        FilterCase{"AMOUNT < 0", {4}}, FilterCase{"AMOUNT = -1", {4}},
        FilterCase{"AMOUNT > 2.25 AND AMOUNT < 1E2", {1, 3}},
        // Precedence: AND binds tighter than OR; NOT applies to the next condition.
        FilterCase{"PUMPSERIE='QY' OR PROCENTR='HXB' AND CODEPOS=12", {3, 4}},
        FilterCase{"(PUMPSERIE='QY' OR PROCENTR='HXB') AND CODEPOS=3", {3}},
        FilterCase{"NOT PROCENTR='HXA' AND CODEPOS=12", {4}},
        FilterCase{"NOT (PROCENTR='HXA' OR PROCENTR='HXB')", {5, 6}},
        // Nulls: unknown in comparisons (also under NOT); the empty text equals null.
        FilterCase{"KeyWord IS NULL", {4}}, FilterCase{"KeyWord IS NOT NULL", {1, 2, 3, 5, 6}},
        FilterCase{"PUMPSERIE = ''", {6}}, FilterCase{"PUMPSERIE IS NULL", {6}},
        FilterCase{"KeyWord = NULL", {4}}, FilterCase{"KeyWord <> NULL", {1, 2, 3, 5, 6}},
        FilterCase{"CODEPOS <> 3", {1, 4, 5}}, FilterCase{"NOT (CODEPOS = 3)", {1, 4, 5}},
        FilterCase{"CODEPOS = 3 OR CODEPOS IS NULL", {2, 3, 6}},
        // LIKE: % any run, _ one character, letter case counts.
        FilterCase{"KeyWord LIKE 'HXAQZ%'", {1, 2}}, FilterCase{"KeyWord LIKE 'hxaqz%'", {5}},
        FilterCase{"KeyWord LIKE '%0001'", {1, 3, 5}},
        FilterCase{"KeyWord LIKE 'HXA__0001'", {1, 3}},
        FilterCase{"KeyWord NOT LIKE 'HXA%'", {5, 6}},
        FilterCase{"PROCENTR LIKE 'HX_'", {1, 2, 3, 4}}, FilterCase{"KeyWord LIKE '%\\%%'", {}},
        FilterCase{"KeyWord LIKE '50%'", {6}},
        // Boolean fields and literals as conditions.
        FilterCase{"ISACC", {2, 5}}, FilterCase{"ISACC = TRUE", {2, 5}},
        FilterCase{"NOT ISACC", {1, 4}}, FilterCase{"ISACC = false", {1, 4}},
        // Double quotes: a field name when there is such a field, else a text.
        FilterCase{"\"PROCENTR\" = 'HXB'", {4}}, FilterCase{"PROCENTR = \"HXB\"", {4}},
        FilterCase{"[PUMPSERIE] = 'QY'", {3}},
        // Keywords in any letter case, blanks and line breaks anywhere.
        FilterCase{"procentr = 'HXA'\n and\tpumpserie='QY'", {3}},
        FilterCase{"KeyWord is not null and CODEPOS=2", {5}},
        // A blank filter passes everything.
        FilterCase{"   ", {1, 2, 3, 4, 5, 6}}));

TEST(ExpressionTest, CaseInsensitiveOptionAppliesToComparisonsAndLike) {
  ExprOptions ci;
  ci.caseInsensitive = true;
  EXPECT_THAT(Passing("PROCENTR='hxa' AND PUMPSERIE='QZ'", ci), ElementsAre(1, 2, 5));
  EXPECT_THAT(Passing("KeyWord LIKE 'hxaqz%'", ci), ElementsAre(1, 2, 5));
}

TEST(ExpressionTest, LikeCountsCharactersNotBytes) {
  struct Case {
    const char* text;
    const char* pattern;
    bool caseInsensitive;
    bool matches;
  };
  const Case cases[] = {
      {"Größe", "Gr_ße", false, true},
      {"Größe", "Gr__e", false, true},
      {"Größe", "Gr____e", false, false},
      {"ÅSA", "åsa", true, true},
      {"ÅSA", "åsa", false, false},
      {"", "%", false, true},
      {"", "_", false, false},
      {"abc", "a%c%", false, true},
      {"abcabd", "%abd", false, true},
      {"abcab", "%abd", false, false},
      {"a%b", "a%%b", false, true},
      {"aXbXc", "a%b%c", false, true},
      {"abc", "abc", false, true},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
      {"\xC3", "_", false, true},  // a stray byte is one character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LikeMatches(c.text, c.pattern, c.caseInsensitive), c.matches)
        << c.text << " LIKE " << c.pattern;
  }
}

TEST(ExpressionTest, SyntaxErrorsNameThePosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"(PROCENTR='HXA'", "Syntax error at position 16: ')' expected"},
      {"PROCENTR='HXA", "Syntax error at position 10: unterminated"},
      {"PROCENTR=", "Syntax error at position 10: value or field name expected"},
      {"CODEPOS=%d", "Syntax error at position 9: unexpected character '%'"},
      {"PROCENTR='HXA' PUMPSERIE='QZ'", "Syntax error at position 16: unexpected 'PUMPSERIE'"},
      {"CODEPOS = 3 AND", "Syntax error at position 16: value or field name expected"},
      {"AND CODEPOS=3", "Syntax error at position 1: value or field name expected"},
      {"CODEPOS IS 3", "Syntax error at position 12: NULL expected"},
      {"CODEPOS = 12abc", "Syntax error at position 11: invalid number"},
      {"[PROCENTR = 'x'", "Syntax error at position 1: missing ']'"},
      {"\"PROCENTR = 'x'", "Syntax error at position 1: unterminated"},
      {"CODEPOS = -", "Syntax error at position 12: number expected after '-'"},
      {"()", "Syntax error at position 2: value or field name expected"},
  };
  for (const Case& c : cases) {
    try {
      Expression::Parse(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const SyntaxError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.text;
    }
  }
}

TEST(ExpressionTest, UnknownFieldIsReportedByName) {
  try {
    Passing("(PROCENTR='HXA') AND (PUMPSERI='QZ')");
    ADD_FAILURE() << "unknown field accepted";
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'PUMPSERI' not found");
  }
}

TEST(ExpressionTest, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value literal;
  };
  const Case cases[] = {{"12", Value(12)},
                        {"-7", Value(-7)},
                        {"2.5", Value(2.5)},
                        {".5", Value(0.5)},
                        {"1E3", Value(1000.0)},
                        {"9223372036854775807", Value(9223372036854775807LL)},
                        {"99999999999999999999", Value(1e20)}};
  for (const Case& c : cases) {
    Expression expression = Expression::Parse(std::string("X = ") + c.text);
    const Value& literal = expression.Root()->right->literal;
    EXPECT_EQ(literal.Kind(), c.literal.Kind()) << c.text;
    EXPECT_EQ(Value::Compare(literal, c.literal), 0) << c.text;
  }
}

// ---- statements ------------------------------------------------------------------------------

TEST(SqlParseTest, ReadsEveryPartOfASelect) {
  SqlStatement s = ParseSql(
      "select distinct h.CODEPOS, SECTHEADER as Caption, l.* FROM \"KVTHeader.db\" h "
      "inner join LangKVTHeader l ON (h.PROCENTR = l.ProdCentr) AND (PUMPSERIE=ProdSerie) "
      "WHERE PROCENTR = 'HXA' ORDER BY 1 DESC, SECTHEADER asc, l.KeyWord;");
  EXPECT_EQ(s.kind, SqlStatement::Kind::kSelect);
  EXPECT_TRUE(s.distinct);
  ASSERT_EQ(s.items.size(), 3u);
  EXPECT_EQ(s.items[0].qualifier, "h");
  EXPECT_EQ(s.items[0].name, "CODEPOS");
  EXPECT_EQ(s.items[1].alias, "Caption");
  EXPECT_TRUE(s.items[2].star);
  EXPECT_EQ(s.items[2].qualifier, "l");
  EXPECT_EQ(s.from.name, "KVTHeader.db");
  EXPECT_TRUE(s.from.quoted);
  EXPECT_EQ(s.from.alias, "h");
  ASSERT_EQ(s.joins.size(), 1u);
  EXPECT_EQ(s.joins[0].table.name, "LangKVTHeader");
  EXPECT_EQ(s.joins[0].table.alias, "l");
  ASSERT_TRUE(s.joins[0].on);
  EXPECT_EQ(s.joins[0].on->kind, NodeKind::kAnd);
  ASSERT_TRUE(s.where);
  ASSERT_EQ(s.orderBy.size(), 3u);
  EXPECT_EQ(s.orderBy[0].columnNumber, 1);
  EXPECT_TRUE(s.orderBy[0].descending);
  EXPECT_EQ(s.orderBy[1].name, "SECTHEADER");
  EXPECT_FALSE(s.orderBy[1].descending);
  EXPECT_EQ(s.orderBy[2].qualifier, "l");
}

TEST(SqlParseTest, TableNamesBareWithExtensionOrAsQuotedPath) {
  struct Case {
    const char* sql;
    const char* name;
    bool quoted;
  };
  const Case cases[] = {
      {"SELECT DISTINCT PROCENTR FROM Kvtmain;", "Kvtmain", false},
      {"SELECT DISTINCT PROCENTR\nFROM KVTMain.db", "KVTMain.db", false},
      {"DELETE FROM '/data/it''s/KVTHeader' WHERE (PROCENTR='HXA')", "/data/it's/KVTHeader", true},
      {"DELETE FROM \"/data/upd/LangKVTParts.db\" WHERE KeyWord LIKE 'HXAQZ%'",
       "/data/upd/LangKVTParts.db", true},
      {"DELETE FROM KVTSel_HXA_QZ", "KVTSel_HXA_QZ", false},
  };
  for (const Case& c : cases) {
    SqlStatement s = ParseSql(c.sql);
    EXPECT_EQ(s.from.name, c.name) << c.sql;
    EXPECT_EQ(s.from.quoted, c.quoted) << c.sql;
    EXPECT_TRUE(s.from.alias.empty()) << c.sql;
  }
}

TEST(SqlParseTest, RefusesWhatTheLocalSqlDoesNotHave) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"", "Syntax error at position 1: SELECT or DELETE expected"},
      {"UPDATE KVTMain SET X=1", "Syntax error at position 1: SELECT or DELETE expected"},
      {"SELECT FROM KVTMain", "Syntax error at position 8: field name expected"},
      {"SELECT PROCENTR KVTMain", "Syntax error at position 24: FROM expected"},
      {"SELECT * FROM KVTMain LEFT JOIN X ON A=B", "only INNER JOIN is supported"},
      {"SELECT * FROM A JOIN B", "Syntax error at position 23: ON expected"},
      {"SELECT * FROM A GROUP BY X", "GROUP is not supported"},
      {"SELECT * FROM A ORDER X", "BY expected"},
      {"DELETE KVTMain WHERE X=1", "Syntax error at position 8: FROM expected"},
      {"DELETE FROM KVTMain WHERE", "Syntax error at position 26: value or field name expected"},
      {"DELETE FROM KVTMain; x", "Syntax error at position 22: unexpected 'x'"},
      {"DELETE FROM '' WHERE A=1", "empty table name"},
      {"SELECT * FROM A ORDER BY 0", "invalid column number 0"},
  };
  for (const Case& c : cases) {
    try {
      ParseSql(c.sql);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const SyntaxError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.sql;
    }
  }
}

// ---- filters of datasets ---------------------------------------------------------------------

class DatasetFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.FieldDefs().Add("PROCENTR", FieldType::kString, 3);
    table.FieldDefs().Add("PUMPSERIE", FieldType::kString, 2);
    table.FieldDefs().Add("CODEPOS", FieldType::kSmallInt);
    table.Open();
    const struct {
      const char* centre;
      const char* series;
      int position;
    } rows[] = {{"HXA", "QZ", 1}, {"HXA", "QZ", 2}, {"HXA", "QY", 1}, {"HXB", "QZ", 1}};
    for (const auto& row : rows) {
      table.Append();
      table.FieldByName("PROCENTR").SetAsString(row.centre);
      table.FieldByName("PUMPSERIE").SetAsString(row.series);
      table.FieldByName("CODEPOS").SetAsInteger(row.position);
      table.Post();
    }
  }

  std::vector<std::string> Visible() {
    std::vector<std::string> keys;
    for (int row = 0; row < table.RecordCount(); ++row) {
      keys.push_back(table.ValueAt(row, table.FieldByName("PROCENTR")).AsString() + "/" +
                     table.ValueAt(row, table.FieldByName("PUMPSERIE")).AsString() + "/" +
                     table.ValueAt(row, table.FieldByName("CODEPOS")).AsString());
    }
    return keys;
  }

  MemTable table{"memKVTHeader"};
};

TEST_F(DatasetFilterTest, FilterTextAndCallbackBothDecide) {
  table.SetFilter("(PROCENTR='HXA') AND (PUMPSERIE='QZ')");
  table.SetFiltered(true);
  EXPECT_THAT(Visible(), ElementsAre("HXA/QZ/1", "HXA/QZ/2"));
  table.OnFilterRecord = [](Dataset& d, bool& accept) {
    accept = d.FieldByName("CODEPOS").AsInteger() == 2;
  };
  EXPECT_THAT(Visible(), ElementsAre("HXA/QZ/2"));
  table.OnFilterRecord = nullptr;
  table.SetFilter("CODEPOS=1");
  EXPECT_THAT(Visible(), ElementsAre("HXA/QZ/1", "HXA/QY/1", "HXB/QZ/1"));
}

TEST_F(DatasetFilterTest, FilterKeepsWorkingAcrossCloseAndOpen) {
  table.SetFilter("pumpserie = 'QY' or procentr = 'HXB'");
  table.SetFiltered(true);
  EXPECT_THAT(Visible(), ElementsAre("HXA/QY/1", "HXB/QZ/1"));
  table.Close();
  // A memory table loses its rows at close; the filter must bind to the new field objects.
  table.Open();
  table.Append();
  table.FieldByName("PROCENTR").SetAsString("HXB");
  table.FieldByName("PUMPSERIE").SetAsString("QA");
  table.FieldByName("CODEPOS").SetAsInteger(4);
  table.Post();
  EXPECT_THAT(Visible(), ElementsAre("HXB/QA/4"));
}

TEST_F(DatasetFilterTest, BadTextIsRefusedWhenFilteringIsOn) {
  table.SetFiltered(true);
  EXPECT_THROW(table.SetFilter("(PROCENTR='HXA'"), SyntaxError);
  EXPECT_THROW(table.SetFilter("NOSUCHFIELD = 1"), DatabaseError);
  EXPECT_EQ(table.RecordCount(), 4);
}

}  // namespace
}  // namespace db
