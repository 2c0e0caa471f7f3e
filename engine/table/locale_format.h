// The user's regional forms of dates, times and numbers (user_locale.h):
// the short date (always with a four-digit year), the time with seconds,
// their combination, the parse of each, and the decimal separator. Formats
// are ICU's for the locale, run on the proleptic Gregorian calendar in
// universal time so that day numbers map to dates one to one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "table/field_types.h"

namespace zid {

std::u16string FormatLocaleDate(int32_t dayNumber);
std::u16string FormatLocaleTime(int32_t milliseconds);

// The whole text must be one date / time / date and time; the date-and-time
// parse also takes a date alone (midnight), the form a midnight moment is
// written in.
bool ParseLocaleDate(std::u16string_view text, int32_t& dayNumber);
bool ParseLocaleTime(std::u16string_view text, int32_t& milliseconds);
bool ParseLocaleDateTime(std::u16string_view text, TZIDDateTimeValue& value);

char LocaleDecimalSeparator();

}  // namespace zid
