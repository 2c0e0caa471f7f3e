// The dataset's fields: finding them by name, and reading and writing a
// field's value in the active record buffer as raw data, text, wide text
// or a calendar moment; texts of another record without moving. BLOB
// fields are dataset_blobs.cpp's.
#include <algorithm>
#include <cstring>

#include "access/dataset.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/name_compare.h"
#include "table/field_types.h"

namespace zid {

// A linear scan in declaration order with case-insensitive comparison. If two names differ only by
// case, the first one wins. Returns nullptr when no field matches.
const TZIDDataSetField* TZIDDataSet::FindField(const std::string& name) const {
  for (const TZIDDataSetField& field : fields_)
    if (SameNameIgnoringCase(field.Name, name)) return &field;
  return nullptr;
}

// The throwing form of FindField, for callers that treat a missing name as an error.
const TZIDDataSetField& TZIDDataSet::FieldByName(const std::string& name) const {
  const TZIDDataSetField* field = FindField(name);
  if (!field) Fail("Field '" + name + "' not found");
  return *field;
}

// Picks the buffer that field reads and writes use. A non-null filterRecord_ overrides every
// state. Edit and Insert use active_, Browse uses active_ only when a record exists, and SetKey
// uses the key buffer. Any other state gives nullptr, which the getters turn into no value.
uint8_t* TZIDDataSet::ValueBuffer() const {
  if (filterRecord_) return const_cast<uint8_t*>(filterRecord_);
  switch (state_) {
    case TZIDDataSetState::Edit:
    case TZIDDataSetState::Insert:
      return const_cast<uint8_t*>(active_.data());
    case TZIDDataSetState::Browse:
      return hasRecord_ ? const_cast<uint8_t*>(active_.data()) : nullptr;
    case TZIDDataSetState::SetKey:
      return const_cast<uint8_t*>(keyBuffer_.data());
    default:
      return nullptr;
  }
}

// With a null destination this only tests for non-null; Post uses that form to enforce Required
// fields. Returns false when there is no buffer.
bool TZIDDataSet::GetData(const TZIDDataSetField& field, void* destination) const {
  const uint8_t* buffer = ValueBuffer();
  if (!buffer) return false;
  if (!destination) return !cursor_->FieldManager().IsFieldNull(buffer, field.FieldNo);
  return cursor_->GetFieldData(field.FieldNo, buffer, destination);
}

// Outside SetKey, a BLOB field can only be nulled here, through an empty SetBlob, and a non-null
// source fails. In SetKey the value goes into the key buffer with no state check and no Changed().
// Otherwise Edit or Insert is required.
void TZIDDataSet::SetData(const TZIDDataSetField& field, const void* source) {
  if (IsBlobField(field) && state_ != TZIDDataSetState::SetKey) {
    if (source) Fail("Field '" + field.Name + "' is a BLOB field: its value is written through a BLOB stream");
    SetBlob(field, {});
    return;
  }
  if (state_ == TZIDDataSetState::SetKey) {
    cursor_->SetFieldData(field.FieldNo, keyBuffer_.data(), source);
    return;
  }
  if (state_ != TZIDDataSetState::Edit && state_ != TZIDDataSetState::Insert)
    throw EZIDException(kNativeNotEditing, "Dataset not in edit or insert mode");
  cursor_->SetFieldData(field.FieldNo, active_.data(), source);
  Changed();
}

// Wide text and GUID are rejected even though they count as text data types.
void TZIDDataSet::RequireText(const TZIDFieldDef& def) const {
  // Text access is for the 8-bit text kinds; the others go through GetData.
  if (!IsTextDataType(def.DataType()) || IsWideTextDataType(def.DataType()) || def.DataType() == kDtGuid)
    Fail("Field '" + def.Name + "' is not a text field");
}

// The destination is zero-filled and one char longer than MemoryDataSize, so a size of 10 gives 11
// chars and the value always ends in a NUL for strnlen. A false GetFieldData means null, giving
// nullopt. The buffer may be the active one or a scratch record.
std::optional<std::string> TZIDDataSet::TextOf(const TZIDDataSetField& field, const uint8_t* buffer) const {
  if (!buffer) return std::nullopt;
  const TZIDCursor& cursor = *cursor_;
  const TZIDFieldDef& def = cursor.CursorFields()[field.FieldNo];
  RequireText(def);
  std::vector<char> value(static_cast<size_t>(def.MemoryDataSize()) + 1, 0);
  if (!cursor.GetFieldData(field.FieldNo, buffer, value.data())) return std::nullopt;
  return std::string(value.data(), strnlen(value.data(), value.size()));
}

std::optional<std::string> TZIDDataSet::GetText(const TZIDDataSetField& field) const {
  if (!Active()) return std::nullopt;
  return TextOf(field, ValueBuffer());
}

// The value is cut to def.Size() characters, with a negative size treated as 0, so size 5 turns
// "abcdefg" into "abcde". Empty text is passed as nullptr and stored as null.
void TZIDDataSet::SetText(const TZIDDataSetField& field, const std::string& text) {
  if (!cursor_) throw EZIDException(kNativeNotEditing, "Dataset not in edit or insert mode");
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  RequireText(def);
  // The text field object cuts the value to the field's size.
  std::string value = text.substr(0, static_cast<size_t>(std::max(def.Size(), 0)));
  SetData(field, value.empty() ? nullptr : value.c_str());
}

void TZIDDataSet::SetNull(const TZIDDataSetField& field) { SetData(field, nullptr); }

// Returns days as a double. A date has a zero time part, and a time is milliseconds divided by
// kMsPerDay, so kMsPerDay / 2 gives 0.5. A null value gives nullopt.
std::optional<double> TZIDDataSet::GetMoment(const TZIDDataSetField& field) const {
  const uint8_t* buffer = Active() ? ValueBuffer() : nullptr;
  if (!buffer) return std::nullopt;
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  if (!IsDateTimeStorageType(def.StorageType())) Fail("Field '" + def.Name + "' is not a date or time field");
  const TZIDVariant value = cursor_->GetFieldValue(field.FieldNo, buffer);
  if (value.IsNull()) return std::nullopt;
  switch (def.StorageType()) {
    case kStDate:
      return DecodeMoment({value.GetDate(), 0});
    case kStTime:
      return static_cast<double>(value.GetTime()) / kMsPerDay;
    default:
      return DecodeMoment(value.GetDateTime());
  }
}

// A variant of the field's storage type converts the moment. SetData's state rules then apply, so
// in SetKey the value goes to the key buffer.
void TZIDDataSet::SetMoment(const TZIDDataSetField& field, double moment) {
  if (!cursor_) throw EZIDException(kNativeNotEditing, "Dataset not in edit or insert mode");
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  if (!IsDateTimeStorageType(def.StorageType())) Fail("Field '" + def.Name + "' is not a date or time field");
  TZIDVariant value(def.StorageType());
  switch (def.StorageType()) {
    case kStDate:
      value.SetDateFromMoment(moment);
      break;
    case kStTime:
      value.SetTimeFromMoment(moment);
      break;
    default:
      value.SetDateTimeFromMoment(moment);
      break;
  }
  SetData(field, value.Data());
}

// The destination holds MemoryDataSize / 2 + 1 zeroed units, so 20 bytes give 11 units and the
// value stays terminated. The u16string ends at the first zero unit.
std::optional<std::u16string> TZIDDataSet::GetWideText(const TZIDDataSetField& field) const {
  const uint8_t* buffer = Active() ? ValueBuffer() : nullptr;
  if (!buffer) return std::nullopt;
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  if (!IsWideTextDataType(def.DataType())) Fail("Field '" + def.Name + "' is not a wide text field");
  std::vector<char16_t> value(static_cast<size_t>(def.MemoryDataSize()) / 2 + 1, 0);
  if (!cursor_->GetFieldData(field.FieldNo, buffer, value.data())) return std::nullopt;
  return std::u16string(value.data());
}

// Works like SetText, but Size counts UTF-16 units, and empty text is stored as null.
void TZIDDataSet::SetWideText(const TZIDDataSetField& field, const std::u16string& text) {
  if (!cursor_) throw EZIDException(kNativeNotEditing, "Dataset not in edit or insert mode");
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  if (!IsWideTextDataType(def.DataType())) Fail("Field '" + def.Name + "' is not a wide text field");
  const std::u16string value = text.substr(0, static_cast<size_t>(std::max(def.Size(), 0)));
  SetData(field, value.empty() ? nullptr : value.c_str());
}

// The bookmark must be exactly RecordID::kStoredSize bytes. ReadElsewhere positions by the lambda
// and fills scratch, not active_. Any non-zero result gives nullopt.
std::optional<std::string> TZIDDataSet::GetTextAt(const TZIDBookmark& bookmark, const TZIDDataSetField& field) {
  if (!Active() || bookmark.size() != RecordID::kStoredSize) return std::nullopt;
  std::vector<uint8_t> scratch;
  const int result = ReadElsewhere([&] { cursor_->SetCurrentRecordID(RecordID::Load(bookmark.data())); }, scratch);
  return result == 0 ? TextOf(field, scratch.data()) : std::nullopt;
}

std::optional<std::string> TZIDDataSet::GetTextAtRecNo(int64_t number, const TZIDDataSetField& field) {
  if (!Active()) return std::nullopt;
  std::vector<uint8_t> scratch;
  const int result = ReadElsewhere([&] { cursor_->GoToRecNo(number); }, scratch);
  return result == 0 ? TextOf(field, scratch.data()) : std::nullopt;
}

// Has one entry per field in fields_ order, and fields that are not 8-bit text get nullopt. The
// result is empty when the dataset is inactive or the record cannot be read.
std::vector<std::optional<std::string>> TZIDDataSet::GetTextsAtRecNo(int64_t number) {
  std::vector<std::optional<std::string>> texts;
  if (!Active()) return texts;
  std::vector<uint8_t> scratch;
  if (ReadElsewhere([&] { cursor_->GoToRecNo(number); }, scratch) != 0) return texts;
  for (const TZIDDataSetField& field : fields_) {
    const uint8_t type = field.DataType;
    const bool text = IsTextDataType(type) && !IsWideTextDataType(type) && type != kDtGuid;
    texts.push_back(text ? TextOf(field, scratch.data()) : std::nullopt);
  }
  return texts;
}
}  // namespace zid
