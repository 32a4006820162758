#include "platform/db/query.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/db/expr.h"
#include "platform/text/strings.h"

namespace db {

namespace {

// A table opened for one statement. The statement reads the stored rows in place (no copies
// until the result is built) and a DELETE removes its rows in one pass, so both stay linear in
// the size of the table.
class SqlTable final : public Table {
 public:
  using Dataset::Column;
  using Dataset::ColumnCount;
  using Dataset::ColumnOf;
  using Dataset::Record;
  using Table::Table;

  const std::vector<Record*>& Rows() const { return AllRecords(); }
};

using Record = SqlTable::Record;

struct SlotInfo {
  int table = 0;
  int column = 0;
};

// The values of one combination of joined rows.
class TupleRow final : public ValueSource {
 public:
  explicit TupleRow(const std::vector<SlotInfo>& slots) : slots_(slots) {}
  void Use(const Record* const* tuple) { tuple_ = tuple; }
  const Value& Get(int slot) const override {
    const SlotInfo& info = slots_[static_cast<std::size_t>(slot)];
    return tuple_[info.table]->values[static_cast<std::size_t>(info.column)];
  }

 private:
  const std::vector<SlotInfo>& slots_;
  const Record* const* tuple_ = nullptr;
};

// Appends a value to a hash key so that values the conditions call equal get equal keys: a
// null in a text column is the empty text, numbers of any kind compare by value.
void AppendKey(std::string& key, const Value& value, bool textColumn) {
  if (textColumn || value.IsText()) {
    const std::string converted =
        value.IsText() || value.IsNull() ? std::string() : value.AsString();
    const std::string& text = value.IsText() ? value.Text() : converted;
    const auto length = static_cast<std::uint32_t>(text.size());
    key += 'T';
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key += text;
    return;
  }
  if (value.IsNull()) {
    key += 'N';
    return;
  }
  double number = value.AsFloat();
  if (number == 0) number = 0;  // -0 and 0 are one value
  key += 'F';
  key.append(reinterpret_cast<const char*>(&number), sizeof number);
}

bool IsNumericType(FieldType type) {
  return IsIntegerType(type) || IsFloatType(type) || type == FieldType::kBoolean;
}

// Splits a condition at its top-level ANDs.
void Conjuncts(const ExprNode* node, std::vector<const ExprNode*>& out) {
  if (!node) return;
  if (node->kind == NodeKind::kAnd) {
    Conjuncts(node->left.get(), out);
    Conjuncts(node->right.get(), out);
  } else {
    out.push_back(node);
  }
}

// The highest table a condition reads (0 for one that reads none).
int HighestTable(const ExprNode& node, const std::vector<SlotInfo>& slots) {
  int highest = 0;
  if (node.kind == NodeKind::kName && node.slot >= 0) {
    highest = slots[static_cast<std::size_t>(node.slot)].table;
  }
  if (node.left) highest = std::max(highest, HighestTable(*node.left, slots));
  if (node.right) highest = std::max(highest, HighestTable(*node.right, slots));
  return highest;
}

std::string BaseName(const std::string& tableName) {
  std::filesystem::path path(tableName);
  std::string name = path.filename().string();
  if (text::EndsText(".db", name)) name.resize(name.size() - 3);
  return name;
}

// Whether a qualifier (empty: none) names a table: by its alias, or by its name when it has no
// alias.
bool Qualifies(const std::string& qualifier, const std::string& alias,
               const std::string& baseName) {
  if (qualifier.empty()) return true;
  return text::SameText(qualifier, alias.empty() ? baseName : alias);
}

struct ResultColumn {
  int slot = -1;
  FieldDef def;
};

struct OrderKey {
  int slot = -1;
  bool descending = false;
};

// Everything one SELECT works on while it runs.
class SelectRun {
 public:
  // Takes the conditions out of the statement.
  SelectRun(Session& session, std::vector<std::pair<std::string, std::string>> locations,
            SqlStatement& statement)
      : statement_(statement) {
    const std::size_t count = locations.size();
    for (std::size_t i = 0; i < count; ++i) {
      auto table = std::make_unique<SqlTable>(std::string(), session);
      table->SetDatabaseName(locations[i].first);
      table->SetTableName(locations[i].second);
      table->SetReadOnly(true);
      table->Open();
      tables_.push_back(std::move(table));
      const TableRef& ref = i == 0 ? statement.from : statement.joins[i - 1].table;
      aliases_.push_back(ref.alias);
      baseNames_.push_back(BaseName(ref.name));
    }
  }

  ~SelectRun() {
    for (auto& table : tables_) {
      try {
        table->Close();
      } catch (...) {
        // Read-only tables have nothing to write; a failing close must not hide the result.
      }
    }
  }

  SelectRun(const SelectRun&) = delete;
  SelectRun& operator=(const SelectRun&) = delete;

  void Run(FieldDefList& defs, const std::function<void(std::vector<Value>)>& addRow) {
    BindConditions();
    BuildColumns();
    BuildOrder();
    std::vector<const Record*> tuples = Join();
    if (statement_.distinct) RemoveDuplicates(tuples);
    Sort(tuples);
    defs.Clear();
    for (const ResultColumn& column : columns_) defs.Add(column.def);
    TupleRow row(slots_);
    const std::size_t stride = tables_.size();
    for (std::size_t t = 0; t * stride < tuples.size(); ++t) {
      row.Use(&tuples[t * stride]);
      std::vector<Value> values;
      values.reserve(columns_.size());
      for (const ResultColumn& column : columns_) values.push_back(row.Get(column.slot));
      addRow(std::move(values));
    }
  }

 private:
  // Finds the slot of a field among the first `limit` tables; -1 when none has it.
  int Resolve(const std::string& qualifier, const std::string& name, std::size_t limit) {
    int foundTable = -1;
    int foundColumn = -1;
    for (std::size_t t = 0; t < limit; ++t) {
      if (!Qualifies(qualifier, aliases_[t], baseNames_[t])) continue;
      const int column = tables_[t]->ColumnOf(name);
      if (column < 0) continue;
      if (foundTable >= 0) {
        throw DatabaseError("Ambiguous field name '" + name + "': qualify it with its table");
      }
      foundTable = static_cast<int>(t);
      foundColumn = column;
    }
    if (foundTable < 0) return -1;
    return SlotFor(foundTable, foundColumn);
  }

  int SlotFor(int table, int column) {
    for (std::size_t s = 0; s < slots_.size(); ++s) {
      if (slots_[s].table == table && slots_[s].column == column) return static_cast<int>(s);
    }
    slots_.push_back({table, column});
    return static_cast<int>(slots_.size()) - 1;
  }

  int ResolveOrFail(const std::string& qualifier, const std::string& name) {
    const int slot = Resolve(qualifier, name, tables_.size());
    if (slot < 0) {
      throw DatabaseError("Field '" + (qualifier.empty() ? name : qualifier + "." + name) +
                          "' not found");
    }
    return slot;
  }

  void BindConditions() {
    for (std::size_t j = 0; j < statement_.joins.size(); ++j) {
      on_.emplace_back(std::move(statement_.joins[j].on));
      const std::size_t limit = j + 2;  // the tables joined so far and this one
      on_.back().Bind(
          [&](const ExprNode& node) { return Resolve(node.qualifier, node.name, limit); });
    }
    where_ = Expression(std::move(statement_.where));
    where_.Bind(
        [&](const ExprNode& node) { return Resolve(node.qualifier, node.name, tables_.size()); });
  }

  void AddColumn(int slot, std::string name) {
    const SlotInfo& info = slots_[static_cast<std::size_t>(slot)];
    FieldDef def = tables_[static_cast<std::size_t>(info.table)]->Column(info.column);
    def.required = false;
    if (name.empty()) name = def.name;
    // Repeated names get a number, as the engine names them.
    std::string unique = name;
    for (int n = 1;; ++n) {
      bool taken = false;
      for (const ResultColumn& column : columns_) {
        if (text::SameText(column.def.name, unique)) taken = true;
      }
      if (!taken) break;
      unique = name + "_" + std::to_string(n);
    }
    def.name = unique;
    columns_.push_back({slot, std::move(def)});
  }

  void BuildColumns() {
    for (const SelectItem& item : statement_.items) {
      if (!item.star) {
        AddColumn(ResolveOrFail(item.qualifier, item.name), item.alias);
        continue;
      }
      bool matched = false;
      for (std::size_t t = 0; t < tables_.size(); ++t) {
        if (!Qualifies(item.qualifier, aliases_[t], baseNames_[t])) continue;
        matched = true;
        for (int c = 0; c < tables_[t]->ColumnCount(); ++c) {
          AddColumn(SlotFor(static_cast<int>(t), c), {});
        }
      }
      if (!matched) throw DatabaseError("Unknown table '" + item.qualifier + "'");
    }
  }

  void BuildOrder() {
    for (const OrderItem& item : statement_.orderBy) {
      OrderKey key;
      key.descending = item.descending;
      if (item.columnNumber > 0) {
        if (static_cast<std::size_t>(item.columnNumber) > columns_.size()) {
          throw DatabaseError("ORDER BY column " + std::to_string(item.columnNumber) +
                              " does not exist");
        }
        key.slot = columns_[static_cast<std::size_t>(item.columnNumber) - 1].slot;
      } else {
        if (item.qualifier.empty()) {
          for (const ResultColumn& column : columns_) {
            if (text::SameText(column.def.name, item.name)) {
              key.slot = column.slot;
              break;
            }
          }
        }
        if (key.slot < 0) key.slot = ResolveOrFail(item.qualifier, item.name);
      }
      order_.push_back(key);
    }
    // The engine returns distinct rows sorted on their columns.
    if (order_.empty() && statement_.distinct) {
      for (const ResultColumn& column : columns_) order_.push_back({column.slot, false});
    }
  }

  FieldType SlotType(int slot) const {
    const SlotInfo& info = slots_[static_cast<std::size_t>(slot)];
    return tables_[static_cast<std::size_t>(info.table)]->Column(info.column).type;
  }
  bool TextSlot(int slot) const { return IsTextType(SlotType(slot)); }

  // Builds the combinations of rows that pass the ON and WHERE conditions, table by table.
  // Each WHERE part is applied as soon as the tables it reads are joined, and equalities of
  // an ON condition between the new table and the ones before are matched through a hash.
  std::vector<const Record*> Join() {
    const std::size_t stride = tables_.size();
    std::vector<const ExprNode*> whereParts;
    Conjuncts(where_.Root(), whereParts);
    std::vector<std::vector<const ExprNode*>> whereAt(stride);
    for (const ExprNode* part : whereParts) {
      whereAt[static_cast<std::size_t>(HighestTable(*part, slots_))].push_back(part);
    }
    TupleRow row(slots_);
    std::vector<const Record*> scratch(stride, nullptr);
    row.Use(scratch.data());
    auto passes = [&](const std::vector<const ExprNode*>& parts) {
      for (const ExprNode* part : parts) {
        if (EvaluateNode(*part, row) != Truth::kTrue) return false;
      }
      return true;
    };

    std::vector<const Record*> tuples;
    for (const Record* record : tables_[0]->Rows()) {
      scratch[0] = record;
      if (!passes(whereAt[0])) continue;
      tuples.insert(tuples.end(), scratch.begin(), scratch.end());
    }

    for (std::size_t k = 1; k < stride; ++k) {
      const Expression& on = on_[k - 1];
      // Equalities "new table field = earlier field" of the same kind of value.
      std::vector<int> innerSlots;
      std::vector<int> outerSlots;
      std::vector<const ExprNode*> onParts;
      Conjuncts(on.Root(), onParts);
      for (const ExprNode* part : onParts) {
        if (part->kind != NodeKind::kCompare || part->op != CompareOp::kEqual) continue;
        if (part->left->kind != NodeKind::kName || part->right->kind != NodeKind::kName) continue;
        int a = part->left->slot;
        int b = part->right->slot;
        if (slots_[static_cast<std::size_t>(a)].table != static_cast<int>(k)) std::swap(a, b);
        if (slots_[static_cast<std::size_t>(a)].table != static_cast<int>(k) ||
            slots_[static_cast<std::size_t>(b)].table >= static_cast<int>(k)) {
          continue;
        }
        const bool textPair = TextSlot(a) && TextSlot(b);
        if (!textPair && !(IsNumericType(SlotType(a)) && IsNumericType(SlotType(b)))) continue;
        innerSlots.push_back(a);
        outerSlots.push_back(b);
      }

      std::vector<const Record*> joined;
      auto tryPair = [&](const Record* candidate) {
        scratch[k] = candidate;
        if (on.Evaluate(row) != Truth::kTrue || !passes(whereAt[k])) return;
        joined.insert(joined.end(), scratch.begin(), scratch.end());
      };
      const std::vector<Record*>& rows = tables_[k]->Rows();
      if (innerSlots.empty()) {
        for (std::size_t t = 0; t * stride < tuples.size(); ++t) {
          std::copy_n(&tuples[t * stride], stride, scratch.begin());
          for (const Record* candidate : rows) tryPair(candidate);
        }
      } else {
        std::unordered_map<std::string, std::vector<const Record*>> hash;
        std::string key;
        for (const Record* candidate : rows) {
          scratch[k] = candidate;
          key.clear();
          for (int slot : innerSlots) AppendKey(key, row.Get(slot), TextSlot(slot));
          hash[key].push_back(candidate);
        }
        for (std::size_t t = 0; t * stride < tuples.size(); ++t) {
          std::copy_n(&tuples[t * stride], stride, scratch.begin());
          key.clear();
          for (std::size_t i = 0; i < outerSlots.size(); ++i) {
            AppendKey(key, row.Get(outerSlots[i]), TextSlot(innerSlots[i]));
          }
          auto found = hash.find(key);
          if (found == hash.end()) continue;
          for (const Record* candidate : found->second) tryPair(candidate);
        }
      }
      tuples.swap(joined);
    }
    return tuples;
  }

  void RemoveDuplicates(std::vector<const Record*>& tuples) const {
    const std::size_t stride = tables_.size();
    TupleRow row(slots_);
    std::unordered_set<std::string> seen;
    std::vector<const Record*> kept;
    std::string key;
    for (std::size_t t = 0; t * stride < tuples.size(); ++t) {
      row.Use(&tuples[t * stride]);
      key.clear();
      for (const ResultColumn& column : columns_) {
        AppendKey(key, row.Get(column.slot), IsTextType(column.def.type));
      }
      if (!seen.insert(key).second) continue;
      kept.insert(kept.end(), &tuples[t * stride], &tuples[t * stride] + stride);
    }
    tuples.swap(kept);
  }

  void Sort(std::vector<const Record*>& tuples) const {
    if (order_.empty()) return;
    const std::size_t stride = tables_.size();
    std::vector<std::size_t> index(tuples.size() / stride);
    for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
    TupleRow a(slots_);
    TupleRow b(slots_);
    std::stable_sort(index.begin(), index.end(), [&](std::size_t x, std::size_t y) {
      a.Use(&tuples[x * stride]);
      b.Use(&tuples[y * stride]);
      for (const OrderKey& key : order_) {
        int cmp = Value::Compare(a.Get(key.slot), b.Get(key.slot));
        if (cmp != 0) return key.descending ? cmp > 0 : cmp < 0;
      }
      return false;
    });
    std::vector<const Record*> sorted;
    sorted.reserve(tuples.size());
    for (std::size_t i : index) {
      sorted.insert(sorted.end(), &tuples[i * stride], &tuples[i * stride] + stride);
    }
    tuples.swap(sorted);
  }

  SqlStatement& statement_;
  std::vector<std::unique_ptr<SqlTable>> tables_;
  std::vector<std::string> aliases_;
  std::vector<std::string> baseNames_;
  std::vector<SlotInfo> slots_;
  std::vector<Expression> on_;
  Expression where_;
  std::vector<ResultColumn> columns_;
  std::vector<OrderKey> order_;
};

// The values of a row of a single table, by column.
class RecordRow final : public ValueSource {
 public:
  void Use(const Record& record) { record_ = &record; }
  const Value& Get(int slot) const override {
    return record_->values[static_cast<std::size_t>(slot)];
  }

 private:
  const Record* record_ = nullptr;
};

}  // namespace

Query::Query(std::string name, Session& session) : Dataset(std::move(name)), session_(&session) {}

Query::~Query() {
  try {
    Close();
  } catch (...) {
    // A query writes nothing when it closes.
  }
}

void Query::CheckClosedForChange(const char* what) const {
  if (Active()) Fail(std::string("Cannot change ") + what + " of an open query");
}

void Query::SetDatabaseName(std::string databaseName) {
  CheckClosedForChange("the database");
  databaseName_ = std::move(databaseName);
}

void Query::SetSQL(std::vector<std::string> lines) {
  Close();
  sql_ = std::move(lines);
}

void Query::SetSQL(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  SetSQL(std::move(lines));
}

void Query::AddSQL(std::string line) {
  Close();
  sql_.push_back(std::move(line));
}

std::string Query::SQLText() const {
  std::string text;
  for (std::size_t i = 0; i < sql_.size(); ++i) {
    if (i > 0) text += '\n';
    text += sql_[i];
  }
  return text;
}

namespace {

// Directory and table name of a table reference.
std::pair<std::string, std::string> LocateTable(const TableRef& ref, Session& session,
                                                const std::string& databaseName) {
  const std::filesystem::path path(ref.name);
  const bool hasDirectory = ref.quoted && path.has_parent_path();
  if (hasDirectory && path.is_absolute()) {
    return {path.parent_path().string(), path.filename().string()};
  }
  if (databaseName.empty()) {
    throw DatabaseError("Table '" + ref.name + "': no database given");
  }
  if (!hasDirectory) return {databaseName, ref.name};
  const Database* database = session.FindDatabase(databaseName);
  const std::filesystem::path base(database ? database->Directory() : databaseName);
  const std::filesystem::path full = base / path;
  return {full.parent_path().string(), full.filename().string()};
}

}  // namespace

void Query::InternalOpen() {
  SqlStatement statement = ParseSql(SQLText());
  if (statement.kind != SqlStatement::Kind::kSelect) {
    Fail("Only a SELECT statement opens a result; run a DELETE with ExecSQL");
  }
  std::vector<std::pair<std::string, std::string>> locations;
  locations.push_back(LocateTable(statement.from, *session_, databaseName_));
  for (const JoinClause& join : statement.joins) {
    locations.push_back(LocateTable(join.table, *session_, databaseName_));
  }
  SelectRun run(*session_, std::move(locations), statement);
  int rows = 0;
  run.Run(FieldDefs(), [&](std::vector<Value> values) {
    AddLoadedRecord(std::move(values));
    ++rows;
  });
  rowsAffected_ = rows;
}

void Query::ExecSQL() {
  SqlStatement statement = ParseSql(SQLText());
  if (statement.kind == SqlStatement::Kind::kSelect) {
    Close();
    Open();
    return;
  }
  Close();
  rowsAffected_ = -1;
  const auto [directory, tableName] = LocateTable(statement.from, *session_, databaseName_);
  SqlTable table(std::string(), *session_);
  table.SetDatabaseName(directory);
  table.SetTableName(tableName);
  // The session's exclusive lock lets a handle of its own change the table; going through the
  // handle that holds it keeps that handle's rows, cursor and pending changes in step without
  // writing and reading the whole table twice.
  Table* target = table.Exists() ? Table::ExclusiveHolder(*session_, table.FilePath()) : nullptr;
  if (target) {
    target->CheckWritable();
    target->Synchronise();
  } else {
    table.Open();
    target = &table;
  }
  Expression where(std::move(statement.where));
  where.Bind([&](const ExprNode& node) {
    if (!Qualifies(node.qualifier, statement.from.alias, BaseName(statement.from.name))) return -1;
    return target->ColumnOf(node.name);
  });
  RecordRow row;
  const int removed = target->RemoveRecords([&](const Record& record) {
    row.Use(record);
    return where.Matches(row);
  });
  if (target == &table) table.Close();
  rowsAffected_ = removed;
}

}  // namespace db
