// The physical format of a KVT database: one table template per table kind, with the field
// list and index list every new table of that kind is created with.
//
// Existing tables are never checked against these definitions (they are read by field name);
// the templates only decide what a table looks like when this program creates it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field.h"

namespace db {
class Table;
}

namespace storage {

// The table kinds in the order of the data module's table objects.
enum class TableKind {
  kKVTMain,
  kLangKVTMain,
  kKVTHeader,
  kLangKVTHeader,
  kKVTHeaderDescription,
  kLangKVTHeaderDescription,
  kKVTSelection,
  kLangKVTSelection,
  kKVTProdInfo,
  kLangKVTProdInfo,
  kKVTPart,
  kKVTPartX,
  kLangKVTPart,
  kKVTDoc,
  kKVTDocX,
  kLangKVTDoc,
  kKVTPrice,
  kKVTPriceX,
  kLangKVTPrice,
  kKVTComment,
  kKVTCommentX,
  kLangKVTComment,
  kKVTNote,
  kKVTNoteX,
  kLangKVTNote,
  kKVTInfo,
  kKVTInfoX,
  kLangKVTInfo,
  kFactDefault,
  kUserDefault,
  kKVTProducts,
  kKVTRounding,
};

inline constexpr int kTableKindCount = 32;

// Every kind, in enum order.
const std::array<TableKind, kTableKindCount>& AllTableKinds();

// The ten language columns in the order of the language list, and the order two of the language
// tables were created with (French before Spanish). Tables are read by column name, so only new
// tables depend on the order.
inline constexpr std::array<const char*, 10> kLanguageColumns = {"UK", "SE", "DE", "ES", "FR",
                                                                 "HU", "PR", "PL", "L1", "L2"};
inline constexpr std::array<const char*, 10> kLanguageColumnsFrEs = {"UK", "SE", "DE", "FR", "ES",
                                                                     "HU", "PR", "PL", "L1", "L2"};

// Item categories; also the kind number in the names of the per-series item tables.
inline constexpr int kCategoryPart = 1;
inline constexpr int kCategoryDocument = 2;
inline constexpr int kCategoryPrice = 3;
inline constexpr int kCategoryComment = 4;
inline constexpr int kCategoryNote = 5;
inline constexpr int kCategoryInfo = 6;

struct TableTemplate {
  TableKind kind = TableKind::kKVTMain;
  std::string templateName;  // the template module's object, "tblKVTMainTemplate"
  std::string objectName;    // the data module's table object, "tblKVTMain"
  // Physical name of a table that exists once per database; empty for per-series tables.
  std::string tableName;
  // The KVTMain field that records the name of a per-series table ("DBSEL"); empty otherwise.
  std::string nameField;
  // Item category 1..6 of item tables and item language tables; 0 for the others.
  int category = 0;
  bool x900 = false;      // the "900" variant of an item table
  bool language = false;  // a language table (KeyWord and the ten language columns)
  db::FieldDefList fields;
  db::IndexDefList indexes;

  bool PerSeries() const { return !nameField.empty(); }
  // The primary index, or null for tables without a key (the item tables).
  const db::IndexDef* PrimaryIndex() const { return indexes.Primary(); }
};

// The definition of a kind.
const TableTemplate& GetTableTemplate(TableKind kind);
// Looked up by template name ("tblKVTMainTemplate") or by table object name ("tblKVTMain"),
// letter case ignored; null when no template has that name.
const TableTemplate* FindTableTemplate(std::string_view name);
// The template of a fixed table by its physical name ("KVTMain", "langkvtparts"); null for
// names that are no fixed table.
const TableTemplate* FindFixedTableTemplate(std::string_view tableName);

// Name of a column of a KVTFactDefault/KVTUserDefault row for code position 1..16:
// ColumnNameForPosition("CODE", 3) is "CODE03", ("LOCK", 12) is "LOCK12".
std::string ColumnNameForPosition(std::string_view prefix, int position);

// The template module: one table object per kind, carrying the kind's field definitions, design
// fields and index definitions. The templates are compiled into the program, so unlike a
// module of design-time tables nothing is bound when it is created: every template starts
// closed, with no database and no table name. Callers bind a template to a directory and name
// when they create a table from it and clear both afterwards.
class TfrmTemplate {
 public:
  // Creates the table objects; the data module passes its own table class here.
  using TableFactory = std::function<std::unique_ptr<db::Table>(const std::string& objectName)>;

  explicit TfrmTemplate(const TableFactory& factory = {});
  ~TfrmTemplate();
  TfrmTemplate(const TfrmTemplate&) = delete;
  TfrmTemplate& operator=(const TfrmTemplate&) = delete;

  db::Table& Template(TableKind kind) const;
  // By template name, letter case ignored; null when unknown.
  db::Table* FindTemplate(std::string_view templateName) const;
  const TableTemplate& Definition(TableKind kind) const { return GetTableTemplate(kind); }

  // Puts a template back into the state the module created it in: closed, unbound, with its
  // declared definitions (a structure copy may have replaced its index definitions with those
  // of a same-named table).
  void ResetTemplate(TableKind kind) const;

  // Gives `table` (closed) the field and index definitions of the kind.
  static void ApplyDefinition(const TableTemplate& definition, db::Table& table);

 private:
  std::vector<std::unique_ptr<db::Table>> tables_;
};

}  // namespace storage
