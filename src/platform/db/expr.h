// The expression language shared by dataset filter texts and the WHERE and ON clauses of the
// local SQL, with the lexer and parser of the SQL statements themselves. One grammar, one
// evaluator:
//
//   expression := conjunction { OR conjunction }
//   conjunction := negation { AND negation }
//   negation := NOT negation | predicate
//   predicate := "(" expression ")"
//              | operand [ compare operand | [NOT] LIKE operand | IS [NOT] NULL ]
//   compare := "=" | "<>" | "!=" | "<" | ">" | "<=" | ">="
//   operand := 'text' (a quote inside doubled) | [-]number | TRUE | FALSE | NULL
//            | name | "name" | [name] | qualifier "." name
//
// Keywords are matched without regard to letter case. An operand alone is a condition (a
// Logical field); "X = NULL" and "X <> NULL" ask for IS NULL and IS NOT NULL. LIKE has no
// escape character. A double-quoted token names a field when
// one of that name exists and is a text literal otherwise, so both `"PROCENTR" = 'HXA'` and
// `PROCENTR = "HXA"` read as the user meant. Comparisons of texts are exact (letter case counts)
// unless the caller compiles with caseInsensitive; LIKE follows the same rule, with "%" for any
// run of characters and "_" for one character. Comparisons with a null are unknown (the row
// does not pass), except that a null and the empty text are equal, since the tables store an
// empty text as null.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/error.h"
#include "platform/db/value.h"

namespace db {

// A text that does not follow the grammar: "Syntax error at position N: ..." (N counts bytes
// from 1).
class SyntaxError : public DatabaseError {
 public:
  SyntaxError(std::size_t position, const std::string& what);
  std::size_t Position() const { return position_; }

 private:
  std::size_t position_;
};

// ---- tokens ----------------------------------------------------------------------------------

enum class TokenKind {
  kEnd,
  kName,        // bare word: keyword, field or table name
  kQuotedName,  // "..." or [...]
  kString,      // '...'
  kInteger,
  kFloat,
  kSymbol,  // = <> != < > <= >= ( ) , . * ; -
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;  // quotes removed and doubled quotes undone
  std::size_t position = 1;
};

// Splits a text into tokens; the last one is kEnd. Throws SyntaxError.
std::vector<Token> Tokenize(std::string_view text);

// ---- expression tree -------------------------------------------------------------------------

enum class NodeKind { kLiteral, kName, kCompare, kLike, kIsNull, kAnd, kOr, kNot };
enum class CompareOp { kEqual, kNotEqual, kLess, kGreater, kLessEqual, kGreaterEqual };

struct ExprNode {
  NodeKind kind = NodeKind::kLiteral;
  std::size_t position = 1;
  Value literal;            // kLiteral
  std::string qualifier;    // kName: table or alias before ".", may be empty
  std::string name;         // kName
  bool quotedName = false;  // kName written as "..." (a text literal when no field has it)
  int slot = -1;            // kName once bound
  CompareOp op = CompareOp::kEqual;
  bool negated = false;  // NOT LIKE, IS NOT NULL
  std::unique_ptr<ExprNode> left, right;
};
using ExprPtr = std::unique_ptr<ExprNode>;

// Values of the bound names for one row, by slot. The reference must stay valid until the next
// call.
class ValueSource {
 public:
  virtual ~ValueSource() = default;
  virtual const Value& Get(int slot) const = 0;
};

// Turns a name into a slot; -1 when there is no such field.
using NameResolver = std::function<int(const ExprNode& name)>;

struct ExprOptions {
  bool caseInsensitive = false;
};

enum class Truth { kFalse, kTrue, kUnknown };

// A parsed expression bound to slots. Parse once, Bind once, then Matches per row: evaluation
// reads values by reference and allocates nothing.
class Expression {
 public:
  Expression() = default;
  explicit Expression(ExprPtr root, ExprOptions options = {});

  // Parses a whole text (a filter); throws SyntaxError.
  static Expression Parse(std::string_view text, ExprOptions options = {});

  bool Empty() const { return !root_; }
  const ExprNode* Root() const { return root_.get(); }
  // Every name is resolved. A double-quoted name that resolves to nothing becomes a text
  // literal; any other unknown name throws DatabaseError "Field 'X' not found".
  void Bind(const NameResolver& resolver);
  Truth Evaluate(const ValueSource& row) const;
  // An empty expression passes every row.
  bool Matches(const ValueSource& row) const { return !root_ || Evaluate(row) == Truth::kTrue; }

 private:
  ExprPtr root_;
  ExprOptions options_;
};

// Evaluates one subtree of a bound expression.
Truth EvaluateNode(const ExprNode& node, const ValueSource& row, ExprOptions options = {});

// Calls visit for every kName node of the tree.
void ForEachName(ExprNode& node, const std::function<void(ExprNode&)>& visit);

// Whether text matches a LIKE pattern ("%" any run, "_" one character, counted in UTF-8
// characters).
bool LikeMatches(std::string_view text, std::string_view pattern, bool caseInsensitive);

// ---- statements of the local SQL -------------------------------------------------------------

struct TableRef {
  std::string name;     // as written: bare name, "name.db", or a path from a quoted token
  bool quoted = false;  // written in quotes: may be a path
  std::string alias;
  std::size_t position = 1;
};

struct SelectItem {
  bool star = false;      // * or qualifier.*
  std::string qualifier;  // may be empty
  std::string name;
  std::string alias;  // AS alias, or empty
  std::size_t position = 1;
};

struct JoinClause {
  TableRef table;
  ExprPtr on;
};

struct OrderItem {
  std::string qualifier;
  std::string name;
  int columnNumber = 0;  // ORDER BY 2: the second result column
  bool descending = false;
  std::size_t position = 1;
};

struct SqlStatement {
  enum class Kind { kSelect, kDelete } kind = Kind::kSelect;
  bool distinct = false;
  std::vector<SelectItem> items;
  TableRef from;
  std::vector<JoinClause> joins;
  ExprPtr where;
  std::vector<OrderItem> orderBy;
};

// Parses one SELECT or DELETE statement (a trailing ";" allowed). Throws SyntaxError.
SqlStatement ParseSql(std::string_view text);

// ---- dataset filters -------------------------------------------------------------------------

// The filter compiler the datasets use: names resolve to the dataset's fields.
FilterPredicate CompileFilter(Dataset& dataset, const std::string& filterText,
                              ExprOptions options = {});

}  // namespace db
