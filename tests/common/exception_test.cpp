// Message convention of EZIDException and the text formatter behind it.
#include "common/exception.h"

#include <gtest/gtest.h>

#include <string>

#include "common/format.h"
#include "common/native_codes.h"

namespace zid {
namespace {

// Without format arguments the code is zero-filled to five digits after " - Native error: ", so 42
// becomes 00042.
TEST(EZIDExceptionTest, PlainTextCarriesZeroFilledCode) {
  EZIDException e(kNativeOpenLocked, "Database is locked");
  EXPECT_EQ(e.NativeCode(), kNativeOpenLocked);
  EXPECT_STREQ(e.what(), "Database is locked - Native error: 20230");
  EXPECT_EQ(EZIDException(42, "Short").Message(), "Short - Native error: 00042");
}

// With format arguments the code is right-aligned in five columns padded with spaces instead, so
// 42 shows as three spaces and 42; both a std::string and a C string can fill %s.
TEST(EZIDExceptionTest, FormattedTextCarriesRightAlignedCode) {
  EXPECT_EQ(EZIDException(kNativeInvalidPageNo, "Invalid PageNo = %d", -1).Message(),
            "Invalid PageNo = -1 - Native error: 10471");
  EXPECT_EQ(EZIDException(42, "Page: %d already used", 7).Message(), "Page: 7 already used - Native error:    42");
  EXPECT_EQ(EZIDException(kNativeBadSignature, "Invalid file format. Found signature: '%s', expected: '%s'",
                          std::string("XXXX"), "DUD0IVIDIVUDOVOD")
                .Message(),
            "Invalid file format. Found signature: 'XXXX', expected: 'DUD0IVIDIVUDOVOD' - "
            "Native error: 10470");
}

// When the arguments do not match the directives, the text stays unformatted and " Arguments are
// invalid!" is appended before the code.
TEST(EZIDExceptionTest, UnformattableValuesKeepTheRawText) {
  // A string where a number belongs, and a missing value.
  EXPECT_EQ(EZIDException(kNativePageNotAddressable, "Page: %d cannot be addressed", "x").Message(),
            "Page: %d cannot be addressed Arguments are invalid! - Native error: 30430");
  // The code 7 appears as four spaces and the digit, so a failed format still uses the
  // space-padded layout of formatted messages.
  EXPECT_EQ(EZIDException(7, "%d and %d", 1).Message(), "%d and %d Arguments are invalid! - Native error:     7");
}

struct FormatCase {
  const char* text;
  std::optional<std::string> expected;
};

// ZIDFormat returns the text, or an empty optional if a directive has no value, gets a value of
// the wrong kind, or is unknown, or if the text ends in a lone percent sign.
TEST(ZIDFormatTest, Directives) {
  auto f = [](const char* text, std::initializer_list<ZIDFormatArg> args) { return ZIDFormat(text, args); };
  EXPECT_EQ(f("100%%", {}), "100%");
  EXPECT_EQ(f("[%5d|%-4d|%.3d]", {12, 3, 7}), "[   12|3   |007]");
  // %x prints upper-case hexadecimal, and %u reads -1 as an unsigned 32-bit value.
  EXPECT_EQ(f("%x %u", {255, -1}), "FF 4294967295");
  EXPECT_EQ(f("%s/%.2s/%6s", {"abc", "abc", "ab"}), "abc/ab/    ab");
  // %1:s picks its argument by index, so the two values trade places.
  EXPECT_EQ(f("%1:s %0:s", {"a", "b"}), "b a");
  EXPECT_EQ(f("%*d", {4, 9}), "   9");
  // 1.006 rounds to 1.01 under %.2f, and %n groups thousands with commas and prints two decimals.
  EXPECT_EQ(f("%.2f %n", {1.005 + 0.001, 1234567.0}), "1.01 1,234,567.00");
  EXPECT_EQ(f("%d", {int64_t{1} << 40}), "1099511627776");
  EXPECT_EQ(f("%d", {}), std::nullopt);
  EXPECT_EQ(f("%s", {5}), std::nullopt);
  EXPECT_EQ(f("%f", {5}), std::nullopt);
  EXPECT_EQ(f("%q", {5}), std::nullopt);
  EXPECT_EQ(f("trailing %", {}), std::nullopt);
}

}  // namespace
}  // namespace zid
