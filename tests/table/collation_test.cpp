// Name comparison ignoring case: the ASCII shortcut must agree with the
// locale's upper-casing rule it stands for, in locales where ASCII letters
// upper-case differently too.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "table/collation.h"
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
      {"Matricula", "MATRICULA"}, {"Id", "ID"},        {"Id", "Ix"},          {"fila", "FILA"},
      {"Fila", "Filb"},           {"a_1", "A_1"},      {"a_1", "a-1"},        {"item", "ITEM"},
      {"\xE9t\xE9", "\xC9T\xC9"}, {"\xE9", "e"},       {"stra\xDF" "e", "STRASSE"}, {"x\xFF", "X\x9F"},
      {"abc", "abc"},             {"", ""},            {"ab", "abc"},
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

}  // namespace
}  // namespace zid
