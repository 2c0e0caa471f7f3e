// ICU date formats and number symbols of the user's locale, cached per
// thread and rebuilt when the locale changes.
#include "table/locale_format.h"

#include <unicode/dcfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

#include "common/code_page.h"
#include "table/user_locale.h"

namespace zid {

namespace {

// Day number the table layer gives to 1970-01-01, the zero of ICU's UDate; adding or subtracting
// it converts between the two counts, so day 719164 lies one kMsPerDay after the UDate zero.
constexpr int32_t kDayNumberOf19700101 = 719163;

// Non-breaking spaces in a locale's pattern become plain ones, so that the
// 8-bit form of a date reads back and does not turn into '?'.
icu::UnicodeString PlainSpaces(icu::UnicodeString p) {
  p.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x202F)), icu::UnicodeString(u' '));
  p.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x00A0)), icu::UnicodeString(u' '));
  return p;
}

// Only a SimpleDateFormat exposes a pattern; any other DateFormat yields an empty pattern, which
// Current replaces with its fixed fallback.
icu::UnicodeString PatternOf(icu::DateFormat* f) {
  icu::UnicodeString p;
  if (auto* s = dynamic_cast<icu::SimpleDateFormat*>(f)) s->toPattern(p);
  return PlainSpaces(p);
}

// A short date pattern's year becomes four digits ("yy" -> "yyyy").
icu::UnicodeString FourDigitYear(icu::UnicodeString p) {
  icu::UnicodeString out;
  // Each run of y becomes four, so "d/M/yy" becomes "d/M/yyyy"; text between single quotes is
  // copied untouched, and a quote left open copies the rest of the pattern as it is.
  for (int32_t i = 0; i < p.length();) {
    if (p.charAt(i) == u'\'') {  // quoted literal, copied as it is
      int32_t j = p.indexOf(u'\'', i + 1);
      if (j < 0) j = p.length() - 1;
      out.append(p, i, j - i + 1);
      i = j + 1;
    } else if (p.charAt(i) == u'y') {
      int32_t j = i;
      while (j < p.length() && p.charAt(j) == u'y') ++j;
      out.append(u"yyyy");
      i = j;
    } else {
      out.append(p.charAt(i++));
    }
  }
  return out;
}

std::unique_ptr<icu::SimpleDateFormat> Make(const icu::UnicodeString& pattern, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar runs in GMT, so a formatted day never shifts by the machine's offset, and the
  // Gregorian change is pushed into the far past; any ICU failure answers null, which Run and
  // Parse treat as no format.
  auto calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), locale, status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setGregorianChange(-1e300, status);  // proleptic Gregorian
  auto f = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  f->adoptCalendar(calendar.release());
  // Strict parsing: fields out of range are refused rather than rolled over into the next month or
  // year.
  f->setLenient(false);
  return f;
}

struct ThreadFormats {
  uint64_t generation = 0;
  std::unique_ptr<icu::SimpleDateFormat> date, time, dateTime;
  char decimal = '.';
};

// Formats are built per thread and rebuilt only when UserLocaleGeneration differs from the one
// they were built for, so a locale change reaches each thread on its next call with no shared
// state to lock.
ThreadFormats& Current() {
  thread_local ThreadFormats t;
  const uint64_t gen = UserLocaleGeneration();
  if (t.generation == gen) return t;
  t.generation = gen;
  const icu::Locale locale = icu::Locale::createCanonical(UserLocaleName().c_str());
  std::unique_ptr<icu::DateFormat> d(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  std::unique_ptr<icu::DateFormat> tm(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  icu::UnicodeString datePattern = d ? FourDigitYear(PatternOf(d.get())) : icu::UnicodeString(u"yyyy-MM-dd");
  icu::UnicodeString timePattern = tm ? PatternOf(tm.get()) : icu::UnicodeString(u"HH:mm:ss");
  if (datePattern.isEmpty()) datePattern = u"yyyy-MM-dd";
  if (timePattern.isEmpty()) timePattern = u"HH:mm:ss";
  t.date = Make(datePattern, locale);
  t.time = Make(timePattern, locale);
  t.dateTime = Make(datePattern + u" " + timePattern, locale);
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  t.decimal = '.';
  if (U_SUCCESS(status)) {
    const icu::UnicodeString sep = symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
    // The separator is kept only when it is one UTF-16 unit, turned into its byte by EncodeCp1252;
    // otherwise, or when the symbols fail to load, it stays '.'.
    if (sep.length() == 1) t.decimal = EncodeCp1252(std::u16string(1, sep.charAt(0)))[0];
  }
  return t;
}

std::u16string Run(icu::SimpleDateFormat* f, double udate) {
  if (!f) return {};
  icu::UnicodeString out;
  f->format(udate, out);
  return std::u16string(out.getBuffer(), static_cast<size_t>(out.length()));
}

bool Parse(icu::SimpleDateFormat* f, std::u16string_view text, int64_t& day, int32_t& ms) {
  if (!f || text.empty()) return false;
  const icu::UnicodeString s(text.data(), static_cast<int32_t>(text.size()));
  icu::ParsePosition pos(0);
  const UDate u = f->parse(s, pos);
  // The parse must use up the whole text without error, so "1/2/2020 x" fails instead of yielding
  // 1/2/2020.
  if (pos.getErrorIndex() >= 0 || pos.getIndex() != s.length()) return false;
  // floor keeps the time of day non-negative: a u of -1 ms gives days -1 and ms kMsPerDay - 1, the
  // last millisecond of the previous day.
  const double days = std::floor(u / kMsPerDay);
  // Limiting days to three million either side keeps day plus the offset inside int32 for the
  // callers' casts.
  if (days < -3e6 || days > 3e6) return false;
  day = static_cast<int64_t>(days) + kDayNumberOf19700101;
  ms = static_cast<int32_t>(u - days * kMsPerDay);
  return true;
}

double UDateOf(int32_t day, int32_t ms) { return (static_cast<double>(day) - kDayNumberOf19700101) * kMsPerDay + ms; }

}  // namespace

std::u16string FormatLocaleDate(int32_t dayNumber) { return Run(Current().date.get(), UDateOf(dayNumber, 0)); }

std::u16string FormatLocaleTime(int32_t milliseconds) {
  // Formatted on the epoch day, so only the milliseconds of the day show.
  return Run(Current().time.get(), UDateOf(kDayNumberOf19700101, milliseconds));
}

bool ParseLocaleDate(std::u16string_view text, int32_t& dayNumber) {
  int64_t day;
  int32_t ms;
  if (!Parse(Current().date.get(), text, day, ms)) return false;
  dayNumber = static_cast<int32_t>(day);
  return true;
}

bool ParseLocaleTime(std::u16string_view text, int32_t& milliseconds) {
  int64_t day;
  int32_t ms;
  if (!Parse(Current().time.get(), text, day, ms)) return false;
  // Only the time of day is kept; the day part of the parse is dropped.
  milliseconds = ms;
  return true;
}

bool ParseLocaleDateTime(std::u16string_view text, TZIDDateTimeValue& value) {
  int64_t day;
  int32_t ms;
  auto& t = Current();
  if (Parse(t.dateTime.get(), text, day, ms) || Parse(t.date.get(), text, day, ms)) {
    value.Date = static_cast<int32_t>(day);
    value.Time = ms;
    return true;
  }
  return false;
}

char LocaleDecimalSeparator() { return Current().decimal; }

}  // namespace zid
