// TZIDVariant: one value of one storage type, or NULL. It carries field
// default values, check-constraint bounds, results of default expressions
// and the operands of the expression language. Its data block holds the
// value in the storage encoding of field_types.h; conversions between types
// are value_conversion.h's, comparison value_compare.h's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_manager.h"
#include "table/field_types.h"
#include "table/value_compare.h"

namespace zid {

class TZIDMetaStream;

class TZIDVariant {
 public:
  explicit TZIDVariant(uint8_t type = 0) : type_(type) {}
  TZIDVariant(const TZIDVariant& other) { Assign(other); }
  TZIDVariant& operator=(const TZIDVariant& other);
  TZIDVariant(TZIDVariant&& other) noexcept;
  TZIDVariant& operator=(TZIDVariant&& other) noexcept;
  ~TZIDVariant() = default;

  uint8_t Type() const { return type_; }
  int32_t Size() const { return size_; }
  const uint8_t* Data() const { return data_; }
  bool Borrowed() const { return borrowed_; }
  uint8_t NullFlag() const { return null_; }
  bool IsNull() const { return null_ != 0 || data_ == nullptr; }
  TZIDValueRef Ref() const { return {type_, data_, size_, IsNull()}; }

  // What is known of an 8-bit text's bytes, taken by the first that looks
  // (the reader that measured it, or a comparison) and kept with the value,
  // so that a text compared many times (the greatest row a top-n keeps) is
  // looked at once; a copy keeps it, any change of the data drops it.
  // kTextPrintableAscii: the last byte is the terminator and every one
  // before it is printable ASCII (such texts collate without ICU where the
  // locale's order allows); kTextOther: a byte before the first terminator
  // is not.
  enum TextClass : uint8_t { kTextUnknown, kTextPrintableAscii, kTextOther };
  TextClass KnownTextClass() const { return static_cast<TextClass>(textClass_); }
  void KnowTextClass(TextClass c) const { textClass_ = c; }

  // NULL of the given type; an owned data block is freed.
  void Clear(uint8_t type);
  // Copies type, size and null flag, and the data into an own block - or,
  // when borrow is set, points at the other value's block without owning it.
  void Assign(const TZIDVariant& other, bool borrow = false);
  // Raw data of a type: borrowed, or copied into an own block (the current
  // one is reused when it is owned and of that size). The value is then not
  // NULL.
  void SetData(uint8_t type, const void* data, int32_t size, bool borrow = false);

  // Typed setters. On a value without a type (0) they give it the setter's
  // type; on a typed value the incoming value is converted to that type.
  void SetShortInt(int8_t v);
  void SetSmallInt(int16_t v);
  void SetInteger(int32_t v);
  void SetLargeInt(int64_t v);
  void SetByte(uint8_t v);
  void SetWord(uint16_t v);
  void SetCardinal(uint32_t v);
  void SetSingle(float v);
  void SetFloat(double v);
  void SetExtended(long double v);
  void SetDate(int32_t dayNumber);
  void SetTime(int32_t milliseconds);
  void SetDateTime(TZIDDateTimeValue v);
  void SetDateFromMoment(double moment);
  void SetTimeFromMoment(double moment);
  void SetDateTimeFromMoment(double moment);
  void SetLogical(bool v);
  void SetCurrency(double v);
  // An empty text leaves the value NULL.
  void SetText(std::string_view v);
  void SetWideText(std::u16string_view v);

  // Typed getters. A NULL value raises "Value is Null" (30016), except as
  // text, where it reads as the empty text; another type is converted.
  int8_t GetShortInt() const;
  int16_t GetSmallInt() const;
  int32_t GetInteger() const;
  int64_t GetLargeInt() const;
  uint8_t GetByte() const;
  uint16_t GetWord() const;
  uint32_t GetCardinal() const;
  float GetSingle() const;
  double GetFloat() const;
  long double GetExtended() const;
  int32_t GetDate() const;
  int32_t GetTime() const;
  TZIDDateTimeValue GetDateTime() const;
  bool GetLogical() const;
  double GetCurrency() const;
  std::string GetText() const;
  std::u16string GetWideText() const;

  // Converts in place; a failed conversion leaves the value as it was.
  void ConvertTo(uint8_t type);

  // Copies the value's bytes to dst: false (nothing written) when NULL or
  // an empty 8-bit text; a capacity (>= 0) below the size raises 20056.
  bool WriteTo(void* dst, int32_t capacity = -1) const;

  // Characters of a text value; -1 when not a text type or NULL.
  int32_t TextLength() const;

  // Three-way comparison with the results of value_compare.h. orderForm
  // maps the NULL results to their order; prefix compares as many
  // characters as the other value's text has.
  int Compare(const TZIDVariant& other, bool caseInsensitive = false, bool orderForm = false,
              bool prefix = false) const;

  // Arithmetic of the expression language (variant_arithmetic.cpp).
  void Negate();
  void Add(const TZIDVariant& other);
  void Multiply(const TZIDVariant& other);
  void Divide(const TZIDVariant& other);

  // Stream form: type byte, null byte, and when not NULL an int32 size and
  // the data bytes. Loading first empties the value; it then owns its data.
  void LoadFromStream(TZIDMetaStream& stream);
  void SaveToStream(TZIDMetaStream& stream) const;

 private:
  template <typename T>
  void SetTyped(uint8_t type, const T& v, int32_t size = sizeof(T));
  std::vector<uint8_t> ValueAs(uint8_t type) const;  // raises 30016 on NULL
  void TakeOwned(uint8_t type, const std::vector<uint8_t>& bytes);

  uint8_t type_ = 0;
  int32_t size_ = 0;
  uint8_t* data_ = nullptr;
  bool borrowed_ = false;
  uint8_t null_ = 255;
  mutable uint8_t textClass_ = kTextUnknown;
  TZIDMemBlock own_;  // the data block when not borrowed and too big to keep inline
  // Values of up to kInlineSize bytes (numbers, dates, short texts) are kept
  // here instead of a block of their own: no allocation per value.
  static constexpr int32_t kInlineSize = 16;
  alignas(8) uint8_t inline_[kInlineSize] = {};
};

}  // namespace zid
