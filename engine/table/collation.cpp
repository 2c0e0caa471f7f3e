// ICU collators and case mapping in the user's locale, cached per thread.
#include "table/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "common/code_page.h"
#include "table/user_locale.h"

namespace zid {

namespace {

struct ThreadCollators {
  uint64_t generation = 0;
  std::string name;
  icu::Locale locale;
  // Made at the first comparison: case mapping needs only the locale, and
  // a collator loads a good deal of ICU's data.
  bool collatorsMade = false;
  std::unique_ptr<icu::Collator> exact;
  std::unique_ptr<icu::Collator> caseless;
};

std::unique_ptr<icu::Collator> MakeCollator(const icu::Locale& locale, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !c) return nullptr;
  c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  // Secondary strength keeps accents apart but lets letter case go.
  c->setStrength(caseInsensitive ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
  if (U_FAILURE(status)) return nullptr;
  return c;
}

ThreadCollators& Current() {
  thread_local ThreadCollators t;
  const uint64_t gen = UserLocaleGeneration();
  if (t.generation != gen) {
    t.generation = gen;
    t.name = UserLocaleName();
    t.locale = icu::Locale::createCanonical(t.name.c_str());
    t.collatorsMade = false;
    t.exact.reset();
    t.caseless.reset();
  }
  return t;
}

ThreadCollators& WithCollators() {
  ThreadCollators& t = Current();
  if (!t.collatorsMade) {
    t.collatorsMade = true;
    // The C and POSIX locales sort by code point, upper case before lower
    // at the first level, so case would never be ignored and an index would
    // order differently from every other locale's: they collate with the
    // language-neutral root order instead.
    const icu::Locale collation = t.name == kPosixLocaleName ? icu::Locale::getRoot() : t.locale;
    t.exact = MakeCollator(collation, false);
    t.caseless = MakeCollator(collation, true);
  }
  return t;
}

std::u16string ToU16(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

}  // namespace

bool CollateWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive, int& result) {
  auto& t = WithCollators();
  icu::Collator* c = caseInsensitive ? t.caseless.get() : t.exact.get();
  if (!c) return false;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = c->compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), status);
  if (U_FAILURE(status)) return false;
  result = r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  return true;
}

bool CollateText(std::string_view a, std::string_view b, bool caseInsensitive, int& result) {
  // Index keys are short: decode them on the stack, not on the heap.
  constexpr size_t kShort = 128;
  if (a.size() <= kShort && b.size() <= kShort) {
    // ASCII bytes are their own code points; only the others need the table.
    const auto decode = [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u < 0x80 ? static_cast<char16_t>(u) : DecodeCp1252(u);
    };
    char16_t wa[kShort], wb[kShort];
    for (size_t i = 0; i < a.size(); ++i) wa[i] = decode(a[i]);
    for (size_t i = 0; i < b.size(); ++i) wb[i] = decode(b[i]);
    return CollateWide({wa, a.size()}, {wb, b.size()}, caseInsensitive, result);
  }
  return CollateWide(DecodeCp1252(a), DecodeCp1252(b), caseInsensitive, result);
}

std::u16string UpperWide(std::u16string_view text) {
  icu::UnicodeString s(text.data(), static_cast<int32_t>(text.size()));
  s.toUpper(Current().locale);
  return ToU16(s);
}

std::string UpperText(std::string_view text) {
  std::string out(text);
  const std::u16string wide = DecodeCp1252(text);
  const icu::Locale& locale = Current().locale;
  for (size_t i = 0; i < wide.size(); ++i) {
    icu::UnicodeString one(wide[i]);
    one.toUpper(locale);
    if (one.length() != 1) continue;  // e.g. sharp s -> "SS": keep the letter
    const std::string enc = EncodeCp1252(std::u16string(1, one.charAt(0)));
    if (enc[0] != '?' || one.charAt(0) == u'?') out[i] = enc[0];
  }
  return out;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Most names compared are plain ASCII. An ASCII letter upper-cases to its
  // ASCII capital in every locale but one: i, whose capital in Turkish and
  // Azeri (dotted I) has no Windows-1252 byte and is kept as i. So ASCII
  // bytes whose ASCII capitals differ never match, and ASCII names that
  // match letter for letter with no i against I match in every locale;
  // anything else asks the locale.
  const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; };
  bool askLocale = false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 0x80 || y >= 0x80) {
      askLocale = true;
      continue;
    }
    if (upper(x) != upper(y)) return false;
    if (upper(x) == 'I') askLocale = true;
  }
  return !askLocale || UpperText(a) == UpperText(b);
}

}  // namespace zid
