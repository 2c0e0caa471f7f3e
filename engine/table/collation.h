// Locale-aware comparison and upper-casing of texts, through ICU in the
// user's locale (user_locale.h). Comparison is a string sort: punctuation
// and symbols count like any other character. The C and POSIX locales
// collate in ICU's language-neutral root order, so that case is a
// second-level difference there too and an index built under one locale
// checks the same under another. 8-bit texts are Windows-1252
// and are decoded first. Collators are cached per thread, so callers on
// different threads never share one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zid {

// On success result is -1, 0 or 1 and the answer is true; false when ICU
// could not build or run a collator for the locale.
bool CollateWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive, int& result);
bool CollateText(std::string_view a, std::string_view b, bool caseInsensitive, int& result);

// Whether every byte of an 8-bit text is printable ASCII (0x20 to 0x7E).
bool PrintableAscii(std::string_view text);
// The length of the 8-bit text stored in `size` bytes at `text` (up to its
// terminator, or all of them), and whether it is PrintableAscii: one look
// at each byte.
size_t MeasureText(const char* text, size_t size, bool& printableAscii);
// CollateText for texts whose PrintableAscii the caller knows already: a
// text compared many times is looked at once.
bool CollateText(std::string_view a, bool aAscii, std::string_view b, bool bAscii, bool caseInsensitive, int& result);

// Upper case by the locale's rules; 8-bit text stays 8-bit (characters
// whose upper case has no 8-bit form keep their lower case).
std::u16string UpperWide(std::u16string_view text);
std::string UpperText(std::string_view text);

// Names are equal when their upper-cased forms are (the rule name lookups
// of table metadata use).
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zid
