/*
 * Tests parsing and evaluating text expressions under the en_US locale. Parse returns a tree, or
 * null for text that is no expression. The tree reports whether it reads a field or calls a clock
 * function. Evaluate returns a typed variant and is given a callback when the expression names
 * fields.
 */
#include "table/expression.h"

#include <gtest/gtest.h>

#include "common/native_codes.h"
#include "table/user_locale.h"
#include "zid_error.h"

namespace zid {
namespace {

class ExpressionTest : public ::testing::Test {
 protected:
  // Every case runs under one fixed user locale, so the texts compared below come from the same
  // formatting.
  void SetUp() override { SetUserLocaleName("en_US"); }
};

TEST_F(ExpressionTest, ParsesAndEvaluatesTheDefaultLanguage) {
  struct EvalCase {
    const char* text;
    uint8_t type;
    const char* result;
  };
  // "7 / 2" stays an integer and truncates to 3. "3000000000" does not fit 32 bits, so it becomes
  // a large integer. "00-00-0000" is read as 0 - 0 - 0, which is integer 0 and not a date.
  const EvalCase cases[] = {
      {"1 + 2 * 3", kStInteger, "7"},
      {"(1 + 2) * 3", kStInteger, "9"},
      {"7 / 2", kStInteger, "3"},
      {"7.0 / 2", kStFloat, "3.5"},
      {"-(2 - 5)", kStInteger, "3"},
      {"10 - 2 - 3", kStInteger, "5"},  // left to right
      {"3000000000", kStLargeInt, "3000000000"},
      {"1.5e3", kStFloat, "1500"},
      {"'CAIS ' + 1", kStString, "CAIS 1"},
      {"'it''s'", kStString, "it's"},
      {"true", kStLogical, "True"},
      {"00-00-0000", kStInteger, "0"},
  };
  for (const auto& c : cases) {
    auto e = TZIDExpression::Parse(c.text);
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_FALSE(e->RefersToField()) << c.text;
    const TZIDVariant v = e->Evaluate();
    EXPECT_EQ(v.Type(), c.type) << c.text;
    EXPECT_EQ(v.GetText(), c.result) << c.text;
  }
  EXPECT_TRUE(TZIDExpression::Parse("NULL")->Evaluate().IsNull());
}

TEST_F(ExpressionTest, RejectsWhatIsNotAnExpression) {
  // Each text is a near miss: a dangling operator, unbalanced parentheses, an unclosed quote, two
  // operands with no operator, unknown functions with and without arguments, a dotted name, a
  // comma decimal and a lone '#'.
  for (const char* text : {"", "1 +", "(1", "1)", "'open", "2 3", "foo(1)", "foo()", "a.b", "1,5", "#"}) {
    EXPECT_EQ(TZIDExpression::Parse(text), nullptr) << text;
  }
}

TEST_F(ExpressionTest, FieldNamesAndClockFunctions) {
  // A double-quoted name may hold a space. With the callback below it evaluates as 10 * 2 + 3 =
  // 23.
  auto e = TZIDExpression::Parse("Peso * 2 + \"Tara Kg\"");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->RefersToField());
  EXPECT_FALSE(e->CallsFunction());
  // Without a callback a field reference cannot be resolved and evaluation raises.
  EXPECT_ZID_ERROR(e->Evaluate(), kNativeFieldWithoutRecord);
  const TZIDVariant v = e->Evaluate([](const std::string& name) {
    TZIDVariant x;
    x.SetInteger(name == "Peso" ? 10 : 3);
    return x;
  });
  EXPECT_EQ(v.GetInteger(), 23);

  struct ClockCase {
    const char* text;
    uint8_t type;
  };
  // The keyword forms and the forms with parentheses both count as function calls. Subtracting a
  // number from CURRENT_DATE keeps the date type.
  for (const auto c : {ClockCase{"CURRENT_DATE", kStDate},
                       {"current_time()", kStTime},
                       {"CURRENT_TIMESTAMP", kStDateTime},
                       {"NOW()", kStDateTime},
                       {"DATE()", kStDate},
                       {"TIME()", kStTime},
                       {"CURRENT_DATE - 1", kStDate}}) {
    auto f = TZIDExpression::Parse(c.text);
    ASSERT_NE(f, nullptr) << c.text;
    EXPECT_TRUE(f->CallsFunction()) << c.text;
    EXPECT_FALSE(f->RefersToField()) << c.text;
    EXPECT_EQ(f->Evaluate().Type(), c.type) << c.text;
  }
  const int32_t yesterday = TZIDExpression::Parse("CURRENT_DATE - 1")->Evaluate().GetDate();
  const int32_t today = TZIDExpression::Parse("CURRENT_DATE")->Evaluate().GetDate();
  EXPECT_TRUE(yesterday == today - 1 || yesterday == today - 2) << yesterday << " " << today;  // midnight may pass
  EXPECT_TRUE(TZIDExpression::Parse("Date")->RefersToField());  // without () it is a field
  // Division by zero parses and only raises when it is evaluated.
  EXPECT_ZID_ERROR(TZIDExpression::Parse("1 / 0")->Evaluate(), kNativeDivision);
}

}  // namespace
}  // namespace zid
