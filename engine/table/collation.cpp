// ICU collators and case mapping in the user's locale, cached per thread.
#include "table/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/usetiter.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/code_page.h"
#include "table/user_locale.h"

namespace zid {

namespace {

// The order a collator gives texts made only of printable ASCII characters,
// held as two ranks per character so such texts compare without ICU. It is
// taken from the collator itself and used only where that order is, for
// these characters, a plain two-level one: each character one collation
// element with a first-level weight and the secondary weight all of them
// share, no contraction or tailoring touching them, and no attribute that
// reorders them (case first, case level, numeric order, reordered groups).
// Then a first difference in primary rank decides, else the shorter text
// comes first, else (case-sensitive only) the first difference in tertiary
// rank: exactly what comparing the texts' sort keys gives.
struct AsciiOrder {
  static constexpr char16_t kFirst = 0x20, kLast = 0x7E;
  bool usable = false;
  // Per byte: primary rank in the high byte, tertiary weight in the low
  // one; 0 for a byte not covered.
  std::array<uint16_t, 256> weight{};
};

struct ThreadCollators {
  uint64_t generation = 0;
  std::string name;
  // Made when first needed: even making an ICU locale brings pages of
  // ICU's code into memory, which comparing ASCII texts in a known root
  // order never needs.
  std::optional<icu::Locale> locale;
  // Made at the first comparison that needs them: case mapping needs only
  // the locale, and a collator loads a good deal of ICU's code and data
  // (about 2 MB of it resident), which texts in the root order's ASCII
  // table never need.
  bool collatorsMade = false;
  std::unique_ptr<icu::Collator> exact;
  std::unique_ptr<icu::Collator> caseless;
  bool asciiTaken = false;
  AsciiOrder ascii;
};

// ICU's root order of the printable ASCII characters, as ICU 72.1 gives
// it: each character of kRootAsciiOrder has a first-level weight of its
// own, in this order, each letter's capital coming right after it at the
// third level. Taken as it stands (no collator opened) where the root
// order collates, while the ICU in use is the release it was read from;
// a test compares it with the order ICU gives.
constexpr std::string_view kRootAsciiOrder = " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$0123456789abcdefghijklmnopqrstuvwxyz";
constexpr uint8_t kRootAsciiIcuRelease[2] = {72, 1};

AsciiOrder RootAsciiOrder() {
  AsciiOrder order;
  UVersionInfo release;
  u_getVersion(release);
  if (release[0] != kRootAsciiIcuRelease[0] || release[1] != kRootAsciiIcuRelease[1]) return order;
  uint16_t rank = 0;
  for (const char c : kRootAsciiOrder) {
    ++rank;
    order.weight[static_cast<unsigned char>(c)] = static_cast<uint16_t>(rank << 8 | 1);
    if (c >= 'a' && c <= 'z') order.weight[static_cast<unsigned char>(c - 32)] = static_cast<uint16_t>(rank << 8 | 2);
  }
  order.usable = true;
  return order;
}

// The sort key of one character split into its levels (bytes up to each
// level separator 0x01); empty when ICU fails.
std::vector<std::vector<uint8_t>> KeyLevels(const icu::Collator& c, char16_t ch) {
  uint8_t key[64];
  const int32_t n = c.getSortKey(icu::UnicodeString(ch), key, static_cast<int32_t>(sizeof key));
  std::vector<std::vector<uint8_t>> levels(1);
  if (n <= 0 || n > static_cast<int32_t>(sizeof key)) return {};
  for (int32_t i = 0; i + 1 < n; ++i) {  // the last byte is the terminating 0
    if (key[i] == 0x01) {
      levels.emplace_back();
    } else {
      levels.back().push_back(key[i]);
    }
  }
  return levels;
}

bool TouchesAscii(const icu::UnicodeString& s) {
  for (int32_t i = 0; i < s.length(); ++i)
    if (s.charAt(i) >= AsciiOrder::kFirst && s.charAt(i) <= AsciiOrder::kLast) return true;
  return false;
}

AsciiOrder MakeAsciiOrder(const icu::Collator& exact) {
  AsciiOrder order;
  UErrorCode status = U_ZERO_ERROR;
  if (exact.getAttribute(UCOL_CASE_FIRST, status) != UCOL_OFF ||
      exact.getAttribute(UCOL_CASE_LEVEL, status) != UCOL_OFF ||
      exact.getAttribute(UCOL_NUMERIC_COLLATION, status) != UCOL_OFF ||
      exact.getAttribute(UCOL_ALTERNATE_HANDLING, status) != UCOL_NON_IGNORABLE ||
      exact.getAttribute(UCOL_STRENGTH, status) != UCOL_TERTIARY || exact.getReorderCodes(nullptr, 0, status) != 0 ||
      U_FAILURE(status))
    return order;
  std::unique_ptr<icu::UnicodeSet> tailored(exact.getTailoredSet(status));
  if (U_FAILURE(status) || !tailored) return order;
  for (icu::UnicodeSetIterator it(*tailored); it.next();) {
    if (it.isString() ? TouchesAscii(it.getString())
                      : it.getCodepoint() >= AsciiOrder::kFirst && it.getCodepoint() <= AsciiOrder::kLast)
      return order;
  }
  // One primary, the shared secondary and one tertiary byte per character.
  struct Char {
    char16_t ch;
    std::vector<uint8_t> primary;
    uint8_t tertiary;
  };
  std::vector<Char> chars;
  std::vector<uint8_t> secondary;
  for (char16_t ch = AsciiOrder::kFirst; ch <= AsciiOrder::kLast; ++ch) {
    const std::vector<std::vector<uint8_t>> levels = KeyLevels(exact, ch);
    if (levels.size() != 3 || levels[0].empty() || levels[2].size() != 1) return order;
    if (ch == AsciiOrder::kFirst) secondary = levels[1];
    if (levels[1] != secondary) return order;
    chars.push_back({ch, levels[0], levels[2][0]});
  }
  std::sort(chars.begin(), chars.end(), [](const Char& a, const Char& b) {
    return a.primary != b.primary ? a.primary < b.primary : a.tertiary < b.tertiary;
  });
  uint8_t rank = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i == 0 || chars[i].primary != chars[i - 1].primary) ++rank;
    order.weight[chars[i].ch] = static_cast<uint16_t>(rank << 8 | chars[i].tertiary);
  }
  order.usable = true;
  return order;
}

// -1, 0 or 1 by the ASCII order, for texts it covers (a character outside
// may join the one before it, so the whole text must be covered for any
// answer to stand).
int CompareAscii(const AsciiOrder& order, std::string_view a, std::string_view b, bool caseInsensitive) {
  const auto weight = [&](char c) { return order.weight[static_cast<unsigned char>(c)]; };
  const size_t n = std::min(a.size(), b.size());
  int tertiary = 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const uint16_t x = weight(a[i]), y = weight(b[i]);
    if ((x >> 8) != (y >> 8)) return x < y ? -1 : 1;
    if (tertiary == 0 && x != y) tertiary = x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return caseInsensitive ? 0 : tertiary;
}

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

// The thread's state taken again for a changed locale (kept out of line:
// the path of every comparison stays short).
[[gnu::noinline]] ThreadCollators& Retake(ThreadCollators*& made, uint64_t gen) {
  thread_local ThreadCollators t;
  made = &t;
  if (t.generation != gen) {
    t.generation = gen;
    t.name = UserLocaleName();
    t.locale.reset();
    t.collatorsMade = false;
    t.exact.reset();
    t.caseless.reset();
    t.asciiTaken = false;
    t.ascii = AsciiOrder{};
  }
  return t;
}

inline ThreadCollators& Current() {
  // The thread's locale and collators as last taken, reached without the
  // guard of a thread-local object with a constructor while the locale stays.
  thread_local ThreadCollators* made = nullptr;
  const uint64_t gen = UserLocaleGeneration();
  if (made && made->generation == gen) [[likely]]
    return *made;
  return Retake(made, gen);
}

// Languages whose every locale named by a language and at most a region
// collates in the root order in ICU 72.1, the release of kRootAsciiOrder:
// what ICU's own lookup of each one's collation gives (which opens more of
// ICU than the root table spares); a test compares the two.
constexpr std::string_view kRootOrderLanguages[] = {"en", "pt"};

// The C and POSIX locales sort by code point, upper case before lower at
// the first level, so case would never be ignored and an index would order
// differently from every other locale's: they collate with the
// language-neutral root order instead.
bool IsPosix(const ThreadCollators& t) { return t.name == kPosixLocaleName; }

// Whether the locale, by its name alone, is known to collate in the root
// order (false says only that it is not known).
bool KnownRootOrder(const ThreadCollators& t) {
  if (IsPosix(t)) return true;
  const std::string_view name = t.name;
  const size_t cut = std::min(name.find_first_of("_-"), name.size());
  if (std::find(std::begin(kRootOrderLanguages), std::end(kRootOrderLanguages), name.substr(0, cut)) ==
      std::end(kRootOrderLanguages))
    return false;
  // A region of two letters or three digits, nothing else (a script,
  // variant or keyword may change the order).
  const std::string_view region = name.substr(std::min(cut + 1, name.size()));
  const auto all = [&](int (*is)(int)) {
    return std::all_of(region.begin(), region.end(), [&](char c) { return is(static_cast<unsigned char>(c)) != 0; });
  };
  return cut == name.size() || (region.size() == 2 && all(isalpha)) || (region.size() == 3 && all(isdigit));
}

const icu::Locale& LocaleOf(ThreadCollators& t) {
  if (!t.locale) t.locale = icu::Locale::createCanonical(t.name.c_str());
  return *t.locale;
}

[[gnu::noinline]] void MakeCollators(ThreadCollators& t) {
  t.collatorsMade = true;
  const icu::Locale collation = IsPosix(t) ? icu::Locale::getRoot() : LocaleOf(t);
  t.exact = MakeCollator(collation, false);
  t.caseless = MakeCollator(collation, true);
  if (!t.asciiTaken) {
    t.asciiTaken = true;
    t.ascii = t.exact && t.caseless ? MakeAsciiOrder(*t.exact) : AsciiOrder{};
  }
}

inline ThreadCollators& WithCollators() {
  ThreadCollators& t = Current();
  if (!t.collatorsMade) [[unlikely]]
    MakeCollators(t);
  return t;
}

// The ASCII order taken for the first time: the built-in root order where
// it serves, else the collators' own (opening them).
[[gnu::noinline]] void TakeAsciiOrder(ThreadCollators& t) {
  if (KnownRootOrder(t)) {
    t.ascii = RootAsciiOrder();
    t.asciiTaken = t.ascii.usable;
  }
  if (!t.asciiTaken) MakeCollators(t);
}

inline ThreadCollators& WithAsciiOrder() {
  ThreadCollators& t = Current();
  if (!t.asciiTaken) [[unlikely]]
    TakeAsciiOrder(t);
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
  const UCollationResult r =
      c->compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
  if (U_FAILURE(status)) return false;
  result = r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  return true;
}

namespace {

static_assert(AsciiOrder::kFirst == 0x20 && AsciiOrder::kLast == 0x7E);

// The top bit of each of eight bytes that is not printable ASCII: below
// 0x20, or above 0x7E (adding one sets its top bit, or it was set). A
// borrow or carry only spreads from such a byte, so the lowest bit set is
// always the first such byte.
inline uint64_t OutsideAscii(const char* at) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  uint64_t w;
  std::memcpy(&w, at, 8);
  return (((w - kOnes * 0x20) & ~w) | (w + kOnes) | w) & kHigh;
}

inline bool OutsideAscii(char c) { return static_cast<unsigned char>(c) - 0x20u > 0x5Eu; }

}  // namespace

// The bytes an ASCII order covers (it is usable only when it ranks each of
// them), looked at eight bytes at a time.
bool PrintableAscii(std::string_view text) {
  const size_t n = text.size();
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8)
      if (OutsideAscii(text.data() + i)) return false;
    // The last bytes as the word that ends the text (it may overlap the
    // one before).
    return n % 8 == 0 || !OutsideAscii(text.data() + n - 8);
  }
  for (size_t i = 0; i < n; ++i)
    if (OutsideAscii(text[i])) return false;
  return true;
}

size_t MeasureText(const char* text, size_t size, bool& printableAscii) {
  // The first byte that is not printable ASCII ends the text when it is the
  // terminator; any other is looked past for the terminator.
  const auto stop = [&](size_t at) {
    printableAscii = text[at] == 0;
    return printableAscii ? at : at + strnlen(text + at, size - at);
  };
  size_t i = 0;
  for (; i + 8 <= size; i += 8)
    if (const uint64_t m = OutsideAscii(text + i)) return stop(i + static_cast<size_t>(std::countr_zero(m)) / 8);
  if (i < size && size >= 8) {
    // The last bytes as the word that ends the field: the bytes it shares
    // with the one before are printable, so its first outside byte is new.
    if (const uint64_t m = OutsideAscii(text + size - 8))
      return stop(size - 8 + static_cast<size_t>(std::countr_zero(m)) / 8);
  } else {
    for (; i < size; ++i)
      if (OutsideAscii(text[i])) return stop(i);
  }
  printableAscii = true;
  return size;
}

bool CollateText(std::string_view a, std::string_view b, bool caseInsensitive, int& result) {
  const ThreadCollators& t = WithAsciiOrder();
  if (t.ascii.usable && PrintableAscii(a) && PrintableAscii(b)) {
    result = CompareAscii(t.ascii, a, b, caseInsensitive);
    return true;
  }
  return CollateText(a, false, b, false, caseInsensitive, result);
}

bool CollateText(std::string_view a, bool aAscii, std::string_view b, bool bAscii, bool caseInsensitive, int& result) {
  if (aAscii && bAscii) {
    const ThreadCollators& t = WithAsciiOrder();
    if (t.ascii.usable) {
      result = CompareAscii(t.ascii, a, b, caseInsensitive);
      return true;
    }
  }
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
  s.toUpper(LocaleOf(Current()));
  return ToU16(s);
}

std::string UpperText(std::string_view text) {
  std::string out(text);
  const std::u16string wide = DecodeCp1252(text);
  const icu::Locale& locale = LocaleOf(Current());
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
