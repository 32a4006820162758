#include "storage/templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/table.h"
#include "platform/paradox/family.h"
#include "platform/paradox/table.h"
#include "storage/table_names.h"

namespace storage {
namespace {

using db::FieldType;
using K = TableKind;

// Field lists are written as "NAME:TYPE ..." with A<n> for Alpha n, S Short, L Long and
// B Logical, as the table layouts are usually written down.
struct ExpectedField {
  std::string name;
  FieldType type;
  int size;
};

std::vector<ExpectedField> ParseFields(const std::string& spec) {
  std::vector<ExpectedField> fields;
  std::istringstream in(spec);
  std::string item;
  while (in >> item) {
    const auto colon = item.find(':');
    const std::string name = item.substr(0, colon);
    const std::string type = item.substr(colon + 1);
    switch (type[0]) {
      case 'A':
        fields.push_back({name, FieldType::kString, std::stoi(type.substr(1))});
        break;
      case 'S':
        fields.push_back({name, FieldType::kSmallInt, 0});
        break;
      case 'L':
        fields.push_back({name, FieldType::kInteger, 0});
        break;
      case 'B':
        fields.push_back({name, FieldType::kBoolean, 0});
        break;
      default:
        ADD_FAILURE() << "bad field spec " << item;
    }
  }
  return fields;
}

// Language tables: optional centre and series, the key word, ten language columns in one of
// two orders, the version fields.
std::string Lang(bool withSeries, int keyWidth, int textWidth, bool frBeforeEs) {
  std::string spec = withSeries ? "ProdCentr:A3 ProdSerie:A2 " : "";
  spec += "KeyWord:A" + std::to_string(keyWidth);
  const char* order[] = {
      "UK", "SE", "DE", frBeforeEs ? "FR" : "ES", frBeforeEs ? "ES" : "FR", "HU", "PR",
      "PL", "L1", "L2"};
  for (const char* column : order)
    spec += std::string(" ") + column + ":A" + std::to_string(textWidth);
  return spec + " DBVer:A10 KVTVer:A10";
}

std::string Defaults() {
  std::string spec;
  for (const char* prefix : {"CODE", "GROUP", "LOCK"}) {
    for (int k = 1; k <= 16; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%s%02d", prefix, k);
      spec += std::string(name) + (prefix[0] == 'C' ? ":A1 " : prefix[0] == 'G' ? ":L " : ":B ");
    }
  }
  return spec + "DBVer:A10 KVTVer:A10";
}

const std::string kVer = " DBVer:A10 KVTVer:A10";
const std::string kParts =
    "PROCENTR:A3 PUMPSERIE:A2 PARTTYPE:S SORTORDER:A9 NAME:A50 DESCRIPTION:A50 CLASS:A1 "
    "SPECIAL:A100 SIGN:A10 PUMPCODES:A90 ACCECODES:A70 CODES:A160" +
    kVer;
const std::string kDocs =
    "PROCENTR:A3 PUMPSERIE:A2 SORTORDER:A9 FROMPARTS:B PARTNAME:A50 NAME:A25 DESCR:A30 "
    "PUMPCODES:A100 ACCECODES:A255 CODES:A100" +
    kVer;
const std::string kPrices =
    "PROCENTR:A3 PUMPSERIE:A2 PARTTYPE:S SORTORDER:A9 DESCRIPTION:A100 CURRENCY:A3 AMOUNT:A30 "
    "DISCOUNT:A3 PERCENT:S PERCENTNAME:A10 PUMPCODES:A150 ACCECODES:A150 CODES:A150" +
    kVer;
const std::string kComments =
    "PROCENTR:A3 PUMPSERIE:A2 SORTORDER:A9 NAME:A120 PUMPCODES:A255 ACCECODES:A255 CODES:A255" +
    kVer;
const std::string kNotes =
    "PROCENTR:A3 PUMPSERIE:A2 SORTORDER:A9 NAME:A120 PUMPCODES:A130 ACCECODES:A255 CODES:A130" +
    kVer;
const std::string kInfo =
    "PROCENTR:A3 PUMPSERIE:A2 SORTORDER:A9 NAME:A120 PUMPCODES:A130 ACCECODES:A130 CODES:A130" +
    kVer;

struct TemplateCase {
  K kind;
  const char* templateName;
  const char* tableName;  // fixed physical name, "" for per-series tables
  const char* nameField;  // KVTMain field recording a per-series name
  std::string fields;
  const char* primary;   // "" for no key
  const char* required;  // required fields, ";"-separated
};

std::vector<TemplateCase> Cases() {
  return {
      {K::kKVTMain, "tblKVTMainTemplate", "KVTMain", "",
       "PUMPSERIE:A2 IMPORTORDER:S PROCENTR:A3 PUMPTEXT:A5 PUMPTEXT_LANG:A50 SELECTION1:S "
       "SELECTION2:S PUMPNAMEPOS:S ISACC:B ACCVALIDFOR:A50 ISPUMPDEPENDENT:B ISACCDEPENDENT:B "
       "DBSEL:A13 DBSELLANG:A17 DBPARTS:A8 DBPARTSX:A8 DBDOCS:A8 DBDOCSX:A8 DBPRICE:A8 "
       "DBPRICEX:A8 DBCOMM:A8 DBCOMMX:A8 DBNOTES:A8 DBNOTESX:A8 DBINFO:A8 DBINFOX:A8 "
       "DBINFOEXTRA:A8" +
           kVer,
       "PUMPSERIE", ""},
      {K::kLangKVTMain, "tblLangKVTMainTemplate", "LangKVTMain", "", Lang(true, 5, 50, false),
       "ProdCentr;ProdSerie;KeyWord", ""},
      {K::kKVTHeader, "tblKVTHeaderTemplate", "KVTHeader", "",
       "PROCENTR:A3 PUMPSERIE:A2 CODEPOS:S SELGROUP:S SINGLESEL:A1 SECTHEADER:A6" + kVer,
       "PROCENTR;PUMPSERIE;CODEPOS;SELGROUP", ""},
      {K::kLangKVTHeader, "tblLangKVTHeaderTemplate", "LangKVTHeader", "", Lang(true, 6, 100, true),
       "ProdCentr;ProdSerie;KeyWord", ""},
      {K::kKVTHeaderDescription, "tblKVTHeaderDescriptionTemplate", "KVTHeaderDescription", "",
       "PROCENTR:A3 PUMPSERIE:A2 CODEPOS:S SINGLESEL:A1 HASGROUPS:B SECTHEADER:A4" + kVer,
       "PROCENTR;PUMPSERIE;CODEPOS", ""},
      {K::kLangKVTHeaderDescription, "tblLangKVTHeaderDescriptionTemplate",
       "LangKVTHeaderDescription", "", Lang(true, 4, 100, false), "ProdCentr;ProdSerie;KeyWord",
       ""},
      {K::kKVTSelection, "tblKVTSelectionTemplate", "", "DBSEL",
       "PROCENTR:A3 PUMPSERIE:A2 CODEPOS:S SELGROUP:S IMPORTORDER:S CODE:A1 SELTEXT:A7 "
       "MULSELVAL:A32 FORCEDMULSELVAL:S" +
           kVer,
       "PROCENTR;PUMPSERIE;CODEPOS;SELGROUP;IMPORTORDER", ""},
      {K::kLangKVTSelection, "tblLangKVTSelectionTemplate", "", "DBSELLANG",
       Lang(true, 7, 100, false), "ProdCentr;ProdSerie;KeyWord", ""},
      {K::kKVTProdInfo, "tblKVTProdInfoTemplate", "KVTProdInfo", "",
       "PROCENTR:A3 PUMPSERIE:A2 CATEGORY:S PNO:S PNONAME:A41 REQUIRED:A6 CURRENCY:A3 "
       "MESSAGE:A255 DepPoses:L DepPosesProd:L DepPosesAcc:L FILE1:A12 FILE2:A12 FILE3:A12" +
           kVer,
       "PROCENTR;PUMPSERIE;CATEGORY;PNO;PNONAME", ""},
      {K::kLangKVTProdInfo, "tblLangKVTProdInfoTemplate", "LangKVTProdInfo", "",
       Lang(true, 9, 100, true), "ProdCentr;ProdSerie;KeyWord", ""},
      {K::kKVTPart, "tblKVTPartTemplate", "", "DBPARTS", kParts, "", "SORTORDER"},
      {K::kKVTPartX, "tblKVTPartXTemplate", "", "DBPARTSX", kParts, "", "SORTORDER"},
      {K::kLangKVTPart, "tblLangKVTPartTemplate", "LangKVTParts", "", Lang(false, 60, 100, false),
       "KeyWord", ""},
      {K::kKVTDoc, "tblKVTDocTemplate", "", "DBDOCS", kDocs, "", "SORTORDER"},
      {K::kKVTDocX, "tblKVTDocXTemplate", "", "DBDOCSX", kDocs, "", "SORTORDER"},
      {K::kLangKVTDoc, "tblLangKVTDocTemplate", "LangKVTDocs", "", Lang(false, 30, 100, false),
       "KeyWord", ""},
      {K::kKVTPrice, "tblKVTPriceTemplate", "", "DBPRICE", kPrices, "", "SORTORDER"},
      {K::kKVTPriceX, "tblKVTPriceXTemplate", "", "DBPRICEX", kPrices, "", "SORTORDER"},
      {K::kLangKVTPrice, "tblLangKVTPriceTemplate", "LangKVTPrices", "",
       Lang(false, 100, 100, false), "KeyWord", ""},
      {K::kKVTComment, "tblKVTCommentTemplate", "", "DBCOMM", kComments, "", "SORTORDER"},
      {K::kKVTCommentX, "tblKVTCommentXTemplate", "", "DBCOMMX", kComments, "", "SORTORDER"},
      {K::kLangKVTComment, "tblLangKVTCommentTemplate", "LangKVTComments", "",
       Lang(false, 255, 255, false), "KeyWord", ""},
      {K::kKVTNote, "tblKVTNoteTemplate", "", "DBNOTES", kNotes, "", "SORTORDER"},
      {K::kKVTNoteX, "tblKVTNoteXTemplate", "", "DBNOTESX", kNotes, "", "SORTORDER"},
      {K::kLangKVTNote, "tblLangKVTNoteTemplate", "LangKVTNotes", "", Lang(false, 255, 255, false),
       "KeyWord", ""},
      {K::kKVTInfo, "tblKVTInfoTemplate", "", "DBINFO", kInfo, "", "SORTORDER"},
      {K::kKVTInfoX, "tblKVTInfoXTemplate", "", "DBINFOX", kInfo, "", "SORTORDER"},
      {K::kLangKVTInfo, "tblLangKVTInfoTemplate", "LangKVTInfo", "", Lang(true, 255, 255, false),
       "ProdCentr;ProdSerie;KeyWord", ""},
      {K::kFactDefault, "tblFactDefaultTemplate", "KVTFactDefault", "", Defaults(), "CODE01;CODE02",
       ""},
      {K::kUserDefault, "tblUserDefaultTemplate", "KVTUserDefault", "", Defaults(), "CODE01;CODE02",
       ""},
      {K::kKVTProducts, "tblKVTProductsTemplate", "KVTProducts", "",
       "Code:A20 Name:A50 Description:A50 Price:A30 Currency:A3 Supplier:A3 Series:A2 "
       "Discount:A3 Item:A10" +
           kVer,
       "Code", ""},
      {K::kKVTRounding, "tblKVTRoundingTemplate", "KVTRounding", "", "Range:S Decimals:S", "Range",
       ""},
  };
}

class TemplateTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTest, FieldsKeysAndNamesAreTheDatabaseFormat) {
  const TemplateCase& c = GetParam();
  const TableTemplate& t = GetTableTemplate(c.kind);
  EXPECT_EQ(t.kind, c.kind);
  EXPECT_EQ(t.templateName, c.templateName);
  EXPECT_EQ(t.tableName, c.tableName);
  EXPECT_EQ(t.nameField, c.nameField);
  EXPECT_EQ(t.PerSeries(), c.tableName[0] == '\0');

  const std::vector<ExpectedField> expected = ParseFields(c.fields);
  ASSERT_EQ(t.fields.Count(), static_cast<int>(expected.size()));
  const std::vector<std::string> required = db::SplitFieldNames(c.required);
  for (int i = 0; i < t.fields.Count(); ++i) {
    const db::FieldDef& def = t.fields[i];
    SCOPED_TRACE(def.name);
    EXPECT_EQ(def.name, expected[i].name) << "field " << i;
    EXPECT_EQ(def.type, expected[i].type);
    EXPECT_EQ(def.size, expected[i].size);
    const bool isRequired = std::find(required.begin(), required.end(), def.name) != required.end();
    EXPECT_EQ(def.required, isRequired);
  }

  const db::IndexDef* primary = t.PrimaryIndex();
  if (c.primary[0] == '\0') {
    EXPECT_EQ(primary, nullptr);
  } else {
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->fields, c.primary);
  }
  if (c.kind != K::kKVTMain) {
    EXPECT_EQ(t.indexes.Count(), primary ? 1 : 0);
  }
}

// Creates the table in a directory and reads the file back: the template must be writable
// as a Paradox table with its key (the 255-character key words included).
TEST_P(TemplateTest, CreatesAParadoxTableOfThatStructure) {
  const TemplateCase& c = GetParam();
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavros-templates-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  {
    TfrmTemplate module;
    db::Table& table = module.Template(c.kind);
    table.SetDatabaseName(dir.string());
    table.SetTableName("T");
    table.CreateTable();
    paradox::TableFile file = paradox::TableFile::Read(dir / "T.db");
    const std::vector<ExpectedField> expected = ParseFields(c.fields);
    ASSERT_EQ(file.FieldCount(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(file.FieldName(i), expected[i].name);
      if (expected[i].type == FieldType::kString) {
        EXPECT_EQ(file.Fields()[i].sizeByte, expected[i].size) << expected[i].name;
      }
    }
    EXPECT_EQ(file.KeyFieldCount(), db::SplitFieldNames(c.primary).size());
    EXPECT_EQ(std::filesystem::exists(dir / "T.px"), c.primary[0] != '\0');
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, TemplateTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TemplateCase>& param) {
                           return std::string(param.param.templateName);
                         });

TEST(TemplateCatalogueTest, EveryKindHasOneTemplate) {
  EXPECT_EQ(Cases().size(), static_cast<std::size_t>(kTableKindCount));
  for (TableKind kind : AllTableKinds()) {
    const TableTemplate& t = GetTableTemplate(kind);
    EXPECT_EQ(FindTableTemplate(t.templateName), &t);
    EXPECT_EQ(FindTableTemplate(t.objectName), &t);
    if (!t.PerSeries()) {
      EXPECT_EQ(FindFixedTableTemplate(t.tableName), &t);
    }
  }
  EXPECT_EQ(FindTableTemplate("TBLKVTMAINTEMPLATE"), &GetTableTemplate(K::kKVTMain));
  EXPECT_EQ(FindFixedTableTemplate("langkvtparts"), &GetTableTemplate(K::kLangKVTPart));
  EXPECT_EQ(FindFixedTableTemplate("KVTSel_HXA_QZ"), nullptr);
  EXPECT_EQ(FindTableTemplate("tblNothing"), nullptr);
}

TEST(TemplateCatalogueTest, MainHasTheTwoUniqueSecondaryIndexes) {
  const TableTemplate& t = GetTableTemplate(K::kKVTMain);
  ASSERT_EQ(t.indexes.Count(), 3);
  struct Expected {
    const char* name;
    const char* fields;
  };
  for (const Expected& e : {Expected{"IDX_IMPORTORDER", "IMPORTORDER"},
                            Expected{"IDX_PUMPTEXT_LANG", "PUMPTEXT_LANG;PUMPTEXT"}}) {
    const db::IndexDef* index = t.indexes.Find(e.name);
    ASSERT_NE(index, nullptr) << e.name;
    EXPECT_EQ(index->fields, e.fields);
    EXPECT_TRUE(index->unique);
    EXPECT_FALSE(index->primary);
    EXPECT_FALSE(index->caseInsensitive);
  }
}

TEST(TemplateCatalogueTest, NewMainTableCarriesItsSecondaryIndexes) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavros-templates-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  {
    TfrmTemplate module;
    db::Table& table = module.Template(K::kKVTMain);
    table.SetDatabaseName(dir.string());
    table.SetTableName("KVTMain");
    table.CreateTable();
    paradox::TableFamily family = paradox::OpenTableFamily(dir, "KVTMain");
    ASSERT_EQ(family.indexes.size(), 2u);
    std::vector<std::vector<std::string>> fields;
    for (const auto& index : family.indexes) fields.push_back(index.fields);
    EXPECT_NE(std::find(fields.begin(), fields.end(), std::vector<std::string>{"IMPORTORDER"}),
              fields.end());
    EXPECT_NE(std::find(fields.begin(), fields.end(),
                        std::vector<std::string>{"PUMPTEXT_LANG", "PUMPTEXT"}),
              fields.end());
  }
  std::filesystem::remove_all(dir);
}

TEST(TemplateCatalogueTest, LanguageColumnOrderDiffersOnlyWhereTheFormatSaysSo) {
  auto languageOrder = [](K kind) {
    std::vector<std::string> order;
    for (const db::FieldDef& def : GetTableTemplate(kind).fields) {
      if (def.name.size() == 2 && def.name != "DB") order.push_back(def.name);
    }
    return order;
  };
  const std::vector<std::string> frFirst{"UK", "SE", "DE", "FR", "ES",
                                         "HU", "PR", "PL", "L1", "L2"};
  const std::vector<std::string> esFirst{"UK", "SE", "DE", "ES", "FR",
                                         "HU", "PR", "PL", "L1", "L2"};
  for (TableKind kind : AllTableKinds()) {
    const TableTemplate& t = GetTableTemplate(kind);
    if (!t.language) continue;
    const bool frBeforeEs = kind == K::kLangKVTHeader || kind == K::kLangKVTProdInfo;
    EXPECT_EQ(languageOrder(kind), frBeforeEs ? frFirst : esFirst) << t.templateName;
  }
}

TEST(TemplateModuleTest, TemplatesStartClosedAndUnbound) {
  std::vector<std::string> made;
  TfrmTemplate module([&](const std::string& name) {
    made.push_back(name);
    return std::make_unique<db::Table>();
  });
  ASSERT_EQ(made.size(), static_cast<std::size_t>(kTableKindCount));
  for (TableKind kind : AllTableKinds()) {
    db::Table& table = module.Template(kind);
    const TableTemplate& t = module.Definition(kind);
    SCOPED_TRACE(t.templateName);
    EXPECT_EQ(made[static_cast<std::size_t>(kind)], t.templateName);
    EXPECT_EQ(table.Name(), t.templateName);
    EXPECT_FALSE(table.Active());
    EXPECT_TRUE(table.TableName().empty());
    EXPECT_TRUE(table.DatabaseName().empty());
    EXPECT_EQ(table.FieldDefs().List(), t.fields.List());
    EXPECT_EQ(table.IndexDefs().List(), t.indexes.List());
    // The design fields a structure copy takes from a closed template.
    ASSERT_EQ(table.FieldCount(), t.fields.Count());
    for (int i = 0; i < table.FieldCount(); ++i) EXPECT_EQ(table.Fields(i).Def(), t.fields[i]);
    EXPECT_EQ(module.FindTemplate(t.templateName), &table);
  }
  EXPECT_EQ(module.FindTemplate("tblkvtroundingtemplate"), &module.Template(K::kKVTRounding));
  EXPECT_EQ(module.FindTemplate("tblKVTMain"), nullptr);
}

TEST(TemplateModuleTest, ResetTemplateRestoresDeclaredDefinitions) {
  TfrmTemplate module;
  db::Table& table = module.Template(K::kKVTMain);
  table.SetTableName("KVTMain");
  table.SetDatabaseName("dbUpdate");
  table.IndexDefs().Clear();
  table.IndexDefs().Add("", "PUMPSERIE", true, true);
  module.ResetTemplate(K::kKVTMain);
  EXPECT_TRUE(table.TableName().empty());
  EXPECT_TRUE(table.DatabaseName().empty());
  EXPECT_EQ(table.IndexDefs().List(), GetTableTemplate(K::kKVTMain).indexes.List());
}

TEST(ColumnNameTest, PositionsBelowTenArePadded) {
  EXPECT_EQ(ColumnNameForPosition("CODE", 1), "CODE01");
  EXPECT_EQ(ColumnNameForPosition("GROUP", 9), "GROUP09");
  EXPECT_EQ(ColumnNameForPosition("LOCK", 10), "LOCK10");
  EXPECT_EQ(ColumnNameForPosition("CODE", 16), "CODE16");
}

// ---- per-series names ----------------------------------------------------------------------

using NameBuilder = std::string (*)(std::string_view, std::string_view);

struct NameCase {
  const char* builder;
  NameBuilder make;
  K kind;
  const char* expected;  // for centre HXA, series QZ
};

const NameCase kNameCases[] = {
    {"MakeDBNameSel", MakeDBNameSel, K::kKVTSelection, "KVTSel_HXA_QZ"},
    {"MakeDBNameSelLang", MakeDBNameSelLang, K::kLangKVTSelection, "LangKVTSel_HXA_QZ"},
    {"MakeDBNamePart", MakeDBNamePart, K::kKVTPart, "HXA_QZ01"},
    {"MakeDBNamePartX", MakeDBNamePartX, K::kKVTPartX, "HXA_QZ91"},
    {"MakeDBNameDoc", MakeDBNameDoc, K::kKVTDoc, "HXA_QZ02"},
    {"MakeDBNameDocX", MakeDBNameDocX, K::kKVTDocX, "HXA_QZ92"},
    {"MakeDBNamePrice", MakeDBNamePrice, K::kKVTPrice, "HXA_QZ03"},
    {"MakeDBNamePriceX", MakeDBNamePriceX, K::kKVTPriceX, "HXA_QZ93"},
    {"MakeDBNameComment", MakeDBNameComment, K::kKVTComment, "HXA_QZ04"},
    {"MakeDBNameCommentX", MakeDBNameCommentX, K::kKVTCommentX, "HXA_QZ94"},
    {"MakeDBNameNote", MakeDBNameNote, K::kKVTNote, "HXA_QZ05"},
    {"MakeDBNameNoteX", MakeDBNameNoteX, K::kKVTNoteX, "HXA_QZ95"},
    {"MakeDBNameInfo", MakeDBNameInfo, K::kKVTInfo, "HXA_QZ06"},
    {"MakeDBNameInfoX", MakeDBNameInfoX, K::kKVTInfoX, "HXA_QZ96"},
};

TEST(TableNamesTest, BuildersFollowTheRecordedFormats) {
  const TableTemplate& main = GetTableTemplate(K::kKVTMain);
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.builder);
    EXPECT_EQ(c.make("HXA", "QZ"), c.expected);
    EXPECT_EQ(MakeDBName(c.kind, "HXA", "QZ"), c.expected);
    // Centre and series are used as written.
    std::string lower = c.expected;
    lower.replace(lower.find("HXA"), 3, "hxa");
    lower.replace(lower.find("QZ"), 2, "qz");
    EXPECT_EQ(c.make("hxa", "qz"), lower);
    EXPECT_EQ(c.make("", "QZ"), "");
    EXPECT_EQ(c.make("HXA", ""), "");
    EXPECT_EQ(MakeDBName(c.kind, "", ""), "");
    // A standard centre and series fill the KVTMain field that records the name exactly.
    const TableTemplate& t = GetTableTemplate(c.kind);
    const db::FieldDef* field = main.fields.Find(t.nameField);
    ASSERT_NE(field, nullptr) << t.nameField;
    EXPECT_EQ(static_cast<int>(std::string(c.expected).size()), field->size);
  }
}

TEST(TableNamesTest, ItemNamesByCategory) {
  EXPECT_EQ(MakeDBNameItem("HXB", "A1", 3, false), "HXB_A103");
  EXPECT_EQ(MakeDBNameItem("HXB", "A1", 6, true), "HXB_A196");
  EXPECT_EQ(MakeDBNameItem("HXB", "A1", 0, false), "");
  EXPECT_EQ(MakeDBNameItem("HXB", "A1", 7, true), "");
}

TEST(TableNamesTest, FixedTablesKeepTheirNames) {
  EXPECT_EQ(MakeDBName(K::kKVTMain, "HXA", "QZ"), "KVTMain");
  EXPECT_EQ(MakeDBName(K::kLangKVTPart, "", ""), "LangKVTParts");
  EXPECT_EQ(MakeDBName(K::kFactDefault, "", ""), "KVTFactDefault");
  EXPECT_EQ(MakeDBName(K::kKVTRounding, "", ""), "KVTRounding");
}

TEST(TableNamesTest, PerSeriesKindsFollowTheMainNameFields) {
  const char* fields[] = {"DBSEL",   "DBSELLANG", "DBPARTS",  "DBPARTSX", "DBDOCS",
                          "DBDOCSX", "DBPRICE",   "DBPRICEX", "DBCOMM",   "DBCOMMX",
                          "DBNOTES", "DBNOTESX",  "DBINFO",   "DBINFOX"};
  const auto& kinds = PerSeriesTableKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(GetTableTemplate(kinds[i]).nameField, fields[i]);
  }
  int perSeries = 0;
  for (TableKind kind : AllTableKinds()) perSeries += GetTableTemplate(kind).PerSeries() ? 1 : 0;
  EXPECT_EQ(perSeries, 14);
}

}  // namespace
}  // namespace storage
