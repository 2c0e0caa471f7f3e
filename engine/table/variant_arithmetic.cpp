// Arithmetic on typed values, as the expression language uses it: negate,
// add, multiply and divide. The first operand is converted to the promoted
// type and takes the result; the second is read in that type.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/code_page.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"
#include "table/type_promotion.h"
#include "table/value_conversion.h"
#include "table/variant.h"

namespace zid {

namespace {

// The three binary operations that Apply routes through Combine; negation does not use this type
// and is handled by TZIDVariant::Negate.
enum class Op { kAdd, kMul, kDiv };

const char* Symbol(Op op) { return op == Op::kAdd ? "+" : op == Op::kMul ? "*" : "/"; }

// Each operator throws its own native code, and the message names it through Symbol, so a failed
// "*" reports kNativeMulNotNumeric and the text "'*'".
[[noreturn]] void NotNumeric(Op op) {
  const int code = op == Op::kAdd ? kNativeAddNotNumeric : op == Op::kMul ? kNativeMulNotNumeric : kNativeDivNotNumeric;
  throw EZIDException(code, "Not numeric argument in numeric operator '%s'", Symbol(op));
}

[[noreturn]] void DivisionError(const char* what) { throw EZIDException(kNativeDivision, "Division error: %s", what); }

// Reads a T that starts at offset in the block. When fewer than sizeof(T) bytes remain, only those
// bytes are copied into the start of T and the rest stays zero. An offset at or past the end
// yields a zero T.
template <typename T>
T Load(const std::vector<uint8_t>& b, size_t offset = 0) {
  T v{};
  if (b.size() > offset) std::memcpy(&v, b.data() + offset, std::min(sizeof(T), b.size() - offset));
  return v;
}

template <typename T>
std::vector<uint8_t> Bytes(T v, size_t n = sizeof(T)) {
  std::vector<uint8_t> out(n);
  std::memcpy(out.data(), &v, n);
  return out;
}

// Only these three types divide as unsigned in IntOp; every other integer type divides as signed.
bool IsUnsigned(uint8_t t) { return t == kStByte || t == kStWord || t == kStCardinal; }

// An integer type's value from a value's block (a block shorter than the
// type reads as if padded with zeros).
int64_t IntOf(uint8_t t, const std::vector<uint8_t>& b) {
  // Copies at most eight bytes into a zeroed buffer, so IntegerAt always gets a full-width buffer
  // however short or long the block is.
  uint8_t bytes[sizeof(int64_t)] = {};
  if (!b.empty()) std::memcpy(bytes, b.data(), std::min(b.size(), sizeof bytes));
  return IntegerAt(t, bytes);
}

std::vector<uint8_t> IntBytes(uint8_t t, int64_t v) {
  // Narrows v to t's storage width by casting, so results outside the type wrap. For example,
  // kStByte 200 + 100 = 300 is stored as 44. Signed and unsigned types of the same width share a
  // case because only the bytes are kept; kStLargeInt and any other type get all eight bytes.
  switch (t) {
    case kStShortInt:
    case kStByte:
      return Bytes(static_cast<uint8_t>(v));
    case kStSmallInt:
    case kStWord:
      return Bytes(static_cast<uint16_t>(v));
    case kStInteger:
    case kStCardinal:
      return Bytes(static_cast<uint32_t>(v));
    default:
      return Bytes(v);
  }
}

long double FloatOf(uint8_t t, const std::vector<uint8_t>& b) {
  if (t == kStSingle) return Load<float>(b);
  // kStExtended blocks are written as 10 bytes by FloatBytes, so the copy is zero-padded to the
  // full long double size before it is read.
  if (t == kStExtended) {
    std::vector<uint8_t> x(b);
    x.resize(sizeof(long double), 0);
    return Load<long double>(x);
  }
  // kStFloat, kStCurrency and any other type are read as a double.
  return Load<double>(b);
}

std::vector<uint8_t> FloatBytes(uint8_t t, long double v) {
  if (t == kStSingle) return Bytes(static_cast<float>(v));
  if (t == kStExtended) return Bytes(v, 10);
  return Bytes(static_cast<double>(v));
}

int64_t IntOp(Op op, int64_t a, int64_t b, bool isUnsigned) {
  switch (op) {
    case Op::kAdd:
      // Addition and multiplication are done in uint64_t, so overflow wraps modulo 2^64 instead of
      // being signed overflow; IntBytes then narrows the result.
      return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    case Op::kMul:
      return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    case Op::kDiv:
      // Both checks run before any division: a zero divisor, and INT64_MIN / -1, whose quotient
      // does not fit in int64_t. The second check also applies to unsigned types.
      if (b == 0) DivisionError("Division by zero");
      if (a == INT64_MIN && b == -1) DivisionError("Integer overflow");
      if (isUnsigned) return static_cast<int64_t>(static_cast<uint64_t>(a) / static_cast<uint64_t>(b));
      return a / b;
  }
  // Reached only for a value outside the three enumerators.
  return 0;
}

long double FloatOp(Op op, long double a, long double b) {
  switch (op) {
    case Op::kAdd:
      return a + b;
    case Op::kMul:
      return a * b;
    case Op::kDiv:
      // Division by an exact zero throws instead of yielding an infinity or NaN.
      if (b == 0) DivisionError("Floating point division by zero");
      return a / b;
  }
  return 0;
}

// Both blocks already hold type p, and p alone chooses the arithmetic. Text types accept only
// addition, which concatenates; everything else is numeric or date arithmetic.
std::vector<uint8_t> Combine(Op op, uint8_t p, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  switch (p) {
    case kStChar:
    case kStString: {
      if (op != Op::kAdd) NotNumeric(op);
      // Each text ends at its first zero byte or at the block's end, whichever comes first, and
      // the result gets one zero terminator. For example, "ab\0" + "c\0" gives "abc\0", 4 bytes.
      const std::string x(reinterpret_cast<const char*>(a.data()),
                          strnlen(reinterpret_cast<const char*>(a.data()), a.size()));
      const std::string y(reinterpret_cast<const char*>(b.data()),
                          strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
      std::vector<uint8_t> out(x.begin(), x.end());
      out.insert(out.end(), y.begin(), y.end());
      out.push_back(0);
      return out;
    }
    case kStWideChar:
    case kStWideString: {
      if (op != Op::kAdd) NotNumeric(op);
      // Reads whole 16-bit units, so an odd trailing byte is dropped, and cuts at the first zero
      // unit. For example, "ab" + "c" gives 3 units plus a zero unit, 8 bytes.
      auto units = [](const std::vector<uint8_t>& v) {
        std::u16string s(v.size() / 2, u'\0');
        if (!s.empty()) std::memcpy(s.data(), v.data(), s.size() * 2);
        const size_t end = s.find(u'\0');
        if (end != std::u16string::npos) s.resize(end);
        return s;
      };
      const std::u16string s = units(a) + units(b);
      std::vector<uint8_t> out((s.size() + 1) * 2, 0);
      std::memcpy(out.data(), s.data(), s.size() * 2);
      return out;
    }
    case kStShortInt:
    case kStSmallInt:
    case kStInteger:
    case kStLargeInt:
    case kStByte:
    case kStWord:
    case kStCardinal:
      return IntBytes(p, IntOp(op, IntOf(p, a), IntOf(p, b), IsUnsigned(p)));
    case kStSingle:
    case kStFloat:
    case kStExtended:
    case kStCurrency:
      // All floating types, including kStCurrency, are combined in long double and stored back at
      // p's width.
      return FloatBytes(p, FloatOp(op, FloatOf(p, a), FloatOf(p, b)));
    case kStDate:
    case kStTime:
      // Date and Time are a single int32 each. The result is written with kStInteger's 4-byte
      // width.
      return IntBytes(kStInteger, IntOp(op, Load<int32_t>(a), Load<int32_t>(b), false));
    case kStDateTime: {
      // DateTime is two int32 halves, the day at offset 0 and milliseconds at offset 4, and each
      // half is combined on its own. Milliseconds above one day carry into the day: 50,000,000 +
      // 40,000,000 = 90,000,000 gives day + 1 and ms 3,600,000.
      int64_t day = IntOp(op, Load<int32_t>(a), Load<int32_t>(b), false);
      int64_t ms = IntOp(op, Load<int32_t>(a, 4), Load<int32_t>(b, 4), false);
      if (ms > 86399999) {
        day += ms / 86400000;
        ms %= 86400000;
      }
      std::vector<uint8_t> out(8);
      const int32_t d32 = static_cast<int32_t>(day), m32 = static_cast<int32_t>(ms);
      std::memcpy(out.data(), &d32, 4);
      std::memcpy(out.data() + 4, &m32, 4);
      return out;
    }
    case kStLogical:
      // Any nonzero int16 counts as true, and every operator yields the OR of the two operands,
      // stored as -1 or 0.
      return Bytes<int16_t>(Load<int16_t>(a) != 0 || Load<int16_t>(b) != 0 ? -1 : 0);
    default:
      // NotNumeric never returns, so the switch needs no return after it.
      NotNumeric(op);
  }
}

// A value already of type p is copied byte for byte; any other value goes through ConvertValue
// into p.
std::vector<uint8_t> In(const TZIDVariant& v, uint8_t p) {
  if (v.Type() == p) return std::vector<uint8_t>(v.Data(), v.Data() + v.Size());
  return ConvertValue(v.Type(), v.Data(), v.Size(), p);
}

void Apply(TZIDVariant& first, const TZIDVariant& second, Op op) {
  // PromoteStorageTypes picks the common type, and 0 means there is none, which is reported as a
  // non-numeric operand.
  const uint8_t p = PromoteStorageTypes(first.Type(), second.Type(), false);
  if (p == 0) NotNumeric(op);
  // Both operands are converted before Combine. The result replaces first's type and data, and
  // second is left unchanged.
  auto result = Combine(op, p, In(first, p), In(second, p));
  first.SetData(p, result.data(), static_cast<int32_t>(result.size()));
}

}  // namespace

void TZIDVariant::Negate() {
  // A null value stays null, whatever its type.
  if (IsNull()) return;
  std::vector<uint8_t> v(data_, data_ + size_);
  switch (type_) {
    case kStShortInt:
    case kStSmallInt:
    case kStInteger:
    case kStLargeInt:
    case kStByte:
    case kStWord:
    case kStCardinal:
      // Negation is computed as 0 - uint64 so that INT64_MIN wraps instead of overflowing, and the
      // result is then narrowed. For example, kStByte 5 becomes -5 and is stored as 251.
      v = IntBytes(type_, static_cast<int64_t>(0ULL - static_cast<uint64_t>(IntOf(type_, v))));
      break;
    case kStSingle:
    case kStFloat:
    case kStExtended:
    case kStCurrency:
      v = FloatBytes(type_, -FloatOf(type_, v));
      break;
    case kStDate:
      // Only the day count of a Date is negated; it is written back in 4 bytes.
      v = IntBytes(kStInteger, -static_cast<int64_t>(Load<int32_t>(v)));
      break;
    case kStLogical:
      // For Logical, negation is NOT: a nonzero value becomes 0, and zero becomes -1.
      v = Bytes<int16_t>(Load<int16_t>(v) != 0 ? 0 : -1);
      break;
    // Every type not listed, including kStTime, kStDateTime and the text types, throws here.
    default:
      throw EZIDException(kNativeNegateNotNumeric, "Cannot invert value with not numeric type '%s'",
                          std::string(StorageTypeName(type_)).c_str());
  }
  // The type is kept; only the bytes change.
  SetData(type_, v.data(), static_cast<int32_t>(v.size()));
}

void TZIDVariant::Add(const TZIDVariant& other) {
  // A null operand makes a non-text result null while keeping its type. For text, a null second
  // leaves first unchanged, and a null first takes second's value, so null behaves like empty
  // text.
  if (other.IsNull()) {
    if (!IsTextStorageType(type_)) Clear(type_);
    return;
  }
  if (IsNull()) {
    if (IsTextStorageType(type_)) Assign(other);
    return;
  }
  Apply(*this, other, Op::kAdd);
}

void TZIDVariant::Multiply(const TZIDVariant& other) {
  // A null divisor-side or multiplier-side operand makes the result null with first's type kept; a
  // null first stays null.
  if (other.IsNull()) {
    Clear(type_);
    return;
  }
  if (IsNull()) return;
  Apply(*this, other, Op::kMul);
}

void TZIDVariant::Divide(const TZIDVariant& other) {
  if (other.IsNull()) {
    Clear(type_);
    return;
  }
  if (IsNull()) return;
  Apply(*this, other, Op::kDiv);
}

}  // namespace zid
