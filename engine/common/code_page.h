// The site's 8-bit code page, Windows-1252: 8-bit text in records, names and
// values is decoded to UTF-16 before it is compared or case-converted, and
// wide text is encoded back when an 8-bit value is asked for. Nothing here
// knows about locales (collation.h does).
#pragma once

#include <string>
#include <string_view>

namespace zid {

char16_t DecodeCp1252(unsigned char c);
std::u16string DecodeCp1252(std::string_view text);
// Characters with no 8-bit form become '?'.
std::string EncodeCp1252(std::u16string_view text);

}  // namespace zid
