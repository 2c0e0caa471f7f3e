// The dataset's BLOB, memo and wide-memo fields: streams on the active
// record's values and whole values as bytes or text.
#include <cstring>

#include "access/dataset.h"
#include "access/local_cursor.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/expression.h"
#include "table/field_types.h"

namespace zid {

namespace {

// Turns the dataset's cursor into the local cursor kind that has BLOB streams and raw BLOB writes.
// A null pointer or a cursor of any other kind fails the dynamic_cast and throws kNativeBlobNil,
// so no null reference is ever returned.
TZIDLocalCursor& LocalCursorOf(TZIDCursor* cursor) {
  auto* local = dynamic_cast<TZIDLocalCursor*>(cursor);
  if (!local) throw EZIDException(kNativeBlobNil, "Pointer is nil");
  return *local;
}

}  // namespace

// True only when the dataset has BLOB fields, a cursor is open, and the cursor's definition at the
// field's FieldNo has a BLOB storage type. A closed dataset gives false instead of throwing.
bool TZIDDataSet::IsBlobField(const TZIDDataSetField& field) const {
  return hasBlobFields_ && cursor_ && IsBlobStorageType(cursor_->CursorFields()[field.FieldNo].StorageType());
}

// Checks run in order (active, not read-only, then Edit or Insert state), and each failure throws
// its own native code.
void TZIDDataSet::RequireBlobWrite() {
  CheckActive(kNativeNotEditing);
  if (readOnly_) throw EZIDException(kNativeReadOnly, "Dataset is in read only mode");
  if (state_ != TZIDDataSetState::Edit && state_ != TZIDDataSetState::Insert)
    throw EZIDException(kNativeNotEditing, "Dataset not in edit or insert mode");
}

// A Read stream needs only an active dataset, while other modes also pass RequireBlobWrite. The
// stream works on ValueBuffer(), so in Browse it reads the active record and in Edit or Insert it
// works on the buffer being changed. The cursor stream is wrapped together with a reference to
// this dataset.
std::unique_ptr<TZIDBLOBStream> TZIDDataSet::CreateBlobStream(const TZIDDataSetField& field, TZIDBlobStreamMode mode) {
  CheckActive(kNativeNotEditing);
  if (!IsBlobField(field)) Fail("Field '" + field.Name + "' is not a BLOB field");
  if (mode != TZIDBlobStreamMode::Read) RequireBlobWrite();
  TZIDLocalCursor& cursor = LocalCursorOf(cursor_.get());
  std::unique_ptr<TZIDCursorBlobStream> stream = cursor.OpenBlob(field.FieldNo, ValueBuffer(), mode);
  if (mode == TZIDBlobStreamMode::Write) stream->SetSize(0);  // a written value starts empty
  return std::make_unique<TZIDBLOBStream>(*this, std::move(stream));
}

// The modified flag is read before Close, so Changed() fires only for a stream that wrote. Closing
// a read stream sends no change notification.
void TZIDDataSet::CloseBlobStream(TZIDCursorBlobStream& stream) {
  const bool modified = stream.Modified();
  stream.Close();
  if (modified) Changed();
}

// Hands the active buffer back to the cursor for release. An empty buffer, where nothing was ever
// allocated, is skipped. NewRecordBuffer calls this before refilling the buffer.
void TZIDDataSet::FreeActiveBlobs() {
  if (cursor_ && !active_.empty()) cursor_->ReleaseRecordBuffer(active_.data());
}

// Returns nullopt when there is no value buffer, such as in Browse on an empty dataset, or when
// the field is null. A non-null value of length zero gives an empty vector. A short read throws
// kNativeBlobValue instead of returning part of the value.
std::optional<std::vector<uint8_t>> TZIDDataSet::GetBlob(const TZIDDataSetField& field) {
  CheckActive(kNativeNotEditing);
  if (!IsBlobField(field)) Fail("Field '" + field.Name + "' is not a BLOB field");
  const uint8_t* buffer = ValueBuffer();
  if (!buffer) return std::nullopt;
  // A cursor that keeps its values itself hands them over whole.
  if (!dynamic_cast<TZIDLocalCursor*>(cursor_.get())) return cursor_->BlobValue(field.FieldNo, buffer);
  std::unique_ptr<TZIDBLOBStream> stream = CreateBlobStream(field, TZIDBlobStreamMode::Read);
  // A zero-size stream is checked for null: a null field gives nullopt, and a set but empty one
  // falls through to an empty vector.
  if (stream->Size() == 0 && cursor_->FieldManager().IsFieldNull(buffer, field.FieldNo)) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
  if (stream->Read(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    throw EZIDException(kNativeBlobValue, "Cannot read BLOB field value");
  return bytes;
}

// An empty value is written raw as an empty TZIDBlobValue with no stream; this is how SetData
// nulls a BLOB field. Any other value goes through a Write stream, which starts at size 0, so
// writing 3 bytes over a 10-byte value leaves size 3.
void TZIDDataSet::SetBlob(const TZIDDataSetField& field, const std::vector<uint8_t>& bytes) {
  if (!IsBlobField(field)) Fail("Field '" + field.Name + "' is not a BLOB field");
  RequireBlobWrite();
  if (bytes.empty()) {
    LocalCursorOf(cursor_.get()).WriteBlobRaw(field.FieldNo, active_.data(), TZIDBlobValue{});
    Changed();
    return;
  }
  std::unique_ptr<TZIDBLOBStream> stream = CreateBlobStream(field, TZIDBlobStreamMode::Write);
  if (stream->Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    throw EZIDException(kNativeStreamWrite,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        int64_t{0}, stream->Size(), static_cast<int64_t>(bytes.size()), int64_t{0});
  stream->Close();
}

// Only BLOB and memo storage with a non-null default is filled. The whole step is skipped for
// bare-record cursors, read-only datasets, or no BLOB fields. Insert and Append call it after
// setting state to Insert, so SetBlob's write check passes. Empty default text leaves the field
// untouched.
void TZIDDataSet::ApplyBlobDefaults() {
  if (!hasBlobFields_ || !cursor_ || cursor_->Options().BareRecords || readOnly_) return;
  const TZIDFieldDefs& defs = cursor_->CursorFields();
  for (const TZIDDataSetField& field : fields_) {
    const TZIDFieldDef& def = defs[field.FieldNo];
    const uint8_t type = def.StorageType();
    if ((type != kStBlob && type != kStMemo) || def.DefaultValue().IsNull()) continue;
    // The default expression's value, or the default itself when there is
    // no expression or it fails.
    TZIDVariant value;
    try {
      if (def.DefaultExpression()) value = def.DefaultExpression()->Evaluate();
    } catch (const std::exception&) {
      value = TZIDVariant();
    }
    if (value.IsNull()) value.Assign(def.DefaultValue(), true);
    const std::string text = value.GetText();
    if (!text.empty()) SetBlob(field, std::vector<uint8_t>(text.begin(), text.end()));
  }
}

// The bytes become the string unchanged, with no conversion.
std::optional<std::string> TZIDDataSet::GetMemoText(const TZIDDataSetField& field) {
  const std::optional<std::vector<uint8_t>> bytes = GetBlob(field);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

void TZIDDataSet::SetMemoText(const TZIDDataSetField& field, const std::string& text) {
  SetBlob(field, std::vector<uint8_t>(text.begin(), text.end()));
}

// Each char16_t is built from two bytes, low byte first, so bytes 0x41, 0x00 give 0x0041. A
// trailing odd byte is dropped by the size / 2.
std::optional<std::u16string> TZIDDataSet::GetWideMemoText(const TZIDDataSetField& field) {
  const std::optional<std::vector<uint8_t>> bytes = GetBlob(field);
  if (!bytes) return std::nullopt;
  std::u16string text(bytes->size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
  return text;
}

// The inverse of GetWideMemoText: low byte, then high byte. Empty text gives no bytes, which
// SetBlob stores as an empty value.
void TZIDDataSet::SetWideMemoText(const TZIDDataSetField& field, const std::u16string& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  SetBlob(field, bytes);
}

}  // namespace zid
