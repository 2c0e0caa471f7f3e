// Tokenizer, recursive-descent parser and evaluator of default expressions.
#include "table/expression.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <vector>

#include "common/exception.h"
#include "table/value_conversion.h"

namespace zid {

struct TZIDExpression::Node {
  enum Kind { kLiteral, kField, kNegate, kAdd, kSubtract, kMultiply, kDivide, kNowDate, kNowTime, kNowDateTime } kind;
  TZIDVariant value;  // kLiteral
  std::string name;   // kField
  std::unique_ptr<Node> left, right;
};

namespace {

using Node = TZIDExpression::Node;

struct Token {
  enum Kind { kEnd, kNumber, kText, kName, kQuotedName, kSymbol } kind = kEnd;
  std::string text;
};

bool Tokenize(std::string_view s, std::vector<Token>& out) {
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
          j = k;
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      out.push_back({Token::kNumber, std::string(s.substr(i, j - i))});
      i = j;
    } else if (c == '\'' || c == '"') {
      std::string text;
      size_t j = i + 1;
      for (;;) {
        if (j >= s.size()) return false;  // unterminated
        if (s[j] == c) {
          if (j + 1 < s.size() && s[j + 1] == c) {
            text.push_back(c);
            j += 2;
            continue;
          }
          break;
        }
        text.push_back(s[j++]);
      }
      out.push_back({c == '\'' ? Token::kText : Token::kQuotedName, text});
      i = j + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' ||
                              static_cast<unsigned char>(s[j]) >= 0x80)) {
        ++j;
      }
      out.push_back({Token::kName, std::string(s.substr(i, j - i))});
      i = j;
    } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '(' || c == ')') {
      out.push_back({Token::kSymbol, std::string(1, c)});
      ++i;
    } else {
      return false;
    }
  }
  out.push_back({Token::kEnd, {}});
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::unique_ptr<Node> Whole() {
    auto n = Sum();
    if (!n || t_[p_].kind != Token::kEnd) return nullptr;
    return n;
  }

 private:
  bool IsSymbol(const char* s) const { return t_[p_].kind == Token::kSymbol && t_[p_].text == s; }

  static std::unique_ptr<Node> Binary(Node::Kind kind, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  std::unique_ptr<Node> Sum() {
    auto left = Product();
    while (left && (IsSymbol("+") || IsSymbol("-"))) {
      const auto kind = IsSymbol("+") ? Node::kAdd : Node::kSubtract;
      ++p_;
      auto right = Product();
      if (!right) return nullptr;
      left = Binary(kind, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Node> Product() {
    auto left = Unary();
    while (left && (IsSymbol("*") || IsSymbol("/"))) {
      const auto kind = IsSymbol("*") ? Node::kMultiply : Node::kDivide;
      ++p_;
      auto right = Unary();
      if (!right) return nullptr;
      left = Binary(kind, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Node> Unary() {
    if (IsSymbol("+")) {
      ++p_;
      return Unary();
    }
    if (IsSymbol("-")) {
      ++p_;
      auto operand = Unary();
      if (!operand) return nullptr;
      return Binary(Node::kNegate, std::move(operand), nullptr);
    }
    return Primary();
  }

  bool EmptyParens() {
    if (!IsSymbol("(")) return false;
    if (t_[p_ + 1].kind != Token::kSymbol || t_[p_ + 1].text != ")") return false;
    p_ += 2;
    return true;
  }

  std::unique_ptr<Node> Primary() {
    const Token tok = t_[p_];
    auto n = std::make_unique<Node>();
    switch (tok.kind) {
      case Token::kNumber: {
        ++p_;
        n->kind = Node::kLiteral;
        int64_t i;
        long double f;
        bool integral = tok.text.find_first_of(".eE") == std::string::npos;
        if (integral) {
          try {
            i = std::stoll(tok.text);
            if (i >= INT32_MIN && i <= INT32_MAX) n->value.SetInteger(static_cast<int32_t>(i));
            else n->value.SetLargeInt(i);
            return n;
          } catch (const std::exception&) {
            // too large for 64 bits: read it as a decimal below
          }
        }
        if (!ParseDecimal(tok.text, f)) return nullptr;
        n->value.SetFloat(static_cast<double>(f));
        return n;
      }
      case Token::kText:
        ++p_;
        n->kind = Node::kLiteral;
        n->value = TZIDVariant(kStString);
        n->value.SetText(tok.text);
        return n;
      case Token::kQuotedName:
        ++p_;
        n->kind = Node::kField;
        n->name = tok.text;
        return n;
      case Token::kName: {
        ++p_;
        const std::string up = Upper(tok.text);
        if (up == "TRUE" || up == "FALSE") {
          n->kind = Node::kLiteral;
          n->value.SetLogical(up == "TRUE");
          return n;
        }
        if (up == "NULL") {
          n->kind = Node::kLiteral;
          return n;
        }
        if (up == "CURRENT_DATE" || up == "CURRENT_TIME" || up == "CURRENT_TIMESTAMP") {
          EmptyParens();
          n->kind = up == "CURRENT_DATE" ? Node::kNowDate : up == "CURRENT_TIME" ? Node::kNowTime : Node::kNowDateTime;
          return n;
        }
        if (IsSymbol("(")) {
          if (!EmptyParens()) return nullptr;
          if (up == "NOW") n->kind = Node::kNowDateTime;
          else if (up == "DATE") n->kind = Node::kNowDate;
          else if (up == "TIME") n->kind = Node::kNowTime;
          else return nullptr;  // no other functions
          return n;
        }
        n->kind = Node::kField;
        n->name = tok.text;
        return n;
      }
      case Token::kSymbol:
        if (tok.text == "(") {
          ++p_;
          auto inner = Sum();
          if (!inner || !IsSymbol(")")) return nullptr;
          ++p_;
          return inner;
        }
        return nullptr;
      default:
        return nullptr;
    }
  }

  std::vector<Token> t_;
  size_t p_ = 0;
};

bool Any(const Node* n, bool (*pred)(const Node&)) {
  if (!n) return false;
  return pred(*n) || Any(n->left.get(), pred) || Any(n->right.get(), pred);
}

TZIDDateTimeValue Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  TZIDDateTimeValue v;
  v.Date = DayNumberOfDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  v.Time = ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 + static_cast<int32_t>(ms);
  return v;
}

TZIDVariant Eval(const Node& n, const TZIDExpression::FieldValues& fields) {
  switch (n.kind) {
    case Node::kLiteral:
      return n.value;
    case Node::kField:
      if (!fields) throw EZIDException(30500, "Cannot evaluate field '%s' without a record", n.name);
      return fields(n.name);
    case Node::kNegate: {
      TZIDVariant v = Eval(*n.left, fields);
      v.Negate();
      return v;
    }
    case Node::kNowDate: {
      TZIDVariant v;
      v.SetDate(Now().Date);
      return v;
    }
    case Node::kNowTime: {
      TZIDVariant v;
      v.SetTime(Now().Time);
      return v;
    }
    case Node::kNowDateTime: {
      TZIDVariant v;
      v.SetDateTime(Now());
      return v;
    }
    default: {
      TZIDVariant a = Eval(*n.left, fields);
      TZIDVariant b = Eval(*n.right, fields);
      switch (n.kind) {
        case Node::kAdd: a.Add(b); break;
        case Node::kSubtract: b.Negate(); a.Add(b); break;
        case Node::kMultiply: a.Multiply(b); break;
        default: a.Divide(b); break;
      }
      return a;
    }
  }
}

}  // namespace

TZIDExpression::TZIDExpression(std::unique_ptr<Node> root) : root_(std::move(root)) {}
TZIDExpression::~TZIDExpression() = default;

std::unique_ptr<TZIDExpression> TZIDExpression::Parse(std::string_view text) {
  std::vector<Token> tokens;
  if (!Tokenize(text, tokens)) return nullptr;
  auto root = Parser(std::move(tokens)).Whole();
  if (!root) return nullptr;
  return std::unique_ptr<TZIDExpression>(new TZIDExpression(std::move(root)));
}

bool TZIDExpression::RefersToField() const {
  return Any(root_.get(), [](const Node& n) { return n.kind == Node::kField; });
}

bool TZIDExpression::CallsFunction() const {
  return Any(root_.get(), [](const Node& n) {
    return n.kind == Node::kNowDate || n.kind == Node::kNowTime || n.kind == Node::kNowDateTime;
  });
}

TZIDVariant TZIDExpression::Evaluate(const FieldValues& fields) const { return Eval(*root_, fields); }

}  // namespace zid
