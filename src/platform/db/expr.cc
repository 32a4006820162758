#include "platform/db/expr.h"

#include <charconv>
#include <initializer_list>
#include <utility>

#include "platform/text/strings.h"

namespace db {

SyntaxError::SyntaxError(std::size_t position, const std::string& what)
    : DatabaseError("Syntax error at position " + std::to_string(position) + ": " + what),
      position_(position) {}

// ---- lexer -----------------------------------------------------------------------------------

namespace {

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c == '#' ||
         c >= 0x80;
}

bool IsNamePart(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a quoted run starting at the opening quote; a doubled closing quote stands for itself.
std::size_t ReadQuoted(std::string_view text, std::size_t i, char close, std::string& out) {
  const std::size_t start = i;
  ++i;
  while (true) {
    if (i >= text.size()) {
      throw SyntaxError(start + 1, close == ']' ? "missing ']'" : "unterminated quoted text");
    }
    if (text[i] == close) {
      if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
        out += close;
        i += 2;
        continue;
      }
      return i + 1;
    }
    out += text[i++];
  }
}

}  // namespace

std::vector<Token> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n' || text[i] == '\f' || text[i] == '\v')) {
      ++i;
    }
    Token token;
    token.position = i + 1;
    if (i >= text.size()) {
      tokens.push_back(std::move(token));
      return tokens;
    }
    const char c = text[i];
    if (c == '\'') {
      token.kind = TokenKind::kString;
      i = ReadQuoted(text, i, '\'', token.text);
    } else if (c == '"') {
      token.kind = TokenKind::kQuotedName;
      i = ReadQuoted(text, i, '"', token.text);
    } else if (c == '[') {
      token.kind = TokenKind::kQuotedName;
      i = ReadQuoted(text, i, ']', token.text);
    } else if (IsDigit(c) || (c == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))) {
      std::size_t j = i;
      bool isFloat = false;
      while (j < text.size() && IsDigit(text[j])) ++j;
      if (j < text.size() && text[j] == '.') {
        isFloat = true;
        ++j;
        while (j < text.size() && IsDigit(text[j])) ++j;
      }
      if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k < text.size() && IsDigit(text[k])) {
          isFloat = true;
          j = k;
          while (j < text.size() && IsDigit(text[j])) ++j;
        }
      }
      if (j < text.size() && IsNameStart(static_cast<unsigned char>(text[j]))) {
        throw SyntaxError(i + 1, "invalid number '" + std::string(text.substr(i, j - i + 1)) + "'");
      }
      token.text = std::string(text.substr(i, j - i));
      token.kind = isFloat ? TokenKind::kFloat : TokenKind::kInteger;
      i = j;
    } else if (IsNameStart(static_cast<unsigned char>(c))) {
      std::size_t j = i;
      while (j < text.size() && IsNamePart(static_cast<unsigned char>(text[j]))) ++j;
      token.kind = TokenKind::kName;
      token.text = std::string(text.substr(i, j - i));
      i = j;
    } else {
      token.kind = TokenKind::kSymbol;
      const std::string_view two = text.substr(i, 2);
      if (two == "<>" || two == "<=" || two == ">=" || two == "!=") {
        token.text = std::string(two);
        i += 2;
      } else if (std::string_view("=<>(),.*;-").find(c) != std::string_view::npos) {
        token.text = std::string(1, c);
        ++i;
      } else {
        throw SyntaxError(i + 1, "unexpected character '" + std::string(1, c) + "'");
      }
    }
    tokens.push_back(std::move(token));
  }
}

// ---- parser ----------------------------------------------------------------------------------

namespace {

// Words that end a table reference or a select item instead of naming an alias.
constexpr std::string_view kReserved[] = {
    "SELECT", "DISTINCT", "ALL",   "FROM", "WHERE", "ORDER", "BY",    "ASC",    "DESC",  "INNER",
    "JOIN",   "ON",       "AND",   "OR",   "NOT",   "LIKE",  "IS",    "NULL",   "TRUE",  "FALSE",
    "AS",     "LEFT",     "RIGHT", "FULL", "OUTER", "CROSS", "GROUP", "HAVING", "UNION", "DELETE"};

bool IsReserved(std::string_view word) {
  for (std::string_view reserved : kReserved) {
    if (text::SameText(word, reserved)) return true;
  }
  return false;
}

std::string Describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::kEnd:
      return "end of text";
    case TokenKind::kString:
      return "'" + token.text + "'";
    case TokenKind::kQuotedName:
      return "\"" + token.text + "\"";
    default:
      return "'" + token.text + "'";
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : tokens_(Tokenize(text)) {}

  ExprPtr ParseWholeExpression() {
    ExprPtr root = ParseExpression();
    ExpectEnd();
    return root;
  }

  SqlStatement ParseStatement() {
    SqlStatement statement;
    if (AcceptKeyword("SELECT")) {
      statement.kind = SqlStatement::Kind::kSelect;
      if (AcceptKeyword("DISTINCT")) {
        statement.distinct = true;
      } else {
        AcceptKeyword("ALL");
      }
      ParseSelectItems(statement.items);
      ExpectKeyword("FROM");
      statement.from = ParseTableRef();
      while (true) {
        if (AcceptKeyword("INNER")) {
          ExpectKeyword("JOIN");
        } else if (!AcceptKeyword("JOIN")) {
          break;
        }
        JoinClause join;
        join.table = ParseTableRef();
        ExpectKeyword("ON");
        join.on = ParseExpression();
        statement.joins.push_back(std::move(join));
      }
      for (std::string_view unsupported : {"LEFT", "RIGHT", "FULL", "CROSS"}) {
        if (IsKeyword(unsupported)) Fail("only INNER JOIN is supported");
      }
      if (AcceptKeyword("WHERE")) statement.where = ParseExpression();
      if (IsKeyword("GROUP") || IsKeyword("HAVING") || IsKeyword("UNION")) {
        Fail(Peek().text + " is not supported");
      }
      if (AcceptKeyword("ORDER")) {
        ExpectKeyword("BY");
        do {
          statement.orderBy.push_back(ParseOrderItem());
        } while (AcceptSymbol(","));
      }
    } else if (AcceptKeyword("DELETE")) {
      statement.kind = SqlStatement::Kind::kDelete;
      ExpectKeyword("FROM");
      statement.from = ParseTableRef();
      if (AcceptKeyword("WHERE")) statement.where = ParseExpression();
    } else {
      Fail("SELECT or DELETE expected");
    }
    AcceptSymbol(";");
    ExpectEnd();
    return statement;
  }

 private:
  const Token& Peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  const Token& Take() {
    const Token& token = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return token;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw SyntaxError(Peek().position, what);
  }

  bool IsKeyword(std::string_view word, std::size_t ahead = 0) const {
    const Token& token = Peek(ahead);
    return token.kind == TokenKind::kName && text::SameText(token.text, word);
  }
  bool AcceptKeyword(std::string_view word) {
    if (!IsKeyword(word)) return false;
    Take();
    return true;
  }
  void ExpectKeyword(std::string_view word) {
    if (!AcceptKeyword(word)) {
      Fail(std::string(word) + " expected but " + Describe(Peek()) + " found");
    }
  }
  bool IsSymbol(std::string_view symbol, std::size_t ahead = 0) const {
    const Token& token = Peek(ahead);
    return token.kind == TokenKind::kSymbol && token.text == symbol;
  }
  bool AcceptSymbol(std::string_view symbol) {
    if (!IsSymbol(symbol)) return false;
    Take();
    return true;
  }
  void ExpectSymbol(std::string_view symbol) {
    if (!AcceptSymbol(symbol)) {
      Fail("'" + std::string(symbol) + "' expected but " + Describe(Peek()) + " found");
    }
  }
  void ExpectEnd() const {
    if (Peek().kind != TokenKind::kEnd) Fail("unexpected " + Describe(Peek()));
  }
  // A token that can name a field, table or alias.
  bool IsNameToken(std::size_t ahead = 0) const {
    const Token& token = Peek(ahead);
    return token.kind == TokenKind::kQuotedName ||
           (token.kind == TokenKind::kName && !IsReserved(token.text));
  }

  static ExprPtr MakeNode(NodeKind kind, std::size_t position) {
    auto node = std::make_unique<ExprNode>();
    node->kind = kind;
    node->position = position;
    return node;
  }

  ExprPtr ParseExpression() {
    ExprPtr left = ParseConjunction();
    while (IsKeyword("OR")) {
      ExprPtr node = MakeNode(NodeKind::kOr, Take().position);
      node->left = std::move(left);
      node->right = ParseConjunction();
      left = std::move(node);
    }
    return left;
  }

  ExprPtr ParseConjunction() {
    ExprPtr left = ParseNegation();
    while (IsKeyword("AND")) {
      ExprPtr node = MakeNode(NodeKind::kAnd, Take().position);
      node->left = std::move(left);
      node->right = ParseNegation();
      left = std::move(node);
    }
    return left;
  }

  ExprPtr ParseNegation() {
    if (IsKeyword("NOT")) {
      ExprPtr node = MakeNode(NodeKind::kNot, Take().position);
      node->left = ParseNegation();
      return node;
    }
    return ParsePredicate();
  }

  ExprPtr ParsePredicate() {
    if (IsSymbol("(")) {
      Take();
      ExprPtr inner = ParseExpression();
      ExpectSymbol(")");
      return inner;
    }
    ExprPtr left = ParseOperand();
    const Token& next = Peek();
    if (next.kind == TokenKind::kSymbol) {
      static const std::pair<std::string_view, CompareOp> kOps[] = {
          {"=", CompareOp::kEqual},        {"<>", CompareOp::kNotEqual},
          {"!=", CompareOp::kNotEqual},    {"<", CompareOp::kLess},
          {">", CompareOp::kGreater},      {"<=", CompareOp::kLessEqual},
          {">=", CompareOp::kGreaterEqual}};
      for (const auto& [symbol, op] : kOps) {
        if (next.text != symbol) continue;
        const std::size_t position = Take().position;
        ExprPtr right = ParseOperand();
        const bool nullLiteral = right->kind == NodeKind::kLiteral && right->literal.IsNull();
        if (nullLiteral && (op == CompareOp::kEqual || op == CompareOp::kNotEqual)) {
          // "X = NULL" is how filter texts ask for blank fields.
          ExprPtr node = MakeNode(NodeKind::kIsNull, position);
          node->negated = op == CompareOp::kNotEqual;
          node->left = std::move(left);
          return node;
        }
        ExprPtr node = MakeNode(NodeKind::kCompare, position);
        node->op = op;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
      }
    }
    if (IsKeyword("LIKE") || (IsKeyword("NOT") && IsKeyword("LIKE", 1))) {
      ExprPtr node = MakeNode(NodeKind::kLike, Peek().position);
      if (AcceptKeyword("NOT")) node->negated = true;
      Take();
      node->left = std::move(left);
      node->right = ParseOperand();
      return node;
    }
    if (IsKeyword("IS")) {
      ExprPtr node = MakeNode(NodeKind::kIsNull, Take().position);
      node->negated = AcceptKeyword("NOT");
      ExpectKeyword("NULL");
      node->left = std::move(left);
      return node;
    }
    return left;
  }

  ExprPtr ParseOperand() {
    const Token& token = Peek();
    switch (token.kind) {
      case TokenKind::kString: {
        ExprPtr node = MakeNode(NodeKind::kLiteral, token.position);
        node->literal = Value(token.text);
        Take();
        return node;
      }
      case TokenKind::kInteger:
      case TokenKind::kFloat:
        return ParseNumber(false, token.position);
      case TokenKind::kSymbol:
        if (token.text == "-") {
          const std::size_t position = Take().position;
          if (Peek().kind != TokenKind::kInteger && Peek().kind != TokenKind::kFloat) {
            Fail("number expected after '-'");
          }
          return ParseNumber(true, position);
        }
        break;
      case TokenKind::kName:
        for (const char* word : {"NULL", "TRUE", "FALSE"}) {
          if (!text::SameText(token.text, word)) continue;
          ExprPtr node = MakeNode(NodeKind::kLiteral, token.position);
          if (word[0] != 'N') node->literal = Value(word[0] == 'T');
          Take();
          return node;
        }
        if (IsReserved(token.text)) break;
        return ParseName();
      case TokenKind::kQuotedName:
        return ParseName();
      case TokenKind::kEnd:
        break;
    }
    Fail("value or field name expected but " + Describe(token) + " found");
  }

  ExprPtr ParseNumber(bool negative, std::size_t position) {
    const Token& token = Take();
    ExprPtr node = MakeNode(NodeKind::kLiteral, position);
    const std::string digits = (negative ? "-" : "") + token.text;
    if (token.kind == TokenKind::kInteger) {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        node->literal = Value(static_cast<long long>(value));
        return node;
      }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      throw SyntaxError(position, "invalid number '" + digits + "'");
    }
    node->literal = Value(value);
    return node;
  }

  ExprPtr ParseName() {
    const Token& first = Take();
    ExprPtr node = MakeNode(NodeKind::kName, first.position);
    node->name = first.text;
    node->quotedName = first.kind == TokenKind::kQuotedName;
    if (IsSymbol(".") && IsNameToken(1)) {
      Take();
      const Token& second = Take();
      node->qualifier = std::move(node->name);
      node->name = second.text;
      node->quotedName = second.kind == TokenKind::kQuotedName;
    }
    return node;
  }

  void ParseSelectItems(std::vector<SelectItem>& items) {
    do {
      SelectItem item;
      item.position = Peek().position;
      if (AcceptSymbol("*")) {
        item.star = true;
      } else {
        if (!IsNameToken()) Fail("field name expected but " + Describe(Peek()) + " found");
        item.name = Take().text;
        if (AcceptSymbol(".")) {
          item.qualifier = std::move(item.name);
          if (AcceptSymbol("*")) {
            item.star = true;
          } else if (IsNameToken()) {
            item.name = Take().text;
          } else {
            Fail("field name expected but " + Describe(Peek()) + " found");
          }
        }
        if (!item.star) item.alias = ParseAlias();
      }
      items.push_back(std::move(item));
    } while (AcceptSymbol(","));
  }

  std::string ParseAlias() {
    if (AcceptKeyword("AS")) {
      if (!IsNameToken()) Fail("alias expected but " + Describe(Peek()) + " found");
      return Take().text;
    }
    if (IsNameToken()) return Take().text;
    return {};
  }

  TableRef ParseTableRef() {
    TableRef ref;
    const Token& first = Peek();
    ref.position = first.position;
    if (first.kind == TokenKind::kString || first.kind == TokenKind::kQuotedName) {
      ref.name = Take().text;
      ref.quoted = true;
    } else if (IsNameToken()) {
      ref.name = Take().text;
      // KVTMain.db: a bare name with its extension.
      while (IsSymbol(".") && Peek(1).kind == TokenKind::kName) {
        Take();
        ref.name += "." + Take().text;
      }
    } else {
      Fail("table name expected but " + Describe(first) + " found");
    }
    if (ref.name.empty()) throw SyntaxError(ref.position, "empty table name");
    ref.alias = ParseAlias();
    return ref;
  }

  OrderItem ParseOrderItem() {
    OrderItem item;
    item.position = Peek().position;
    if (Peek().kind == TokenKind::kInteger) {
      const std::string& digits = Take().text;
      int number = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (ec != std::errc() || number < 1) {
        throw SyntaxError(item.position, "invalid column number " + digits);
      }
      item.columnNumber = number;
    } else if (IsNameToken()) {
      item.name = Take().text;
      if (IsSymbol(".") && IsNameToken(1)) {
        Take();
        item.qualifier = std::move(item.name);
        item.name = Take().text;
      }
    } else {
      Fail("field name expected but " + Describe(Peek()) + " found");
    }
    if (AcceptKeyword("DESC")) {
      item.descending = true;
    } else {
      AcceptKeyword("ASC");
    }
    return item;
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

SqlStatement ParseSql(std::string_view text) {
  return Parser(text).ParseStatement();
}

// ---- evaluation ------------------------------------------------------------------------------

namespace {

// One UTF-8 character from s at i (advancing i); a stray byte stands for itself.
char32_t NextChar(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const int extra = c >= 0xF8 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra == 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return c;
  }
  char32_t code = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    code = (code << 6) | (next & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return code;
}

bool IsBlankText(const Value& value) {
  return value.IsText() && value.Text().empty();
}

Truth FromBool(bool b) {
  return b ? Truth::kTrue : Truth::kFalse;
}

Truth Not(Truth t) {
  if (t == Truth::kUnknown) return t;
  return t == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

class Evaluator {
 public:
  Evaluator(const ValueSource& row, bool caseInsensitive)
      : row_(row), caseInsensitive_(caseInsensitive) {}

  Truth Eval(const ExprNode& node) const {
    switch (node.kind) {
      case NodeKind::kAnd: {
        const Truth left = Eval(*node.left);
        if (left == Truth::kFalse) return left;
        const Truth right = Eval(*node.right);
        if (right == Truth::kFalse) return right;
        return left == Truth::kTrue && right == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
      }
      case NodeKind::kOr: {
        const Truth left = Eval(*node.left);
        if (left == Truth::kTrue) return left;
        const Truth right = Eval(*node.right);
        if (right == Truth::kTrue) return right;
        return left == Truth::kFalse && right == Truth::kFalse ? Truth::kFalse : Truth::kUnknown;
      }
      case NodeKind::kNot:
        return Not(Eval(*node.left));
      case NodeKind::kIsNull: {
        const Value& value = Operand(*node.left);
        return FromBool((value.IsNull() || IsBlankText(value)) != node.negated);
      }
      case NodeKind::kCompare:
        return Compare(node);
      case NodeKind::kLike:
        return Like(node);
      case NodeKind::kLiteral:
      case NodeKind::kName:
        return Condition(Operand(node));
    }
    return Truth::kUnknown;
  }

 private:
  const Value& Operand(const ExprNode& node) const {
    if (node.kind == NodeKind::kLiteral) return node.literal;
    if (node.kind != NodeKind::kName) {
      throw SyntaxError(node.position, "a condition cannot be used as a value");
    }
    if (node.slot < 0) throw DatabaseError("Field '" + node.name + "' is not bound");
    return row_.Get(node.slot);
  }

  static Truth Condition(const Value& value) {
    switch (value.Kind()) {
      case ValueKind::kNull:
        return Truth::kUnknown;
      case ValueKind::kBoolean:
        return FromBool(value.AsBoolean());
      case ValueKind::kInteger:
      case ValueKind::kFloat:
        return FromBool(value.AsFloat() != 0);
      case ValueKind::kText:
        return FromBool(value.AsBoolean());
    }
    return Truth::kUnknown;
  }

  Truth Compare(const ExprNode& node) const {
    const Value& a = Operand(*node.left);
    const Value& b = Operand(*node.right);
    int order = 0;
    if (a.IsNull() || b.IsNull()) {
      // The tables keep an empty text as null, so the two are the same; anything else against
      // a null is unknown.
      const bool blankPair = (a.IsNull() && IsBlankText(b)) || (b.IsNull() && IsBlankText(a));
      if (!blankPair) return Truth::kUnknown;
    } else {
      order = Value::Compare(a, b, caseInsensitive_);
    }
    switch (node.op) {
      case CompareOp::kEqual:
        return FromBool(order == 0);
      case CompareOp::kNotEqual:
        return FromBool(order != 0);
      case CompareOp::kLess:
        return FromBool(order < 0);
      case CompareOp::kGreater:
        return FromBool(order > 0);
      case CompareOp::kLessEqual:
        return FromBool(order <= 0);
      case CompareOp::kGreaterEqual:
        return FromBool(order >= 0);
    }
    return Truth::kUnknown;
  }

  Truth Like(const ExprNode& node) const {
    const Value& subject = Operand(*node.left);
    const Value& pattern = Operand(*node.right);
    if (subject.IsNull() || pattern.IsNull()) return Truth::kUnknown;
    bool matches = false;
    if (subject.IsText() && pattern.IsText()) {
      matches = LikeMatches(subject.Text(), pattern.Text(), caseInsensitive_);
    } else {
      matches = LikeMatches(subject.AsString(), pattern.AsString(), caseInsensitive_);
    }
    return FromBool(matches != node.negated);
  }

  const ValueSource& row_;
  bool caseInsensitive_;
};

}  // namespace

bool LikeMatches(std::string_view text, std::string_view pattern, bool caseInsensitive) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t starPattern = kNone;  // pattern position after the last "%"
  std::size_t starText = 0;         // text position that "%" currently stands up to
  while (t < text.size()) {
    if (p < pattern.size()) {
      std::size_t nextP = p;
      const char32_t pc = NextChar(pattern, nextP);
      if (pc == '%') {
        starPattern = nextP;
        starText = t;
        p = nextP;
        continue;
      }
      std::size_t nextT = t;
      const char32_t tc = NextChar(text, nextT);
      if (pc == '_' || pc == tc ||
          (caseInsensitive && text::UpperCodePoint(pc) == text::UpperCodePoint(tc))) {
        p = nextP;
        t = nextT;
        continue;
      }
    }
    if (starPattern == kNone) return false;
    NextChar(text, starText);  // let the "%" take one more character
    t = starText;
    p = starPattern;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

Expression::Expression(ExprPtr root, ExprOptions options)
    : root_(std::move(root)), options_(options) {}

Expression Expression::Parse(std::string_view text, ExprOptions options) {
  bool blank = true;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') blank = false;
  }
  if (blank) return Expression(nullptr, options);
  return Expression(Parser(text).ParseWholeExpression(), options);
}

void ForEachName(ExprNode& node, const std::function<void(ExprNode&)>& visit) {
  if (node.kind == NodeKind::kName) visit(node);
  if (node.left) ForEachName(*node.left, visit);
  if (node.right) ForEachName(*node.right, visit);
}

void Expression::Bind(const NameResolver& resolver) {
  if (!root_) return;
  ForEachName(*root_, [&](ExprNode& node) {
    node.slot = resolver(node);
    if (node.slot >= 0) return;
    if (node.quotedName && node.qualifier.empty()) {
      node.kind = NodeKind::kLiteral;
      node.literal = Value(node.name);
      return;
    }
    const std::string shown = node.qualifier.empty() ? node.name : node.qualifier + "." + node.name;
    throw DatabaseError("Field '" + shown + "' not found");
  });
}

Truth EvaluateNode(const ExprNode& node, const ValueSource& row, ExprOptions options) {
  return Evaluator(row, options.caseInsensitive).Eval(node);
}

Truth Expression::Evaluate(const ValueSource& row) const {
  if (!root_) return Truth::kTrue;
  return Evaluator(row, options_.caseInsensitive).Eval(*root_);
}

// ---- dataset filters -------------------------------------------------------------------------

namespace {

// Reads the candidate row through the dataset's fields. Field objects are looked up by position
// and re-resolved by name only when the dataset's fields changed since the last row.
class DatasetRow final : public ValueSource {
 public:
  explicit DatasetRow(std::vector<std::string> names)
      : names_(std::move(names)), indexes_(names_.size(), -1), values_(names_.size()) {}

  void Use(Dataset& dataset) { dataset_ = &dataset; }

  const Value& Get(int slot) const override {
    const auto s = static_cast<std::size_t>(slot);
    int index = indexes_[s];
    if (index < 0 || index >= dataset_->FieldCount() ||
        dataset_->Fields(index).FieldName() != names_[s]) {
      Field* field = dataset_->FindField(names_[s]);
      if (!field) throw DatabaseError("Field '" + names_[s] + "' not found");
      index = indexes_[s] = field->Index();
      names_[s] = field->FieldName();
    }
    values_[s] = dataset_->Fields(index).GetValue();
    return values_[s];
  }

 private:
  mutable std::vector<std::string> names_;
  mutable std::vector<int> indexes_;
  mutable std::vector<Value> values_;
  Dataset* dataset_ = nullptr;
};

}  // namespace

FilterPredicate CompileFilter(Dataset& dataset, const std::string& filterText,
                              ExprOptions options) {
  auto expression = std::make_shared<Expression>(Expression::Parse(filterText, options));
  std::vector<std::string> names;
  expression->Bind([&](const ExprNode& node) {
    if (!node.qualifier.empty() && !text::SameText(node.qualifier, dataset.Name())) return -1;
    const Field* field = dataset.FindField(node.name);
    if (!field) return -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (text::SameText(names[i], field->FieldName())) return static_cast<int>(i);
    }
    names.push_back(field->FieldName());
    return static_cast<int>(names.size()) - 1;
  });
  auto row = std::make_shared<DatasetRow>(std::move(names));
  return [expression, row](Dataset& candidate) {
    row->Use(candidate);
    return expression->Matches(*row);
  };
}

}  // namespace db
