#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/edit_model.h"
#include "storage/templates.h"

namespace model {
namespace {

using db::FieldKind;
using db::FieldType;

struct Expected {
  std::string name;
  FieldType type;
  int size = 0;
  FieldKind kind = FieldKind::kData;
};

Expected Alpha(std::string name, int size) {
  return {std::move(name), FieldType::kString, size};
}
Expected Float(std::string name) {
  return {std::move(name), FieldType::kFloat};
}
Expected Short(std::string name) {
  return {std::move(name), FieldType::kSmallInt};
}
Expected Long(std::string name) {
  return {std::move(name), FieldType::kInteger};
}
Expected Logical(std::string name) {
  return {std::move(name), FieldType::kBoolean};
}
Expected Id() {
  return Alpha("ID", 40);
}
Expected ItemNoDescr() {
  return {"_ItemNoDescr", FieldType::kString, 100, FieldKind::kLookup};
}

std::vector<Expected> With(std::vector<Expected> fields, const std::string& prefix, int width) {
  for (const char* language : storage::kLanguageColumns) {
    fields.push_back(Alpha("_" + prefix + "_" + language, width));
  }
  // The versions of the language row the texts came from.
  fields.push_back(Alpha("_LangDBVer", 10));
  fields.push_back(Alpha("_LangKVTVer", 10));
  return fields;
}

struct TableCase {
  db::MemTable* table;
  std::vector<Expected> fields;
  std::string sortedField;
};

std::vector<Expected> Preview(bool preview) {
  return {Logical("_X900"),
          Short("_CombCatNo"),
          Long("_Category"),
          Alpha("_CategoryDescr", 100),
          preview ? Alpha("_ItemNo", 2) : Long("_ItemNo"),
          ItemNoDescr(),
          Alpha("_Name", 255),
          Alpha("_Descr", 255),
          Alpha("_XX", 255),
          Alpha("_Currency", 3),
          Alpha("_Price", 20),
          Alpha("_Class", 1),
          Alpha("_Code", 255),
          Alpha("_ProdCode", 255),
          Alpha("_AcceCode", 255)};
}

TEST(EditModelTables, DesignFieldsInOrder) {
  EditModel m;
  std::vector<Expected> descr;
  for (int k = 1; k <= 16; ++k) descr.push_back(Alpha("_Pos" + std::to_string(k), 255));
  const std::vector<Expected> smallItem = {Id(), Float("_Order"), Short("_Category"),
                                           Short("PARTTYPE"), Logical("_X900")};
  const std::vector<TableCase> cases = {
      {&m.memKVTMain, With({Id(), Float("_Order")}, "PumpText", 50), "_Order"},
      {&m.memKVTSeries,
       {Long("_Order"), Id(), Logical("DepCodeLoaded"), Logical("ProdInMain"), Logical("ValidProd"),
        Alpha("PumpCenter", 3), Alpha("PumpSerie", 2), Alpha("PumpText", 255), Logical("IsAcc"),
        Alpha("_SelTable", 255), Alpha("_SelTableLang", 255), Long("_SelPoses")},
       "_Order"},
      {&m.memKVTHeader,
       With(
           {Id(), Logical("_IsValid"), Float("_Order"), Logical("_Extern"), Alpha("_Comment", 100)},
           "SectHeader", 100),
       "_Order"},
      {&m.memKVTHeaderDescription, With({Id(), Float("_Order")}, "SectHeader", 100), "_Order"},
      {&m.memKVTHeaderDescr, descr, ""},
      {&m.memKVTSelection,
       With({Id(), Logical("_IsValid"), Float("_Order"), Logical("_MulVal1"), Logical("_MulVal2"),
             Logical("_MulVal4"), Logical("_MulVal8"), Logical("_MulValG")},
            "SelText", 100),
       "_Order"},
      {&m.memKVTProdInfo,
       With({Id(), Short("_CombCatNo"), Float("_Order"), Logical("_Selected"), Long("DepPoses"),
             Long("DepPosesProd"), Long("DepPosesAcc")},
            "PNoName", 100),
       "_Order"},
      {&m.memKVTPart,
       With({Id(), Float("_Order"), Short("_Category"), Logical("_X900")}, "Item", 100), "_Order"},
      {&m.memKVTDocument, With(smallItem, "Item", 100), "_Order"},
      {&m.memKVTPrice,
       With({Id(), Float("_Order"), Logical("_Selected"), Short("_CombCatNo"), Short("_Category"),
             ItemNoDescr(), Logical("_X900"), Float("_AmountNewCalc"), Alpha("_AmountNew", 30),
             Alpha("_CurrencyNew", 3), Long("_DiscountNew"), Float("_AmountDiff"),
             Float("_PercentDiff")},
            "Item", 100),
       "_Order"},
      {&m.memKVTComment, With(smallItem, "Item", 255), "_Order"},
      {&m.memKVTNote, With(smallItem, "Item", 255), "_Order"},
      {&m.memKVTInfo, With(smallItem, "Item", 255), "_Order"},
      {&m.memKVTItemPreview, Preview(true), ""},
      {&m.memKVTItemOverview, Preview(false), ""},
      {&m.memKVTProducts,
       {Logical("_Valid"), Logical("_Selected"), {"_PreView", FieldType::kMemo}},
       ""},
      {&m.memKVTCodes, {Alpha("_Code", 150), Logical("_X900")}, ""},
      {&m.memKVTRounding, {Short("_Order")}, "_Order"},
      {&m.memMergeLang, {}, ""},
  };
  ASSERT_EQ(cases.size(), m.Tables().size());
  for (std::size_t t = 0; t < cases.size(); ++t) {
    const TableCase& c = cases[t];
    SCOPED_TRACE(c.table->Name());
    EXPECT_EQ(m.Tables()[t], c.table);
    EXPECT_EQ(c.table->SortedField(), c.sortedField);
    ASSERT_EQ(c.table->FieldCount(), static_cast<int>(c.fields.size()));
    for (int i = 0; i < c.table->FieldCount(); ++i) {
      const db::Field& field = c.table->Fields(i);
      const Expected& e = c.fields[static_cast<std::size_t>(i)];
      EXPECT_EQ(field.FieldName(), e.name);
      EXPECT_EQ(field.DataType(), e.type) << e.name;
      EXPECT_EQ(field.Size(), e.size) << e.name;
      EXPECT_EQ(field.Kind(), e.kind) << e.name;
    }
    c.table->Open();
    EXPECT_TRUE(c.table->Active());
    c.table->Close();
  }
}

TEST(EditModelTables, ItemTablesByCategory) {
  EditModel m;
  const db::MemTable* expected[] = {nullptr,        &m.memKVTPart,    &m.memKVTDocument,
                                    &m.memKVTPrice, &m.memKVTComment, &m.memKVTNote,
                                    &m.memKVTInfo,  nullptr};
  for (int category = 0; category <= 7; ++category) {
    EXPECT_EQ(m.ItemTable(category), expected[category]) << category;
  }
}

TEST(EditModelTables, ItemNumberTextIsLookedUpInProdInfo) {
  EditModel m;
  m.memKVTProdInfo.Open();
  m.memKVTProdInfo.Append();
  m.memKVTProdInfo.FieldByName("_CombCatNo").SetAsInteger(312);
  m.memKVTProdInfo.FieldByName("_PNoName_UK").SetAsString("Motor");
  m.memKVTProdInfo.Post();
  m.memKVTPrice.Open();
  m.memKVTPrice.Append();
  m.memKVTPrice.FieldByName("_CombCatNo").SetAsInteger(312);
  m.memKVTPrice.Post();
  EXPECT_EQ(m.memKVTPrice.FieldByName("_ItemNoDescr").AsString(), "Motor");
  m.memKVTPrice.Edit();
  m.memKVTPrice.FieldByName("_CombCatNo").SetAsInteger(313);
  m.memKVTPrice.Post();
  EXPECT_TRUE(m.memKVTPrice.FieldByName("_ItemNoDescr").IsNull());
}

TEST(EditModelTables, RowsFollowOrderField) {
  EditModel m;
  m.memKVTHeader.Open();
  for (double order : {302.0, 101.0, 201.0}) {
    m.memKVTHeader.Append();
    m.memKVTHeader.FieldByName("_Order").SetAsFloat(order);
    m.memKVTHeader.Post();
  }
  std::vector<double> seen;
  for (m.memKVTHeader.First(); !m.memKVTHeader.Eof(); m.memKVTHeader.Next()) {
    seen.push_back(m.memKVTHeader.FieldByName("_Order").AsFloat());
  }
  EXPECT_EQ(seen, (std::vector<double>{101.0, 201.0, 302.0}));
}

TEST(LangText, FallsBackToEnglishThenKeyword) {
  db::MemTable t("t");
  t.AddField({"SELTEXT", FieldType::kString, 20});
  t.AddField({"_SelText_UK", FieldType::kString, 20});
  t.AddField({"_SelText_DE", FieldType::kString, 20});
  t.Open();
  t.Append();
  t.FieldByName("SELTEXT").SetAsString("QZ0101");
  t.Post();
  struct Case {
    const char* uk;
    const char* de;
    const char* language;
    bool english;
    bool keyword;
    const char* expected;
  } cases[] = {
      {"Pump", "Pumpe", "DE", true, true, "Pumpe"},
      {"Pump", "", "DE", true, true, "Pump"},
      {"Pump", "", "DE", false, true, "QZ0101"},
      {"", "", "DE", true, true, "QZ0101"},
      {"", "", "DE", true, false, ""},
      {"Pump", "", "FR", true, false, "Pump"},  // no such field
      {"Pump", "", "FR", false, false, ""},
  };
  for (const Case& c : cases) {
    t.Edit();
    t.FieldByName("_SelText_UK").SetAsString(c.uk);
    t.FieldByName("_SelText_DE").SetAsString(c.de);
    t.Post();
    EXPECT_EQ(GetLangTxtMem(t, "SelText", c.language, c.english, c.keyword), c.expected)
        << c.uk << "/" << c.de << " " << c.language;
  }
}

}  // namespace
}  // namespace model
