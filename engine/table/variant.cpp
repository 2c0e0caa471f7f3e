// Typed value: storage, setters, getters, conversion in place, stream form.
#include "table/variant.h"

#include <cstring>

#include "common/code_page.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/meta_stream.h"
#include "table/value_conversion.h"

namespace zid {

namespace {

// Copies at most sizeof(T) bytes of the block into a value-initialized T, so any bytes the block
// does not cover stay zero and an empty block gives T{}.
template <typename T>
T Load(const std::vector<uint8_t>& b) {
  T v{};
  std::memcpy(&v, b.data(), std::min(sizeof(T), b.size()));
  return v;
}

}  // namespace

// The copy always gets its own data (Assign without borrow), even when the source only borrows its
// block.
TZIDVariant& TZIDVariant::operator=(const TZIDVariant& other) {
  if (this != &other) Assign(other);
  return *this;
}

// The members start out as an empty NULL value, then the move assignment takes over the other
// value's state.
TZIDVariant::TZIDVariant(TZIDVariant&& other) noexcept { *this = std::move(other); }

TZIDVariant& TZIDVariant::operator=(TZIDVariant&& other) noexcept {
  if (this == &other) return *this;
  type_ = other.type_;
  size_ = other.size_;
  borrowed_ = other.borrowed_;
  null_ = other.null_;
  textClass_ = other.textClass_;
  own_ = std::move(other.own_);
  // An inline value must be copied: other.data_ points into the other object's own inline_ array,
  // which would dangle once that object dies. A borrowed or block pointer is taken as it is.
  if (other.data_ == other.inline_) {
    std::memcpy(inline_, other.inline_, sizeof inline_);
    data_ = inline_;
  } else {
    data_ = other.data_;
  }
  // The source is left NULL with no data, so it neither points at nor owns what it held.
  other.data_ = nullptr;
  other.size_ = 0;
  other.borrowed_ = false;
  other.null_ = 255;
  other.textClass_ = kTextUnknown;
  return *this;
}

// A NULL value is both data_ == nullptr and null_ = 255; IsNull checks either.
void TZIDVariant::Clear(uint8_t type) {
  type_ = type;
  size_ = 0;
  data_ = nullptr;
  borrowed_ = false;
  null_ = 255;
  textClass_ = kTextUnknown;
  own_ = TZIDMemBlock();
}

void TZIDVariant::Assign(const TZIDVariant& other, bool borrow) {
  if (this == &other) return;
  // Without data the result is NULL of the other value's type. Its null flag is copied too, though
  // IsNull stays true because data_ is null.
  if (!other.data_) {
    Clear(other.type_);
    null_ = other.null_;
    return;
  }
  SetData(other.type_, other.data_, other.size_, borrow);
  null_ = other.null_;
  // SetData resets the text class, so the other value's class is restored after it.
  textClass_ = other.textClass_;
}

void TZIDVariant::SetData(uint8_t type, const void* data, int32_t size, bool borrow) {
  if (size < 0) size = 0;
  // A borrowed pointer is stored as given, and the caller must keep that memory alive for as long
  // as the value uses it.
  if (borrow) {
    if (!own_.Empty()) own_ = TZIDMemBlock();
    data_ = static_cast<uint8_t*>(const_cast<void*>(data));
    borrowed_ = true;
  } else if (size <= kInlineSize) {
    // The copy is skipped when data already is inline_, for example when a value is set again from
    // its own Data().
    if (size > 0 && data != inline_) std::memmove(inline_, data, static_cast<size_t>(size));
    if (!own_.Empty()) own_ = TZIDMemBlock();
    data_ = inline_;
    borrowed_ = false;
  } else {
    // The engine's allocator refuses empty blocks: an empty value keeps one
    // byte it never reads. A value set again and again (a row kept for a
    // run) keeps its block for any value it holds without much room spare.
    const size_t blockSize = size > 0 ? static_cast<size_t>(size) : 1;
    constexpr size_t kSpareKept = 64;
    // An owned block is reused only when it is large enough and has at most 64 bytes to spare.
    // Example: a 100-byte block keeps a 40-byte value (60 spare), but a 30-byte value gets a new
    // 30-byte block (70 spare).
    if (borrowed_ || own_.Empty() || own_.Size() < blockSize || own_.Size() - blockSize > kSpareKept) {
      TZIDMemBlock block(blockSize);
      if (size > 0) std::memcpy(block.Data(), data, static_cast<size_t>(size));
      own_ = std::move(block);
    } else if (size > 0 && own_.Data() != data) {
      std::memmove(own_.Data(), data, static_cast<size_t>(size));
    }
    data_ = own_.Data();
    borrowed_ = false;
  }
  type_ = type;
  size_ = size;
  null_ = 0;
  textClass_ = kTextUnknown;
}

// The bytes are copied by SetData into inline storage or an own block, so the vector need not
// outlive the call.
void TZIDVariant::TakeOwned(uint8_t type, const std::vector<uint8_t>& bytes) {
  if (borrowed_) {
    own_ = TZIDMemBlock();
    borrowed_ = false;
  }
  SetData(type, bytes.data(), static_cast<int32_t>(bytes.size()));
}

template <typename T>
void TZIDVariant::SetTyped(uint8_t type, const T& v, int32_t size) {
  // An untyped value takes the setter's raw bytes. Otherwise the value keeps its type and the
  // incoming value is converted into it, which can raise 30051 or 30052.
  if (type_ == 0 || type_ == type) {
    SetData(type, &v, size);
    return;
  }
  // Converted before anything changes, so a failure leaves the value as it was.
  TakeOwned(type_, ConvertValue(type, reinterpret_cast<const uint8_t*>(&v), size, type_));
}

void TZIDVariant::SetShortInt(int8_t v) { SetTyped(kStShortInt, v); }
void TZIDVariant::SetSmallInt(int16_t v) { SetTyped(kStSmallInt, v); }
void TZIDVariant::SetInteger(int32_t v) { SetTyped(kStInteger, v); }
void TZIDVariant::SetLargeInt(int64_t v) { SetTyped(kStLargeInt, v); }
void TZIDVariant::SetByte(uint8_t v) { SetTyped(kStByte, v); }
void TZIDVariant::SetWord(uint16_t v) { SetTyped(kStWord, v); }
void TZIDVariant::SetCardinal(uint32_t v) { SetTyped(kStCardinal, v); }
void TZIDVariant::SetSingle(float v) { SetTyped(kStSingle, v); }
void TZIDVariant::SetFloat(double v) { SetTyped(kStFloat, v); }
// The extended value is stored in 10 bytes, whatever sizeof(long double) is.
void TZIDVariant::SetExtended(long double v) { SetTyped(kStExtended, v, 10); }
void TZIDVariant::SetDate(int32_t dayNumber) { SetTyped(kStDate, dayNumber); }
void TZIDVariant::SetTime(int32_t milliseconds) { SetTyped(kStTime, milliseconds); }
void TZIDVariant::SetDateTime(TZIDDateTimeValue v) {
  // Stored as 8 bytes, Date first and Time second. GetDateTime reads them back in the same order.
  const int32_t pair[2] = {v.Date, v.Time};
  SetTyped(kStDateTime, pair, 8);
}
void TZIDVariant::SetDateFromMoment(double moment) { SetDate(EncodeMoment(moment).Date); }
void TZIDVariant::SetTimeFromMoment(double moment) { SetTime(EncodeMoment(moment).Time); }
void TZIDVariant::SetDateTimeFromMoment(double moment) { SetDateTime(EncodeMoment(moment)); }
// A logical is stored as int16: -1 for true and 0 for false. GetLogical reads any non-zero value
// as true.
void TZIDVariant::SetLogical(bool v) { SetTyped(kStLogical, static_cast<int16_t>(v ? -1 : 0)); }
void TZIDVariant::SetCurrency(double v) { SetTyped(kStCurrency, v); }

void TZIDVariant::SetText(std::string_view v) {
  if (v.empty()) {
    // The value keeps its type, or becomes a NULL String when it had none.
    Clear(type_ ? type_ : static_cast<uint8_t>(kStString));
    return;
  }
  std::vector<uint8_t> block(v.begin(), v.end());
  // The block carries a terminator, so "ab" is stored as 3 bytes, and conversions receive that
  // terminator as well.
  block.push_back(0);
  if (type_ == 0 || type_ == kStString) {
    TakeOwned(kStString, std::move(block));
  } else {
    TakeOwned(type_, ConvertValue(kStString, block.data(), static_cast<int32_t>(block.size()), type_));
  }
}

void TZIDVariant::SetWideText(std::u16string_view v) {
  if (v.empty()) {
    Clear(type_ ? type_ : static_cast<uint8_t>(kStWideString));
    return;
  }
  // Two bytes per UTF-16 unit plus a zero unit, so u"ab" is 6 bytes.
  std::vector<uint8_t> block((v.size() + 1) * 2, 0);
  std::memcpy(block.data(), v.data(), v.size() * 2);
  if (type_ == 0 || type_ == kStWideString) {
    TakeOwned(kStWideString, std::move(block));
  } else {
    TakeOwned(type_, ConvertValue(kStWideString, block.data(), static_cast<int32_t>(block.size()), type_));
  }
}

std::vector<uint8_t> TZIDVariant::ValueAs(uint8_t type) const {
  if (IsNull()) throw EZIDException(kNativeValueIsNull, "Value is Null");
  // The same type gives a copy of the stored bytes. Any other type goes through ConvertValue,
  // which may raise 30051 or 30052.
  if (type_ == type) return std::vector<uint8_t>(data_, data_ + size_);
  return ConvertValue(type_, data_, size_, type);
}

int8_t TZIDVariant::GetShortInt() const { return Load<int8_t>(ValueAs(kStShortInt)); }
int16_t TZIDVariant::GetSmallInt() const { return Load<int16_t>(ValueAs(kStSmallInt)); }
int32_t TZIDVariant::GetInteger() const { return Load<int32_t>(ValueAs(kStInteger)); }
int64_t TZIDVariant::GetLargeInt() const { return Load<int64_t>(ValueAs(kStLargeInt)); }
uint8_t TZIDVariant::GetByte() const { return Load<uint8_t>(ValueAs(kStByte)); }
uint16_t TZIDVariant::GetWord() const { return Load<uint16_t>(ValueAs(kStWord)); }
uint32_t TZIDVariant::GetCardinal() const { return Load<uint32_t>(ValueAs(kStCardinal)); }
float TZIDVariant::GetSingle() const { return Load<float>(ValueAs(kStSingle)); }
double TZIDVariant::GetFloat() const { return Load<double>(ValueAs(kStFloat)); }
long double TZIDVariant::GetExtended() const {
  auto b = ValueAs(kStExtended);
  b.resize(sizeof(long double), 0);
  return Load<long double>(b);
}
int32_t TZIDVariant::GetDate() const { return Load<int32_t>(ValueAs(kStDate)); }
int32_t TZIDVariant::GetTime() const { return Load<int32_t>(ValueAs(kStTime)); }
TZIDDateTimeValue TZIDVariant::GetDateTime() const {
  auto b = ValueAs(kStDateTime);
  b.resize(8, 0);
  TZIDDateTimeValue v;
  std::memcpy(&v.Date, b.data(), 4);
  std::memcpy(&v.Time, b.data() + 4, 4);
  return v;
}
bool TZIDVariant::GetLogical() const { return Load<int16_t>(ValueAs(kStLogical)) != 0; }
double TZIDVariant::GetCurrency() const { return Load<double>(ValueAs(kStCurrency)); }

std::string TZIDVariant::GetText() const {
  if (IsNull()) return {};
  const char* p = reinterpret_cast<const char*>(data_);
  const size_t n = static_cast<size_t>(size_);
  switch (type_) {
    case kStChar:
    case kStString:
      // Char and String stop at the first zero byte within the size. Memo keeps every byte, and
      // Blob drops its last byte.
      return std::string(p, strnlen(p, n));
    case kStMemo:
      return std::string(p, n);
    case kStBlob:
      return std::string(p, n > 0 ? n - 1 : 0);
    case kStWideChar:
    case kStWideString:
    case kStWideMemo:
      // Wide texts are re-encoded to 8 bits through cp1252.
      return EncodeCp1252(GetWideText());
    default: {
      const auto b = ConvertValue(type_, data_, size_, kStString);
      const char* q = reinterpret_cast<const char*>(b.data());
      return std::string(q, strnlen(q, b.size()));
    }
  }
}

std::u16string TZIDVariant::GetWideText() const {
  if (IsNull()) return {};
  if (type_ == kStWideChar || type_ == kStWideString || type_ == kStWideMemo) {
    // An odd trailing byte is dropped. Wide memos keep embedded zero units, while the other wide
    // types end at the first one.
    std::u16string s(static_cast<size_t>(size_) / 2, u'\0');
    if (!s.empty()) std::memcpy(s.data(), data_, s.size() * 2);
    if (type_ != kStWideMemo) {
      const size_t end = s.find(u'\0');
      if (end != std::u16string::npos) s.resize(end);
    }
    return s;
  }
  return DecodeCp1252(GetText());
}

void TZIDVariant::ConvertTo(uint8_t type) {
  if (type_ == type) return;
  // A NULL value has no bytes to convert, so only its type changes.
  if (IsNull()) {
    type_ = type;
    return;
  }
  // Memo bytes have no terminator, and the String form needs one, so one is appended here instead
  // of calling ConvertValue.
  if (type_ == kStMemo && type == kStString) {
    std::vector<uint8_t> b(data_, data_ + size_);
    b.push_back(0);
    TakeOwned(type, std::move(b));
    return;
  }
  TakeOwned(type, ConvertValue(type_, data_, size_, type));
}

bool TZIDVariant::WriteTo(void* dst, int32_t capacity) const {
  // A text of size 0 or 1 holds at most its terminator and counts as empty. A negative capacity
  // skips the size check.
  if (IsNull() || (IsTextStorageType(type_) && size_ <= 1)) return false;
  if (capacity >= 0 && capacity < size_) throw EZIDException(kNativeValueBufferExceeded, "Buffer size exceeded");
  std::memcpy(dst, data_, static_cast<size_t>(size_));
  return true;
}

int32_t TZIDVariant::TextLength() const {
  if (!IsTextStorageType(type_) || IsNull()) return -1;
  // The terminator is not counted: a 6-byte wide text gives 2, a 3-byte 8-bit text gives 2.
  return IsWideTextStorageType(type_) ? size_ / 2 - 1 : size_ - 1;
}

int TZIDVariant::Compare(const TZIDVariant& other, bool caseInsensitive, bool orderForm, bool prefix) const {
  // When the other value is NULL or not text, its TextLength of -1 is the same limit that a
  // non-prefix comparison passes.
  const int r = CompareValues(Ref(), other.Ref(), caseInsensitive, prefix ? other.TextLength() : -1);
  return orderForm ? OrderOf(r) : r;
}

void TZIDVariant::LoadFromStream(TZIDMetaStream& stream) {
  Clear(0);
  const uint8_t type = stream.ReadU8(kRdValType);
  const uint8_t null = stream.ReadU8(kRdValNull);
  type_ = type;
  if (null != 0) return;
  const int32_t size = stream.ReadI32(kRdValSize);
  // The size is checked against the bytes left in the stream before the block is allocated.
  stream.RequireAvailable(size, kRdValData);
  std::vector<uint8_t> block(static_cast<size_t>(size));
  stream.Read(block.data(), size, kRdValData);
  TakeOwned(type, std::move(block));
}

void TZIDVariant::SaveToStream(TZIDMetaStream& stream) const {
  stream.WriteU8(type_, kWrValType);
  const bool null = IsNull();
  // The null byte is written as 255 for either form of NULL, whether null_ is set or there is no
  // data.
  stream.WriteU8(null ? 255 : 0, kWrValNull);
  if (null) return;
  stream.WriteI32(size_, kWrValSize);
  stream.Write(data_, size_, kWrValData);
}

}  // namespace zid
