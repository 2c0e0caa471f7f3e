// Directive parser and value formatting for message texts.
#include "common/format.h"

#include <cstdio>
#include <vector>

namespace zid {
namespace {

// Both integer kinds are accepted by every integer directive and by '*'. A uint64 above INT64_MAX
// wraps to a negative value in the cast.
bool AsInteger(const ZIDFormatArg& arg, std::int64_t& out) {
  if (auto* v = std::get_if<std::int64_t>(&arg.value())) {
    out = *v;
    return true;
  }
  if (auto* v = std::get_if<std::uint64_t>(&arg.value())) {
    out = static_cast<std::int64_t>(*v);
    return true;
  }
  return false;
}

// Width counts bytes. A piece that is already as wide or wider is returned unchanged and never
// cut.
std::string Pad(std::string s, int width, bool left) {
  if (width > 0 && static_cast<int>(s.size()) < width) {
    std::string fill(width - s.size(), ' ');
    s = left ? s + fill : fill + s;
  }
  return s;
}

// minDigits is the precision: 42 with 5 gives "00042". A negative precision, meaning none was
// given, adds no zeros. The sign goes before the zeros.
std::string Digits(std::uint64_t magnitude, bool negative, int minDigits, bool hex) {
  char buf[32];
  std::snprintf(buf, sizeof buf, hex ? "%llX" : "%llu", static_cast<unsigned long long>(magnitude));
  std::string digits(buf);
  if (minDigits > static_cast<int>(digits.size())) digits.insert(0, minDigits - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// Puts a comma before each group of three integer digits, counted back from the point, and skips a
// leading minus: "-1234567.50" gives "-1,234,567.50".
std::string Thousands(const std::string& fixed) {
  size_t start = fixed[0] == '-' ? 1 : 0;
  size_t dot = fixed.find('.');
  if (dot == std::string::npos) dot = fixed.size();
  std::string out = fixed.substr(0, start);
  for (size_t i = start; i < dot; ++i) {
    if (i > start && (dot - i) % 3 == 0) out += ',';
    out += fixed[i];
  }
  out.append(fixed, dot, std::string::npos);
  return out;
}

}  // namespace

std::optional<std::string> ZIDFormat(std::string_view text, std::initializer_list<ZIDFormatArg> args) {
  std::vector<const ZIDFormatArg*> values;
  for (const auto& a : args) values.push_back(&a);
  // next is the index of the value that the next directive or '*' takes. An explicit index resets
  // it, and later directives carry on from there.
  size_t next = 0;
  std::string out;
  size_t i = 0;
  // A '*' consumes the next value, which must be an integer. Literal digits fail above 100000, so
  // n cannot overflow.
  auto readNumber = [&](int& n) -> bool {  // digits or '*'
    if (i < text.size() && text[i] == '*') {
      ++i;
      std::int64_t v;
      if (next >= values.size() || !AsInteger(*values[next++], v)) return false;
      n = static_cast<int>(v);
      return true;
    }
    n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i++] - '0');
      if (n > 100000) return false;
    }
    return true;
  };
  while (i < text.size()) {
    char c = text[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ':'] ['-'] [width] ['.' prec] type
    size_t save = i;
    int n = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i++] - '0');
      digits = true;
      if (n > 100000) return std::nullopt;
    }
    // Digits followed by ':' are an index, so "%1:s" takes the second value. Otherwise the digits
    // are scanned again as a width.
    if (digits && i < text.size() && text[i] == ':') next = static_cast<size_t>(n), ++i;
    else i = save;
    bool left = false;
    if (i < text.size() && text[i] == '-') left = true, ++i;
    int width = 0, prec = -1;
    if (!readNumber(width)) return std::nullopt;
    // A negative width taken from '*' means left-justify at its magnitude, the same as the '-'
    // flag.
    if (width < 0) left = true, width = -width;
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (!readNumber(prec)) return std::nullopt;
    }
    if (i >= text.size() || next >= values.size()) return std::nullopt;
    // Setting bit 0x20 lower-cases the type letter, so %D and %d behave the same.
    char type = static_cast<char>(text[i++] | 0x20);  // lower case
    const ZIDFormatArg& arg = *values[next++];
    std::string piece;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        std::int64_t v;
        if (!AsInteger(arg, v)) return std::nullopt;
        bool isUnsigned = std::holds_alternative<std::uint64_t>(arg.value());
        if (type == 'd' && !isUnsigned) {
          bool neg = v < 0;
          std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
          piece = Digits(mag, neg, prec, false);
        } else {
          // %u and %x show the 32-bit pattern of a 32-bit value, as they do
          // for the native integers messages carry.
          std::uint64_t bits = static_cast<std::uint64_t>(v);
          // Only signed values that fit in 32 bits are masked: -1 gives %u 4294967295 and %x
          // FFFFFFFF, while a wider negative keeps all 64 bits.
          if (!isUnsigned && v >= INT32_MIN && v <= INT32_MAX) bits &= 0xFFFFFFFFu;
          piece = Digits(bits, false, prec, type == 'x');
        }
        break;
      }
      case 's': {
        auto* s = std::get_if<std::string>(&arg.value());
        if (!s) return std::nullopt;
        // A precision cuts the string to that many bytes.
        piece = prec >= 0 && static_cast<size_t>(prec) < s->size() ? s->substr(0, prec) : *s;
        break;
      }
      case 'f':
      case 'g':
      case 'e':
      case 'n': {
        double v;
        if (auto* d = std::get_if<double>(&arg.value())) v = *d;
        else return std::nullopt;
        char buf[512];
        // Without a precision, %g shows 15 significant digits and the other float directives show
        // 2 decimals. Any precision above 60 is lowered to 60.
        int p = prec < 0 ? (type == 'g' ? 15 : 2) : (prec > 60 ? 60 : prec);
        // %n is printed as %f and then grouped by Thousands.
        char directive[8] = {'%', '.', '*', type == 'n' ? 'f' : type, 0};
        std::snprintf(buf, sizeof buf, directive, p, v);
        piece = type == 'n' ? Thousands(buf) : buf;
        break;
      }
      default:
        return std::nullopt;
    }
    out += Pad(std::move(piece), width, left);
  }
  return out;
}

}  // namespace zid
