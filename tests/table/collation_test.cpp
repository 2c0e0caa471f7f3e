// Text order: plain ASCII texts compared without ICU must come in ICU's
// order; a stored text measured once (its length and whether it is plain
// ASCII) must give what measuring it again gives. Name comparison ignoring case: the ASCII shortcut must agree with the
// locale's upper-casing rule it stands for, in locales where ASCII letters
// upper-case differently too.
#include "table/collation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "table/user_locale.h"

namespace zid {
namespace {

class LocaleRestorer {
 public:
  LocaleRestorer() : saved_(UserLocaleName()) {}
  ~LocaleRestorer() { SetUserLocaleName(saved_); }

 private:
  std::string saved_;
};

TEST(CollationTest, SameNameIgnoringCaseAgreesWithUpperCasing) {
  LocaleRestorer restore;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Matricula", "MATRICULA"},
      {"Id", "ID"},
      {"Id", "Ix"},
      {"fila", "FILA"},
      {"Fila", "Filb"},
      {"a_1", "A_1"},
      {"a_1", "a-1"},
      {"item", "ITEM"},
      {"\xE9t\xE9", "\xC9T\xC9"},
      {"\xE9", "e"},
      {"stra\xDF"
       "e",
       "STRASSE"},
      {"x\xFF", "X\x9F"},
      {"abc", "abc"},
      {"", ""},
      {"ab", "abc"},
  };
  for (const char* locale : {"en_US", "tr_TR", "pt_BR", "C"}) {
    SetUserLocaleName(locale);
    for (const auto& [a, b] : names) {
      const bool expected = a.size() == b.size() && UpperText(a) == UpperText(b);
      EXPECT_EQ(SameNameIgnoringCase(a, b), expected) << locale << ": '" << a << "' against '" << b << "'";
      EXPECT_EQ(SameNameIgnoringCase(b, a), expected) << locale << ": '" << b << "' against '" << a << "'";
    }
  }
  // The shortcut's one exception: Turkish keeps i apart from I.
  SetUserLocaleName("tr_TR");
  EXPECT_FALSE(SameNameIgnoringCase("item", "ITEM"));
  SetUserLocaleName("en_US");
  EXPECT_TRUE(SameNameIgnoringCase("item", "ITEM"));
}

// Plain ASCII texts are ordered without ICU where the locale allows it:
// the order must be ICU's own in every locale, those whose rules touch
// ASCII letters (contractions, upper case first, other letter orders)
// included, and those whose order is taken as the root order without
// opening a collator. The 16-bit comparison always asks ICU, so it is the
// reference.
TEST(CollationTest, AsciiTextsCollateAsIcuDoes) {
  LocaleRestorer restore;
  std::vector<std::string> keys = {
      "",         " ",     "  ",       "a",        "A",        "b",        "B",         "ab",       "aB",
      "Ab",       "a b",   "a-b",      "a_b",      "a'b",      "-ab",      "ab-",       "ch",       "cH",
      "Ch",       "CH",    "c",        "h",        "ci",       "hz",       "chz",       "cz",       "cs",
      "csa",      "d",     "dz",       "dzs",      "aa",       "Aa",       "AA",        "ll",       "lz",
      "ly",       "l",     "ng",       "ny",       "sz",       "ss",       "th",        "y",        "i",
      "j",        "v",     "w",        "V",        "W",        "o",        "O",         "0",        "9",
      "10",       "1-2",   "12-34-AA", "12-34-Ab", "12-34-ab", "12 34",    "_",         "~",        "^",
      "`",        "'",     "\"",       "!",        "?",        "@",        "#",         "$",        "%",
      "&",        "*",     "+",        "<",        "=",        ">",        "|",         "{",        "}",
      "[",        "]",     "(",        ")",        "/",        "\\",       ":",         ";",        ",",
      ".",        "a\x7f", "\x01",     "\xE9",     "e\xE9",    "Artigo 7", "Artigo 70", "artigo 7", "Lisboa armazem 3",
      "Descarga", "Carga"};
  std::mt19937 random(7);
  // Up to twelve characters (texts are checked eight bytes at a time), one
  // in ten with a character outside printable ASCII somewhere.
  std::uniform_int_distribution<int> length(0, 12), printable(0x20, 0x7E), outside(0, 29);
  for (int i = 0; i < 300; ++i) {
    std::string k(static_cast<size_t>(length(random)), ' ');
    for (char& c : k) c = static_cast<char>(printable(random));
    if (const int o = outside(random); o < 3 && !k.empty()) k[random() % k.size()] = "\x01\x7f\xE9"[o];
    keys.push_back(k);
  }
  const auto wide = [](const std::string& s) {
    std::u16string w;
    for (const char c : s) w.push_back(static_cast<unsigned char>(c) == 0xE9 ? u'\u00E9' : static_cast<char16_t>(c));
    return w;
  };
  for (const char* locale :
       {"en_US", "POSIX", "pt_PT", "pt_BR", "en", "en_001", "cs_CZ", "da_DK", "hu_HU", "lt_LT", "sv_SE", "tr_TR",
        "es_ES@collation=traditional", "de@colNumeric=yes", "en@colCaseFirst=upper"}) {
    SetUserLocaleName(locale);
    int mismatches = 0;
    for (const std::string& a : keys) {
      for (const std::string& b : keys) {
        for (const bool ci : {false, true}) {
          int fast = 9, reference = 9;
          ASSERT_TRUE(CollateText(a, b, ci, fast));
          ASSERT_TRUE(CollateWide(wide(a), wide(b), ci, reference));
          if (fast != reference && ++mismatches <= 5)
            ADD_FAILURE() << locale << (ci ? " (case ignored): '" : ": '") << a << "' vs '" << b << "' gave " << fast
                          << ", ICU " << reference;
        }
      }
    }
  }
}

// A text in a field of `size` bytes, measured in one look: its length up
// to the terminator (or the whole field) and whether it is plain ASCII, as
// strnlen and PrintableAscii give them, for a byte outside printable ASCII
// at each place before the terminator, at none, and after it (where it
// does not count), in fields around the eight bytes looked at a time; and
// the comparison told the class gives what the one that looks gives.
TEST(CollationTest, MeasuredTextsAgreeWithLookingAgain) {
  LocaleRestorer restore;
  SetUserLocaleName("en_US");
  for (size_t size = 1; size <= 20; ++size) {
    for (size_t length = 0; length <= size; ++length) {
      for (int at = -2; at < static_cast<int>(size); ++at) {  // -1: none; -2: none, garbage after the end
        for (const char odd : {'\x01', '\x7F', '\xE9', '\xFF'}) {
          std::vector<char> exact(size);
          for (size_t i = 0; i < size; ++i) exact[i] = static_cast<char>('a' + i % 26);
          if (length < size) exact[length] = '\0';
          if (at == -2 && length + 1 < size) exact[length + 1] = odd;
          if (at >= 0) exact[static_cast<size_t>(at)] = odd;
          bool ascii = false;
          const size_t measured = MeasureText(exact.data(), size, ascii);
          const std::string_view text(exact.data(), strnlen(exact.data(), size));
          ASSERT_EQ(measured, text.size()) << size << " " << length << " " << at;
          ASSERT_EQ(ascii, PrintableAscii(text)) << size << " " << length << " " << at;
          for (const std::string_view other : {std::string_view("abc"), std::string_view("ABCDEFGHIJ\xE9")}) {
            for (const bool ci : {false, true}) {
              int told = 9, looked = 9;
              ASSERT_TRUE(CollateText(text, ascii, other, PrintableAscii(other), ci, told));
              ASSERT_TRUE(CollateText(text, other, ci, looked));
              ASSERT_EQ(told, looked) << size << " " << length << " " << at;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zid
