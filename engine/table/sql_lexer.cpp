// Tokenizer of SQL statement text.
#include "table/sql_lexer.h"

#include <cctype>

#include "common/exception.h"

namespace zid {
namespace {

// Bytes from 0x80 up count as letters, so 8-bit code-page characters can start and continue names;
// '$' and digits may only continue one.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsNamePart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// Walks the text once with the index i_. Advance keeps line_ and lineStart_ current, so each token
// records its 1-based line and column and its byte offset before Scan consumes it.
class Scanner {
 public:
  Scanner(std::string_view s, bool comments) : s_(s), comments_(comments) {}

  std::vector<TZIDSqlToken> Run() {
    std::vector<TZIDSqlToken> out;
    for (;;) {
      SkipSpaceAndComments();
      TZIDSqlToken t;
      t.line = line_;
      t.column = Column();
      t.offset = i_;
      if (i_ >= s_.size()) {
        t.end = i_;
        out.push_back(std::move(t));
        return out;
      }
      Scan(t);
      t.end = i_;
      out.push_back(std::move(t));
    }
  }

 private:
  // Bytes since the last newline, plus one: in "ab\ncd" the 'd' at index 4 follows lineStart_ 3,
  // giving column 2.
  int Column() const { return static_cast<int>(i_ - lineStart_) + 1; }
  // Reads past the end as '\0', so lookaheads need no bounds checks; a NUL byte inside the text
  // reads the same way.
  char At(size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
  // Every step past a character must go through here, or a newline would leave line and column
  // stale. Needs i_ < size.
  void Advance() {
    if (s_[i_] == '\n') {
      ++line_;
      lineStart_ = i_ + 1;
    }
    ++i_;
  }

  // Names the text from the token's start: one character, or up to ten.
  [[noreturn]] void Fail(const TZIDSqlToken& t, const std::string& what, size_t length = 10) {
    // Reported as a symbol so that Describe quotes the raw text. The text is cut at the end of the
    // input.
    TZIDSqlToken at = t;
    at.kind = TZIDSqlToken::kSymbol;
    at.text = std::string(s_.substr(t.offset, std::min<size_t>(length, s_.size() - t.offset)));
    RaiseSqlSyntaxError(at, what);
  }

  void SkipSpaceAndComments() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        Advance();
      } else if (comments_ && c == '-' && At(i_ + 1) == '-') {
        while (i_ < s_.size() && s_[i_] != '\n') Advance();
      } else if (comments_ && c == '/' && At(i_ + 1) == '*') {
        TZIDSqlToken start;
        start.line = line_;
        start.column = Column();
        start.offset = i_;
        Advance();
        Advance();
        while (i_ < s_.size() && !(s_[i_] == '*' && At(i_ + 1) == '/')) Advance();
        if (i_ >= s_.size()) Fail(start, "unterminated comment");
        Advance();
        Advance();
      } else {
        return;
      }
    }
  }

  // A quoted run up to the closing quote; a doubled quote stands for one.
  std::string Quoted(const TZIDSqlToken& t, char quote, const char* what) {
    // Opening quote is skipped here; errors name the token's start, the opening quote. Example:
    // 'it''s' yields it's.
    std::string text;
    Advance();
    for (;;) {
      if (i_ >= s_.size()) Fail(t, what);
      if (s_[i_] == quote) {
        if (At(i_ + 1) == quote) {
          text.push_back(quote);
          Advance();
          Advance();
          continue;
        }
        Advance();
        return text;
      }
      text.push_back(s_[i_]);
      Advance();
    }
  }

  void Scan(TZIDSqlToken& t) {
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    // Tested before names, since 'x' would otherwise start one. The digits stay as text: X'0A1' is
    // refused for its odd count, X'G0' for a non-hex digit.
    if ((c == 'x' || c == 'X') && At(i_ + 1) == '\'') {
      Advance();
      t.kind = TZIDSqlToken::kBlob;
      t.text = Quoted(t, '\'', "unterminated BLOB literal");
      for (char h : t.text)
        if (!std::isxdigit(static_cast<unsigned char>(h))) Fail(t, "a BLOB literal holds hexadecimal digits");
      if (t.text.size() % 2 != 0) Fail(t, "a BLOB literal holds an even number of hexadecimal digits");
      return;
    }
    if (IsNameStart(c)) {
      const size_t start = i_;
      while (i_ < s_.size() && IsNamePart(static_cast<unsigned char>(s_[i_]))) Advance();
      t.kind = TZIDSqlToken::kName;
      t.text = std::string(s_.substr(start, i_ - start));
      t.upper = t.text;
      for (char& ch : t.upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return;
    }
    // ".5" starts a number too. The exponent is taken only when a digit follows its optional sign;
    // otherwise the 'e' stays and the name check below refuses it, as in "2e+" or "3x".
    if (std::isdigit(c) || (c == '.' && std::isdigit(static_cast<unsigned char>(At(i_ + 1))))) {
      const size_t start = i_;
      bool real = false;
      while (std::isdigit(static_cast<unsigned char>(At(i_)))) Advance();
      if (At(i_) == '.') {
        real = true;
        Advance();
        while (std::isdigit(static_cast<unsigned char>(At(i_)))) Advance();
      }
      if (At(i_) == 'e' || At(i_) == 'E') {
        size_t k = i_ + 1;
        if (At(k) == '+' || At(k) == '-') ++k;
        if (std::isdigit(static_cast<unsigned char>(At(k)))) {
          real = true;
          while (i_ < k) Advance();
          while (std::isdigit(static_cast<unsigned char>(At(i_)))) Advance();
        }
      }
      if (IsNameStart(static_cast<unsigned char>(At(i_)))) Fail(t, "a number runs into a name");
      t.kind = real ? TZIDSqlToken::kReal : TZIDSqlToken::kInteger;
      t.text = std::string(s_.substr(start, i_ - start));
      return;
    }
    if (c == '\'') {
      t.kind = TZIDSqlToken::kText;
      t.text = Quoted(t, '\'', "unterminated text");
      return;
    }
    if (c == '"') {
      t.kind = TZIDSqlToken::kQuotedName;
      t.text = Quoted(t, '"', "unterminated quoted name");
      // "" would name nothing, so it is refused.
      if (t.text.empty()) Fail(t, "an empty quoted name");
      return;
    }
    // A bare ? has empty text; Describe shows it as '?'.
    if (c == '?') {
      Advance();
      t.kind = TZIDSqlToken::kParam;
      return;
    }
    // Only ':' directly followed by a name start is a parameter; ":1" or a lone ':' falls through
    // to "unexpected character".
    if (c == ':' && IsNameStart(static_cast<unsigned char>(At(i_ + 1)))) {
      Advance();
      const size_t start = i_;
      while (i_ < s_.size() && IsNamePart(static_cast<unsigned char>(s_[i_]))) Advance();
      t.kind = TZIDSqlToken::kParam;
      t.text = std::string(s_.substr(start, i_ - start));
      t.upper = t.text;
      for (char& ch : t.upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return;
    }
    // Two-character symbols are tried first so "<=" is not split into '<' and '='. A lone '!'
    // matches neither list and is refused.
    static const char* const kTwo[] = {"<=", ">=", "<>", "!=", "==", "||"};
    for (const char* two : kTwo) {
      if (c == two[0] && At(i_ + 1) == two[1]) {
        Advance();
        Advance();
        t.kind = TZIDSqlToken::kSymbol;
        t.text = two;
        return;
      }
    }
    if (std::string_view("+-*/%(),.;=<>~").find(static_cast<char>(c)) != std::string_view::npos) {
      Advance();
      t.kind = TZIDSqlToken::kSymbol;
      t.text = std::string(1, static_cast<char>(c));
      return;
    }
    // Length 1 so the message quotes only the offending byte.
    Fail(t, "unexpected character", 1);
  }

  std::string_view s_;
  bool comments_;
  size_t i_ = 0;
  int line_ = 1;
  size_t lineStart_ = 0;
};

}  // namespace

// A quoted name shows inside both quote kinds, e.g. "a b" as '"a b"'; a text shows its unquoted
// content, so a doubled quote appears single.
std::string TZIDSqlToken::Describe() const {
  switch (kind) {
    case kEnd:
      return "end of statement";
    case kText:
      return "'" + text + "'";
    case kQuotedName:
      return "'\"" + text + "\"'";
    case kParam:
      return text.empty() ? "'?'" : "':" + text + "'";
    default:
      return "'" + text + "'";
  }
}

std::vector<TZIDSqlToken> TokenizeSql(std::string_view text, bool comments) { return Scanner(text, comments).Run(); }

void RaiseSqlSyntaxError(const TZIDSqlToken& at, const std::string& what) {
  throw EZIDException(kSqlSyntaxError, "near %s at line %d, column %d: %s", at.Describe(), at.line, at.column, what);
}

}  // namespace zid
