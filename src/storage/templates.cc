#include "storage/templates.h"

#include <stdexcept>

#include "platform/db/table.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace storage {
namespace {

using db::FieldType;

// Builds one definition; the helpers read like the table descriptions in the schema notes.
class Builder {
 public:
  Builder(TableKind kind, std::string templateName, std::string objectName) {
    t_.kind = kind;
    t_.templateName = std::move(templateName);
    t_.objectName = std::move(objectName);
  }
  Builder& Fixed(std::string tableName) {
    t_.tableName = std::move(tableName);
    return *this;
  }
  Builder& PerSeries(std::string nameField) {
    t_.nameField = std::move(nameField);
    return *this;
  }
  Builder& Item(int category, bool x900) {
    t_.category = category;
    t_.x900 = x900;
    return *this;
  }
  Builder& Alpha(std::string name, int size, bool required = false) {
    t_.fields.Add(std::move(name), FieldType::kString, size, required);
    return *this;
  }
  Builder& Short(std::string name) {
    t_.fields.Add(std::move(name), FieldType::kSmallInt);
    return *this;
  }
  Builder& Long(std::string name) {
    t_.fields.Add(std::move(name), FieldType::kInteger);
    return *this;
  }
  Builder& Logical(std::string name) {
    t_.fields.Add(std::move(name), FieldType::kBoolean);
    return *this;
  }
  Builder& Versions() { return Alpha("DBVer", 10).Alpha("KVTVer", 10); }
  Builder& SeriesKey() { return Alpha("PROCENTR", 3).Alpha("PUMPSERIE", 2); }
  Builder& Key(std::string fields) {
    t_.indexes.Add("", std::move(fields), true, true);
    return *this;
  }
  Builder& Unique(std::string name, std::string fields) {
    t_.indexes.Add(std::move(name), std::move(fields), false, true);
    return *this;
  }
  // The shape shared by every language table.
  Builder& Language(bool withSeries, int keyWidth, int textWidth,
                    const std::array<const char*, 10>& columns) {
    t_.language = true;
    if (withSeries) Alpha("ProdCentr", 3).Alpha("ProdSerie", 2);
    Alpha("KeyWord", keyWidth);
    for (const char* column : columns) Alpha(column, textWidth);
    Versions();
    return Key(withSeries ? "ProdCentr;ProdSerie;KeyWord" : "KeyWord");
  }
  // Three code filters of an item table.
  Builder& Filters(int pump, int acce, int codes) {
    return Alpha("PUMPCODES", pump).Alpha("ACCECODES", acce).Alpha("CODES", codes);
  }
  Builder& SortOrder() { return Alpha("SORTORDER", 9, true); }
  TableTemplate Done() { return std::move(t_); }

 private:
  TableTemplate t_;
};

TableTemplate MakeKVTMain() {
  Builder b(TableKind::kKVTMain, "tblKVTMainTemplate", "tblKVTMain");
  b.Fixed("KVTMain")
      .Alpha("PUMPSERIE", 2)
      .Short("IMPORTORDER")
      .Alpha("PROCENTR", 3)
      .Alpha("PUMPTEXT", 5)
      .Alpha("PUMPTEXT_LANG", 50)
      .Short("SELECTION1")
      .Short("SELECTION2")
      .Short("PUMPNAMEPOS")
      .Logical("ISACC")
      .Alpha("ACCVALIDFOR", 50)
      .Logical("ISPUMPDEPENDENT")
      .Logical("ISACCDEPENDENT")
      .Alpha("DBSEL", 13)
      .Alpha("DBSELLANG", 17);
  for (const char* name :
       {"DBPARTS", "DBPARTSX", "DBDOCS", "DBDOCSX", "DBPRICE", "DBPRICEX", "DBCOMM", "DBCOMMX",
        "DBNOTES", "DBNOTESX", "DBINFO", "DBINFOX", "DBINFOEXTRA"}) {
    b.Alpha(name, 8);
  }
  return b.Versions()
      .Key("PUMPSERIE")
      .Unique("IDX_IMPORTORDER", "IMPORTORDER")
      .Unique("IDX_PUMPTEXT_LANG", "PUMPTEXT_LANG;PUMPTEXT")
      .Done();
}

TableTemplate MakeDefault(TableKind kind, std::string templateName, std::string objectName,
                          std::string tableName) {
  Builder b(kind, std::move(templateName), std::move(objectName));
  b.Fixed(std::move(tableName));
  for (int k = 1; k <= 16; ++k) b.Alpha(ColumnNameForPosition("CODE", k), 1);
  for (int k = 1; k <= 16; ++k) b.Long(ColumnNameForPosition("GROUP", k));
  for (int k = 1; k <= 16; ++k) b.Logical(ColumnNameForPosition("LOCK", k));
  return b.Versions().Key("CODE01;CODE02").Done();
}

// The plain and the X table of an item kind have the same fields.
using ItemFields = void (*)(Builder&);

TableTemplate MakeItem(TableKind kind, std::string templateName, std::string objectName,
                       std::string nameField, int category, bool x900, ItemFields fields) {
  Builder b(kind, std::move(templateName), std::move(objectName));
  b.PerSeries(std::move(nameField)).Item(category, x900).SeriesKey();
  fields(b);
  return b.Versions().Done();
}

void PartFields(Builder& b) {
  b.Short("PARTTYPE")
      .SortOrder()
      .Alpha("NAME", 50)
      .Alpha("DESCRIPTION", 50)
      .Alpha("CLASS", 1)
      .Alpha("SPECIAL", 100)
      .Alpha("SIGN", 10)
      .Filters(90, 70, 160);
}
void DocFields(Builder& b) {
  b.SortOrder()
      .Logical("FROMPARTS")
      .Alpha("PARTNAME", 50)
      .Alpha("NAME", 25)
      .Alpha("DESCR", 30)
      .Filters(100, 255, 100);
}
void PriceFields(Builder& b) {
  b.Short("PARTTYPE")
      .SortOrder()
      .Alpha("DESCRIPTION", 100)
      .Alpha("CURRENCY", 3)
      .Alpha("AMOUNT", 30)
      .Alpha("DISCOUNT", 3)
      .Short("PERCENT")
      .Alpha("PERCENTNAME", 10)
      .Filters(150, 150, 150);
}
void CommentFields(Builder& b) {
  b.SortOrder().Alpha("NAME", 120).Filters(255, 255, 255);
}
void NoteFields(Builder& b) {
  b.SortOrder().Alpha("NAME", 120).Filters(130, 255, 130);
}
void InfoFields(Builder& b) {
  b.SortOrder().Alpha("NAME", 120).Filters(130, 130, 130);
}

// A language table without a fixed name is the per-series selection text table.
TableTemplate MakeLanguage(TableKind kind, std::string templateName, std::string objectName,
                           std::string tableName, bool withSeries, int keyWidth, int textWidth,
                           const std::array<const char*, 10>& columns, int category = 0) {
  Builder b(kind, std::move(templateName), std::move(objectName));
  if (!tableName.empty()) {
    b.Fixed(std::move(tableName));
  } else {
    b.PerSeries("DBSELLANG");
  }
  b.Item(category, false);
  return b.Language(withSeries, keyWidth, textWidth, columns).Done();
}

std::vector<TableTemplate> MakeAll() {
  using K = TableKind;
  const auto& plain = kLanguageColumns;
  const auto& frEs = kLanguageColumnsFrEs;
  std::vector<TableTemplate> all;
  all.push_back(MakeKVTMain());
  all.push_back(MakeLanguage(K::kLangKVTMain, "tblLangKVTMainTemplate", "tblLangKVTMain",
                             "LangKVTMain", true, 5, 50, plain));
  all.push_back(Builder(K::kKVTHeader, "tblKVTHeaderTemplate", "tblKVTHeader")
                    .Fixed("KVTHeader")
                    .SeriesKey()
                    .Short("CODEPOS")
                    .Short("SELGROUP")
                    .Alpha("SINGLESEL", 1)
                    .Alpha("SECTHEADER", 6)
                    .Versions()
                    .Key("PROCENTR;PUMPSERIE;CODEPOS;SELGROUP")
                    .Done());
  all.push_back(MakeLanguage(K::kLangKVTHeader, "tblLangKVTHeaderTemplate", "tblLangKVTHeader",
                             "LangKVTHeader", true, 6, 100, frEs));
  all.push_back(Builder(K::kKVTHeaderDescription, "tblKVTHeaderDescriptionTemplate",
                        "tblKVTHeaderDescription")
                    .Fixed("KVTHeaderDescription")
                    .SeriesKey()
                    .Short("CODEPOS")
                    .Alpha("SINGLESEL", 1)
                    .Logical("HASGROUPS")
                    .Alpha("SECTHEADER", 4)
                    .Versions()
                    .Key("PROCENTR;PUMPSERIE;CODEPOS")
                    .Done());
  all.push_back(MakeLanguage(K::kLangKVTHeaderDescription, "tblLangKVTHeaderDescriptionTemplate",
                             "tblLangKVTHeaderDescription", "LangKVTHeaderDescription", true, 4,
                             100, plain));
  all.push_back(Builder(K::kKVTSelection, "tblKVTSelectionTemplate", "tblKVTSelection")
                    .PerSeries("DBSEL")
                    .SeriesKey()
                    .Short("CODEPOS")
                    .Short("SELGROUP")
                    .Short("IMPORTORDER")
                    .Alpha("CODE", 1)
                    .Alpha("SELTEXT", 7)
                    .Alpha("MULSELVAL", 32)
                    .Short("FORCEDMULSELVAL")
                    .Versions()
                    .Key("PROCENTR;PUMPSERIE;CODEPOS;SELGROUP;IMPORTORDER")
                    .Done());
  all.push_back(MakeLanguage(K::kLangKVTSelection, "tblLangKVTSelectionTemplate",
                             "tblLangKVTSelection", "", true, 7, 100, plain));
  all.push_back(Builder(K::kKVTProdInfo, "tblKVTProdInfoTemplate", "tblKVTProdInfo")
                    .Fixed("KVTProdInfo")
                    .SeriesKey()
                    .Short("CATEGORY")
                    .Short("PNO")
                    .Alpha("PNONAME", 41)
                    .Alpha("REQUIRED", 6)
                    .Alpha("CURRENCY", 3)
                    .Alpha("MESSAGE", 255)
                    .Long("DepPoses")
                    .Long("DepPosesProd")
                    .Long("DepPosesAcc")
                    .Alpha("FILE1", 12)
                    .Alpha("FILE2", 12)
                    .Alpha("FILE3", 12)
                    .Versions()
                    .Key("PROCENTR;PUMPSERIE;CATEGORY;PNO;PNONAME")
                    .Done());
  all.push_back(MakeLanguage(K::kLangKVTProdInfo, "tblLangKVTProdInfoTemplate",
                             "tblLangKVTProdInfo", "LangKVTProdInfo", true, 9, 100, frEs));

  struct ItemKind {
    K plain, x, lang;
    const char* name;      // "Part"
    const char* langName;  // physical name of the language table
    const char* nameField;
    int category;
    ItemFields fields;
    bool langWithSeries;
    int keyWidth, textWidth;
  };
  const ItemKind items[] = {
      {K::kKVTPart, K::kKVTPartX, K::kLangKVTPart, "Part", "LangKVTParts", "DBPARTS", kCategoryPart,
       PartFields, false, 60, 100},
      {K::kKVTDoc, K::kKVTDocX, K::kLangKVTDoc, "Doc", "LangKVTDocs", "DBDOCS", kCategoryDocument,
       DocFields, false, 30, 100},
      {K::kKVTPrice, K::kKVTPriceX, K::kLangKVTPrice, "Price", "LangKVTPrices", "DBPRICE",
       kCategoryPrice, PriceFields, false, 100, 100},
      {K::kKVTComment, K::kKVTCommentX, K::kLangKVTComment, "Comment", "LangKVTComments", "DBCOMM",
       kCategoryComment, CommentFields, false, 255, 255},
      {K::kKVTNote, K::kKVTNoteX, K::kLangKVTNote, "Note", "LangKVTNotes", "DBNOTES", kCategoryNote,
       NoteFields, false, 255, 255},
      {K::kKVTInfo, K::kKVTInfoX, K::kLangKVTInfo, "Info", "LangKVTInfo", "DBINFO", kCategoryInfo,
       InfoFields, true, 255, 255},
  };
  for (const ItemKind& item : items) {
    const std::string name = item.name;
    const std::string field = item.nameField;
    all.push_back(MakeItem(item.plain, "tblKVT" + name + "Template", "tblKVT" + name, field,
                           item.category, false, item.fields));
    all.push_back(MakeItem(item.x, "tblKVT" + name + "XTemplate", "tblKVT" + name + "X",
                           field + "X", item.category, true, item.fields));
    all.push_back(MakeLanguage(item.lang, "tblLangKVT" + name + "Template", "tblLangKVT" + name,
                               item.langName, item.langWithSeries, item.keyWidth, item.textWidth,
                               plain, item.category));
  }
  all.push_back(
      MakeDefault(K::kFactDefault, "tblFactDefaultTemplate", "tblFactDefault", "KVTFactDefault"));
  all.push_back(
      MakeDefault(K::kUserDefault, "tblUserDefaultTemplate", "tblUserDefault", "KVTUserDefault"));
  all.push_back(Builder(K::kKVTProducts, "tblKVTProductsTemplate", "tblKVTProducts")
                    .Fixed("KVTProducts")
                    .Alpha("Code", 20)
                    .Alpha("Name", 50)
                    .Alpha("Description", 50)
                    .Alpha("Price", 30)
                    .Alpha("Currency", 3)
                    .Alpha("Supplier", 3)
                    .Alpha("Series", 2)
                    .Alpha("Discount", 3)
                    .Alpha("Item", 10)
                    .Versions()
                    .Key("Code")
                    .Done());
  // The rounding steps are the one table without version fields.
  all.push_back(Builder(K::kKVTRounding, "tblKVTRoundingTemplate", "tblKVTRounding")
                    .Fixed("KVTRounding")
                    .Short("Range")
                    .Short("Decimals")
                    .Key("Range")
                    .Done());

  // GetTableTemplate indexes by kind.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (static_cast<std::size_t>(all[i].kind) != i) throw std::logic_error("Template order");
  }
  return all;
}

const std::vector<TableTemplate>& Definitions() {
  static const std::vector<TableTemplate> all = MakeAll();
  return all;
}

}  // namespace

const std::array<TableKind, kTableKindCount>& AllTableKinds() {
  static const std::array<TableKind, kTableKindCount> kinds = [] {
    std::array<TableKind, kTableKindCount> result{};
    for (int i = 0; i < kTableKindCount; ++i) result[i] = static_cast<TableKind>(i);
    return result;
  }();
  return kinds;
}

const TableTemplate& GetTableTemplate(TableKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  const auto& all = Definitions();
  if (index >= all.size()) throw std::out_of_range("Unknown table kind");
  return all[index];
}

const TableTemplate* FindTableTemplate(std::string_view name) {
  for (const TableTemplate& t : Definitions()) {
    if (text::SameText(t.templateName, name) || text::SameText(t.objectName, name)) return &t;
  }
  return nullptr;
}

const TableTemplate* FindFixedTableTemplate(std::string_view tableName) {
  for (const TableTemplate& t : Definitions()) {
    if (!t.tableName.empty() && text::SameText(t.tableName, tableName)) return &t;
  }
  return nullptr;
}

std::string ColumnNameForPosition(std::string_view prefix, int position) {
  // The two formats give the same names as "%s%.2d" for 1..99; they are kept as the column
  // names were always built.
  const char* format = position < 10 ? "%s0%d" : "%s%d";
  return text::Format(format, {prefix, position});
}

TfrmTemplate::TfrmTemplate(const TableFactory& factory) {
  tables_.reserve(kTableKindCount);
  for (TableKind kind : AllTableKinds()) {
    const TableTemplate& definition = GetTableTemplate(kind);
    std::unique_ptr<db::Table> table =
        factory ? factory(definition.templateName) : std::make_unique<db::Table>();
    if (!table) throw std::invalid_argument("No table object for " + definition.templateName);
    table->SetName(definition.templateName);
    ApplyDefinition(definition, *table);
    tables_.push_back(std::move(table));
  }
}

TfrmTemplate::~TfrmTemplate() = default;

db::Table& TfrmTemplate::Template(TableKind kind) const {
  return *tables_.at(static_cast<std::size_t>(kind));
}

db::Table* TfrmTemplate::FindTemplate(std::string_view templateName) const {
  for (const auto& table : tables_) {
    if (text::SameText(table->Name(), templateName)) return table.get();
  }
  return nullptr;
}

void TfrmTemplate::ResetTemplate(TableKind kind) const {
  db::Table& table = Template(kind);
  table.Close();
  ApplyDefinition(GetTableTemplate(kind), table);
}

void TfrmTemplate::ApplyDefinition(const TableTemplate& definition, db::Table& table) {
  table.SetDatabaseName("");
  table.SetTableName("");
  table.FieldDefs().Clear();
  table.ClearFields();
  for (const db::FieldDef& def : definition.fields) {
    table.FieldDefs().Add(def);
    table.AddField(def);
  }
  table.IndexDefs().Clear();
  for (const db::IndexDef& index : definition.indexes) table.IndexDefs().Add(index);
}

}  // namespace storage
