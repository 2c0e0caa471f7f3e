/*
 * Checks TZIDVariant: the first setter fixes a value's type and later setters convert into it;
 * copies and borrows handle the data block and its known text class; WriteTo, conversion rules and
 * failures, locale formatting, type promotion, comparison, arithmetic, the stream form and
 * per-thread collators are each tested. Small helpers each build one value of a type, and
 * Converted converts a copy. The conversion cases sit in a table checked by one loop through the
 * type and the text read back. SetUp and TearDown both set en_US, so a test that switches locale
 * leaves none behind.
 */
#include "table/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "common/native_codes.h"
#include "table/meta_stream.h"
#include "table/type_promotion.h"
#include "table/user_locale.h"
#include "zid_error.h"

namespace zid {
namespace {

// Every test fixes the locale, so results do not depend on the machine.
class VariantTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUserLocaleName("en_US"); }
  // Restores en_US after tests that switch to pt_PT, C or POSIX.
  void TearDown() override { SetUserLocaleName("en_US"); }
};

TZIDVariant Text(std::string_view s) {
  TZIDVariant v;
  v.SetText(s);
  return v;
}
TZIDVariant Wide(std::u16string_view s) {
  TZIDVariant v;
  v.SetWideText(s);
  return v;
}
TZIDVariant Int(int32_t i) {
  TZIDVariant v;
  v.SetInteger(i);
  return v;
}
TZIDVariant Flt(double d) {
  TZIDVariant v;
  v.SetFloat(d);
  return v;
}
TZIDVariant Date(int y, int m, int d) {
  TZIDVariant v;
  v.SetDate(DayNumberOfDate(y, m, d));
  return v;
}
// v is taken by value, so the caller's value is not converted.
TZIDVariant Converted(TZIDVariant v, uint8_t type) {
  v.ConvertTo(type);
  return v;
}

TEST_F(VariantTest, TypeIsTakenOnceThenKept) {
  TZIDVariant v;
  EXPECT_TRUE(v.IsNull());
  v.SetInteger(7);
  EXPECT_EQ(v.Type(), kStInteger);
  // The value is already INTEGER, so the text is converted into it rather than changing the type.
  v.SetText("12");
  EXPECT_EQ(v.Type(), kStInteger);
  EXPECT_EQ(v.GetInteger(), 12);
  EXPECT_ZID_ERROR(v.SetText("twelve"), kNativeCastFailed);
  EXPECT_EQ(v.GetInteger(), 12);  // a failed conversion leaves the value
  // An empty text makes the value NULL, and GetInteger on NULL throws.
  v.SetText("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetText(), "");
  EXPECT_ZID_ERROR(v.GetInteger(), kNativeValueIsNull);

  TZIDVariant w = Text("abc");
  // Size counts the terminator: "abc" is 3 + 1 = 4. Wide text takes 2 bytes per character, (3 + 1)
  // × 2 = 8. TextLength is -1 for non-text.
  EXPECT_EQ(w.Size(), 4);
  EXPECT_EQ(w.TextLength(), 3);
  EXPECT_EQ(Wide(u"abc").Size(), 8);
  EXPECT_EQ(Wide(u"abc").TextLength(), 3);
  EXPECT_EQ(Int(1).TextLength(), -1);
}

TEST_F(VariantTest, AssignCopiesOrBorrows) {
  TZIDVariant src = Text("Matricula");
  TZIDVariant copy, borrowed;
  copy.Assign(src);
  borrowed.Assign(src, true);
  EXPECT_NE(copy.Data(), src.Data());
  EXPECT_EQ(borrowed.Data(), src.Data());
  // A borrowed value shares the source's block instead of copying it.
  EXPECT_TRUE(borrowed.Borrowed());
  src.SetText("X");  // same type, new size: src gets a new block; the copy keeps its own
  EXPECT_EQ(copy.GetText(), "Matricula");
}

// What is known of a text's bytes goes with them: a copy or a move keeps
// it, and any change of the data drops it (a stale class would have a text
// read to a length it no longer has). A value set again with a shorter
// text in the block it kept reads as the shorter text.
TEST_F(VariantTest, WhatIsKnownOfATextGoesWithItsBytes) {
  TZIDVariant v = Text("forty bytes of text, more than inline..");
  v.KnowTextClass(TZIDVariant::kTextPrintableAscii);
  TZIDVariant copy = v, borrowed;
  borrowed.Assign(v, true);
  EXPECT_EQ(copy.KnownTextClass(), TZIDVariant::kTextPrintableAscii);
  EXPECT_EQ(borrowed.KnownTextClass(), TZIDVariant::kTextPrintableAscii);
  TZIDVariant moved(std::move(copy));
  EXPECT_EQ(moved.KnownTextClass(), TZIDVariant::kTextPrintableAscii);
  EXPECT_EQ(copy.KnownTextClass(), TZIDVariant::kTextUnknown);  // NOLINT(bugprone-use-after-move)
  const void* block = v.Data();
  v.SetText("twenty bytes of text");
  EXPECT_EQ(v.KnownTextClass(), TZIDVariant::kTextUnknown);
  // The shorter text fits, so the same block is reused.
  EXPECT_EQ(v.Data(), block);  // the block kept
  EXPECT_EQ(v.GetText(), "twenty bytes of text");
  EXPECT_EQ(v.TextLength(), 20);
  v.KnowTextClass(TZIDVariant::kTextOther);
  // Both a conversion and Clear drop the known class.
  v.ConvertTo(kStWideString);
  EXPECT_EQ(v.KnownTextClass(), TZIDVariant::kTextUnknown);
  v.KnowTextClass(TZIDVariant::kTextOther);
  v.Clear(kStString);
  EXPECT_EQ(v.KnownTextClass(), TZIDVariant::kTextUnknown);
}

TEST_F(VariantTest, WriteToHonoursNullEmptyAndCapacity) {
  uint8_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // A NULL integer and an empty text write nothing and answer false. buf keeps its 1s.
  EXPECT_FALSE(TZIDVariant(kStInteger).WriteTo(buf));
  TZIDVariant empty;
  empty.SetData(kStString, "", 1);
  EXPECT_FALSE(empty.WriteTo(buf));
  EXPECT_EQ(buf[0], 1);
  EXPECT_TRUE(Int(0x01020304).WriteTo(buf, 4));
  // The low byte 0x04 of 0x01020304 lands first.
  EXPECT_EQ(buf[0], 4);
  // "too long" needs 8 + 1 = 9 bytes, more than the 8 allowed.
  EXPECT_ZID_ERROR(Text("too long").WriteTo(buf, 8), kNativeValueBufferExceeded);
}

// make is a plain function pointer, which captureless lambdas convert to, so each case builds a
// fresh value.
struct ConversionCase {
  const char* what;
  TZIDVariant (*make)();
  uint8_t to;
  const char* text;  // expected text of the converted value, read back in its own type
};

const ConversionCase kConversions[] = {
    {"negative integer to text", [] { return Int(-5); }, kStString, "-5"},
    {"cardinal is unsigned",
     [] {
       TZIDVariant v;
       v.SetCardinal(4294967295u);
       return v;
     },
     kStString, "4294967295"},
    {"word to shortint keeps the low byte",
     [] {
       TZIDVariant v;
       // 0x1FF keeps its low byte 0xFF, which reads as -1 in a signed byte.
       v.SetWord(0x1FF);
       return v;
     },
     kStShortInt, "-1"},
    {"float truncates toward zero", [] { return Flt(3.99); }, kStInteger, "3"},
    {"negative float truncates toward zero", [] { return Flt(-3.99); }, kStInteger, "-3"},
    {"float to text", [] { return Flt(1.5); }, kStString, "1.5"},
    {"float exponent form", [] { return Flt(1e20); }, kStString, "1E20"},
    {"currency rounds to four places",
     [] {
       TZIDVariant v;
       v.SetCurrency(1.23456);
       return v;
     },
     kStString, "1.2346"},
    {"text with dot to float", [] { return Text("2.25"); }, kStFloat, "2.25"},
    {"text to largeint", [] { return Text("-9000000000"); }, kStLargeInt, "-9000000000"},
    {"text 1 is true", [] { return Text("1"); }, kStLogical, "True"},
    {"text true is true", [] { return Text("true"); }, kStLogical, "True"},
    {"text yes is false", [] { return Text("yes"); }, kStLogical, "False"},
    {"wide 1 is false", [] { return Wide(u"1"); }, kStLogical, "False"},
    {"wide TrUe is true", [] { return Wide(u"TrUe"); }, kStLogical, "True"},
    {"logical to integer",
     [] {
       TZIDVariant v;
       v.SetLogical(true);
       return v;
     },
     kStInteger, "1"},
    {"time 0 is the empty text",
     [] {
       TZIDVariant v;
       v.SetTime(0);
       return v;
     },
     kStString, ""},
    {"no date is the empty text",
     [] {
       TZIDVariant v;
       v.SetDate(kNoDate);
       return v;
     },
     kStString, ""},
    {"date in the locale", [] { return Date(2024, 2, 29); }, kStString, "2/29/2024"},
    {"midnight leaves out the time",
     [] {
       TZIDVariant v;
       v.SetDateTime({DayNumberOfDate(2024, 2, 29), 0});
       return v;
     },
     kStString, "2/29/2024"},
    {"date-time in the locale",
     [] {
       TZIDVariant v;
       // 47100000 ms is 13 × 3600000 + 5 × 60000, that is 1:05 PM.
       v.SetDateTime({DayNumberOfDate(2024, 2, 29), 47100000});
       return v;
     },
     kStString, "2/29/2024 1:05:00 PM"},
    {"date-time to float is the day number and fraction",
     [] {
       TZIDVariant v;
       v.SetDateTime({693595, 43200000});
       return v;
     },
     kStFloat, "693595.5"},
    {"no date to float is the fraction",
     [] {
       TZIDVariant v;
       // 43200000 ms is half a day, giving the fraction 0.5.
       v.SetDateTime({kNoDate, 43200000});
       return v;
     },
     kStFloat, "0.5"},
    {"full fixed pattern to date drops the time", [] { return Text("2024-02-29 13:05:00"); }, kStDate, "2/29/2024"},
    {"date fixed pattern to date-time", [] { return Text("2024.02.29"); }, kStDateTime, "2/29/2024"},
    {"time fixed pattern", [] { return Text("13:05:00"); }, kStTime, "1:05:00 PM"},
    {"locale date when no fixed pattern matches", [] { return Text("2/29/2024"); }, kStDate, "2/29/2024"},
    {"integer as a day number", [] { return Int(730120); }, kStDate, "1/1/2000"},
    {"time to date-time has no date",
     [] {
       TZIDVariant v;
       v.SetTime(3600000);
       return v;
     },
     kStDateTime, "1:00:00 AM"},
    {"memo to string gains its terminator",
     [] {
       TZIDVariant v;
       v.SetData(kStMemo, "memo", 4);
       return v;
     },
     kStString, "memo"},
    {"blob text leaves out its trailing byte",
     [] {
       TZIDVariant v;
       v.SetData(kStBlob, "bl\0", 3);
       return v;
     },
     kStBlob, "bl"},
};

TEST_F(VariantTest, ConversionRules) {
  for (const auto& c : kConversions) {
    // Each case is checked by the resulting type and by its text read back.
    TZIDVariant v = Converted(c.make(), c.to);
    EXPECT_EQ(v.Type(), c.to) << c.what;
    EXPECT_EQ(v.GetText(), c.text) << c.what;
  }
}

TEST_F(VariantTest, ConversionFailures) {
  struct FailCase {
    TZIDVariant (*make)();
    uint8_t to;
    int code;
  };
  const FailCase cases[] = {
      {[] { return Text("abc"); }, kStInteger, kNativeCastFailed},
      {[] { return Text("1,5"); }, kStFloat, kNativeCastFailed},
      {[] { return Text("3000000000"); }, kStCardinal, kNativeCastFailed},  // parsed as 32-bit
      {[] { return Text("2024-2-29"); }, kStDate, kNativeCastFailed},       // no fixed pattern, not en_US either
      {[] { return Text("2024-02-30"); }, kStDate, kNativeCastFailed},
      {[] { return Flt(1e300); }, kStInteger, kNativeCastFailed},
      {[] {
         TZIDVariant v;
         v.SetData(kStBlob, "x\0", 2);
         return v;
       },
       kStString, kNativeCastUndefined},
      {[] { return Text("x"); }, kStMemo, kNativeCastUndefined},
      {[] {
         TZIDVariant v;
         v.SetLogical(true);
         return v;
       },
       kStCurrency, kNativeCastUndefined},
      {[] {
         TZIDVariant v;
         v.SetCurrency(1);
         return v;
       },
       kStDate, kNativeCastUndefined},
      {[] { return Int(1); }, kStBlob, kNativeCastUndefined},
  };
  for (const auto& c : cases) {
    TZIDVariant v = c.make();
    // The text is taken before the attempt, so the test can show that a failed conversion leaves
    // the value as it was.
    const std::string before = v.GetText();
    EXPECT_ZID_ERROR(v.ConvertTo(c.to), c.code);
    EXPECT_EQ(v.GetText(), before);
  }
}

TEST_F(VariantTest, LocaleDecidesDateFormsAndCurrencyButNotFloatParsing) {
  SetUserLocaleName("pt_PT");
  // Under pt_PT, a float formats with a comma, while parsing text into a float still takes a dot.
  // Parsing currency takes the comma.
  EXPECT_EQ(Converted(Flt(1.5), kStString).GetText(), "1,5");
  EXPECT_DOUBLE_EQ(Converted(Text("1.5"), kStFloat).GetFloat(), 1.5);  // "." whatever the locale
  EXPECT_DOUBLE_EQ(Converted(Text("1,5"), kStCurrency).GetCurrency(), 1.5);
  EXPECT_EQ(Converted(Text("29/02/2024"), kStDate).GetDate(), DayNumberOfDate(2024, 2, 29));
  EXPECT_EQ(Converted(Date(2024, 2, 29), kStString).GetText(), "29/02/2024");
}

TEST_F(VariantTest, PromotionIsAsymmetric) {
  // The order matters: SMALLINT then WORD gives WORD, but WORD then SMALLINT gives INTEGER. A
  // result of 0 means no common type.
  EXPECT_EQ(PromoteStorageTypes(kStSmallInt, kStWord, true), kStWord);
  EXPECT_EQ(PromoteStorageTypes(kStWord, kStSmallInt, true), kStInteger);
  EXPECT_EQ(PromoteStorageTypes(kStString, kStDate, false), kStString);
  EXPECT_EQ(PromoteStorageTypes(kStString, kStDate, true), kStDate);
  EXPECT_EQ(PromoteStorageTypes(kStDateTime, kStWideChar, true), kStDateTime);
  EXPECT_EQ(PromoteStorageTypes(kStBlob, kStBlob, true), 0);
  EXPECT_EQ(PromoteStorageTypes(kStMemo, kStInteger, true), 0);
  EXPECT_EQ(PromoteStorageTypes(kStCurrency, kStFloat, false), kStFloat);
  EXPECT_EQ(PromoteDataTypes(kDtAutoinc, kDtSmallInt, false), kDtAutoinc);
  EXPECT_EQ(PromoteDataTypes(kDtWord, kDtSmallInt, false), kDtInteger);

  TZIDVariant small, word;
  small.SetSmallInt(5);
  word.SetWord(5);
  EXPECT_EQ(small.Compare(word), kCmpEqual);
  EXPECT_EQ(word.Compare(small), kCmpEqual);
  // small.Compare(word) promotes to WORD, where -1 is 65535, which is greater than 5.
  // word.Compare(small) promotes to INTEGER, where 5 is greater than -1. So both answer
  // kCmpGreater.
  small.SetSmallInt(-1);  // as WORD it is 65535
  EXPECT_EQ(small.Compare(word), kCmpGreater);
  EXPECT_EQ(word.Compare(small), kCmpGreater);
}

TEST_F(VariantTest, ComparisonResults) {
  TZIDVariant null(kStInteger);
  EXPECT_EQ(null.Compare(Int(1)), kCmpFirstNull);
  EXPECT_EQ(Int(1).Compare(null), kCmpSecondNull);
  EXPECT_EQ(null.Compare(TZIDVariant(kStString)), kCmpBothNull);
  // With the third argument true, NULL is ordered first instead of being reported as a NULL
  // result.
  EXPECT_EQ(null.Compare(Int(1), false, true), kCmpLess);  // NULL sorts first
  EXPECT_EQ(Int(1).Compare(null, false, true), kCmpGreater);
  EXPECT_EQ(null.Compare(null, false, true), kCmpEqual);

  // As texts "2024-01-01" would sort after "1/2/2024"; as dates it is before.
  EXPECT_EQ(Text("2024-01-01").Compare(Date(2024, 1, 2)), kCmpLess);
  EXPECT_EQ(Date(2024, 1, 2).Compare(Text("2024-01-01")), kCmpGreater);

  EXPECT_EQ(Int(2).Compare(Flt(2.5)), kCmpLess);
  TZIDVariant nan;
  nan.SetFloat(std::nan(""));
  EXPECT_EQ(nan.Compare(Flt(1)), kCmpEqual);  // unordered counts as equal
  TZIDVariant t, f;
  t.SetLogical(true);
  f.SetLogical(false);
  EXPECT_EQ(f.Compare(t), kCmpLess);
  TZIDVariant dt1, dt2;
  dt1.SetDateTime({10, 5});
  dt2.SetDateTime({10, 6});
  // Equal dates are ordered by their time part.
  EXPECT_EQ(dt1.Compare(dt2), kCmpLess);

  TZIDVariant blob;
  blob.SetData(kStBlob, "a\0", 2);
  EXPECT_ZID_ERROR(blob.Compare(Int(1)), kNativeIncompatibleTypes);
  // Comparing a blob with an integer is refused as incompatible, and comparing a blob with a blob
  // as an unknown type.
  EXPECT_ZID_ERROR(blob.Compare(blob), kNativeCompareUnknownType);
  TZIDVariant memo;
  memo.SetData(kStMemo, "abc", 3);
  // A memo compares as text with a string.
  EXPECT_EQ(memo.Compare(Text("abc")), kCmpEqual);
}

// The same order under every locale these files meet, the C locale
// included: letters first, case only at the second level.
TEST_F(VariantTest, TextsCollateInTheLocale) {
  struct CollateCase {
    const char* a;
    const char* b;
    bool ci;
    int result;
  };
  const CollateCase cases[] = {
      {"abc", "ABC", true, kCmpEqual},          {"abc", "ABD", true, kCmpLess},
      {"ABD", "abc", false, kCmpGreater},  // not code-point order, where "ABD" comes first
      {"abc", "ABC", false, kCmpLess},          {"a-b", "ab", true, kCmpLess},  // punctuation is not ignored
      {"\xE9t\xE9", "ete", false, kCmpGreater},  // 8-bit text is Windows-1252: é sorts with e
      {"\xE9t\xE9", "f", false, kCmpLess},       // ... not after f, as its byte would
      {"\x80", "\x81", false, kCmpGreater},      // the euro sign is a symbol, not a control
      {"abc", "abd", false, kCmpLess},
  };
  // Every case must give the same answer under each of these five locales.
  for (const char* locale : {"en_US", "C", "POSIX", "C.UTF-8", "pt_PT.UTF-8"}) {
    SetUserLocaleName(locale);
    for (const auto& c : cases) {
      EXPECT_EQ(Text(c.a).Compare(Text(c.b), c.ci), c.result) << locale << ": " << c.a << " vs " << c.b;
    }
    // With ci true, wide accented capitals equal their lower-case forms.
    EXPECT_EQ(Wide(u"\u00C9T\u00C9").Compare(Wide(u"\u00E9t\u00E9"), true), kCmpEqual) << locale;
  }
  SetUserLocaleName("en_US");
  // With the fourth argument true, "abc" matching the start of "abcdef" counts as equal.
  EXPECT_EQ(Text("abcdef").Compare(Text("abc"), false, false, true), kCmpEqual);  // prefix
}

TEST_F(VariantTest, Arithmetic) {
  TZIDVariant a = Int(7);
  // Adding a float to an integer turns the value into a float.
  a.Add(Flt(0.5));
  EXPECT_EQ(a.Type(), kStFloat);
  EXPECT_DOUBLE_EQ(a.GetFloat(), 7.5);

  TZIDVariant s = Text("CAIS ");
  // Adding a number to a text appends the number's text.
  s.Add(Int(2));
  EXPECT_EQ(s.GetText(), "CAIS 2");
  s.Add(TZIDVariant(kStInteger));  // NULL added to a text leaves it
  EXPECT_EQ(s.GetText(), "CAIS 2");
  TZIDVariant n = Int(1);
  // NULL added to a number gives NULL, but NULL added to a text leaves the text, and a NULL text
  // plus "x" gives "x".
  n.Add(TZIDVariant(kStInteger));
  EXPECT_TRUE(n.IsNull());
  TZIDVariant nullText(kStString);
  nullText.Add(Text("x"));
  EXPECT_EQ(nullText.GetText(), "x");

  TZIDVariant dt;
  dt.SetDateTime({100, 80000000});
  TZIDVariant dt2;
  dt2.SetDateTime({1, 10000000});
  dt.Add(dt2);
  // 80000000 + 10000000 = 90000000 ms, which is one day of 86400000 plus 3600000. The days become
  // 100 + 1 + 1 = 102.
  EXPECT_EQ(dt.GetDateTime().Date, 102);  // 90000000 ms carries one day
  EXPECT_EQ(dt.GetDateTime().Time, 3600000);

  TZIDVariant q = Int(7);
  // Integer division truncates: 7 / 2 = 3.
  q.Divide(Int(2));
  EXPECT_EQ(q.GetInteger(), 3);
  q.Multiply(Int(-4));
  EXPECT_EQ(q.GetInteger(), -12);
  q.Negate();
  EXPECT_EQ(q.GetInteger(), 12);
  EXPECT_ZID_ERROR(q.Divide(Int(0)), kNativeDivision);
  // A failed division leaves 12.
  EXPECT_EQ(q.GetInteger(), 12);
  TZIDVariant fl = Flt(1);
  EXPECT_ZID_ERROR(fl.Divide(Flt(0)), kNativeDivision);
  TZIDVariant t = Text("a");
  EXPECT_ZID_ERROR(t.Negate(), kNativeNegateNotNumeric);
  EXPECT_ZID_ERROR(t.Multiply(Text("b")), kNativeMulNotNumeric);
  EXPECT_ZID_ERROR(t.Divide(Text("b")), kNativeDivNotNumeric);
  TZIDVariant blob;
  blob.SetData(kStBlob, "a\0", 2);
  EXPECT_ZID_ERROR(blob.Add(Int(1)), kNativeAddNotNumeric);
  TZIDVariant lg;
  lg.SetLogical(true);
  // Negating a logical value flips it.
  lg.Negate();
  EXPECT_FALSE(lg.GetLogical());
}

TEST_F(VariantTest, StreamFormRoundTripsAndRefusesDamage) {
  TZIDMetaStream s;
  Text("Fila").SaveToStream(s);
  TZIDVariant(kStDate).SaveToStream(s);
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{3, 0, 5, 0, 0, 0, 'F', 'i', 'l', 'a', 0, 15, 255}));
  s.Seek(0);
  TZIDVariant a, b;
  a.LoadFromStream(s);
  b.LoadFromStream(s);
  // Both values load back in the order they were saved, and the loaded text owns its block.
  EXPECT_EQ(a.GetText(), "Fila");
  EXPECT_FALSE(a.Borrowed());
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.Type(), kStDate);

  TZIDMetaStream damaged({7, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
  EXPECT_ZID_ERROR(a.LoadFromStream(damaged), kRdValData);
  TZIDMetaStream shortInt({7, 0, 2, 0, 0, 0, 1, 2});  // an INTEGER of two bytes reads zero-padded
  a.LoadFromStream(shortInt);
  EXPECT_EQ(a.GetInteger(), 0x0201);
}

// Collators and formats are per thread: several threads compare, format
// and parse at once and all get the same answers.
TEST_F(VariantTest, ThreadsShareNoCollatorOrFormat) {
  SetUserLocaleName("pt_PT");
  // Each thread counts its wrong answers in its own slot, so no two threads write the same
  // counter.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 300; ++i) {
        if (Text("\xE9t\xE9").Compare(Text("f")) != kCmpLess) ++wrong[t];
        if (Converted(Flt(2.5), kStString).GetText() != "2,5") ++wrong[t];
        if (Converted(Text("0.25"), kStFloat).GetFloat() != 0.25) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace zid
