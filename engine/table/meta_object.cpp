// Metadata object base and the owning list base.
#include "table/meta_object.h"

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/collation.h"
#include "table/meta_stream.h"

namespace zid {

void TZIDMetaObjectDef::Assign(const TZIDMetaObjectDef& source) {
  Name = source.Name;
  ObjectID = source.ObjectID;
}

void TZIDMetaObjectDef::LoadFromStream(TZIDMetaStream& stream) {
  // The length is a single byte, and ReadChars checks it against the bytes left before reading the
  // name.
  const uint8_t length = stream.ReadU8(kRdObjNameLen);
  Name = stream.ReadChars(length, kRdObjName);
  ObjectID = stream.ReadI32(kRdObjID);
}

void TZIDMetaObjectDef::SaveToStream(TZIDMetaStream& stream) const {
  // Names are cut to 255 characters so the length fits its byte; a 300-character name is saved,
  // and so loads back, as its first 255.
  const std::string_view name = std::string_view(Name).substr(0, kMaxMetaNameLength);
  stream.WriteU8(static_cast<uint8_t>(name.size()), kWrObjNameLen);
  stream.WriteChars(name, kWrObjName);
  stream.WriteI32(ObjectID, kWrObjID);
}

void TZIDMetaObjectDefs::Add(std::unique_ptr<TZIDMetaObjectDef> item) { items_.push_back(std::move(item)); }

TZIDMetaObjectDef& TZIDMetaObjectDefs::InternalAddCreated() {
  // Lists holding a concrete definition class override this; LoadFromStream and Assign create
  // items only through it.
  throw EZIDException(kNativeMethodNotOverridden, "The method '%s' not overrided in class '%s'", "InternalAddCreated",
                      ClassName());
}

void TZIDMetaObjectDefs::LoadFromStream(TZIDMetaStream& stream) {
  Clear();
  const int32_t count = stream.ReadI32(kRdListCount);
  // Every item takes at least one byte: a larger count is damage.
  stream.RequireAvailable(count, kRdListCount);
  // Each item is created by the subclass and then reads its own members, so the stream order
  // becomes the list order.
  for (int32_t i = 0; i < count; ++i) InternalAddCreated().LoadFromStream(stream);
}

void TZIDMetaObjectDefs::SaveToStream(TZIDMetaStream& stream) const {
  stream.WriteI32(Count(), kWrListCount);
  for (const auto& item : items_) item->SaveToStream(stream);
}

void TZIDMetaObjectDefs::Assign(const TZIDMetaObjectDefs& source) {
  // Copying onto itself would clear the source before reading it.
  if (this == &source) return;
  Clear();
  for (const auto& item : source.items_) {
    // The duplicate test runs against the items copied so far, letter case ignored; when it
    // throws, those items stay in the list.
    if (IndexOfName(item->Name) >= 0)
      throw EZIDException(kNativeDuplicateFieldName, "Duplicate field name %s", item->Name);
    InternalAddCreated().Assign(*item);
  }
}

void TZIDMetaObjectDefs::CheckIndex(int index, int limit) const {
  if (index < 0 || index >= limit)
    throw EZIDException(kNativeListIndexOutOfBounds, "List index out of bounds (%d)", index);
}

void TZIDMetaObjectDefs::Delete(int index) {
  CheckIndex(index, Count());
  items_.erase(items_.begin() + index);
}

void TZIDMetaObjectDefs::Insert(int index, std::unique_ptr<TZIDMetaObjectDef> item) {
  // The limit is Count() + 1, so index == Count() appends.
  CheckIndex(index, Count() + 1);
  items_.insert(items_.begin() + index, std::move(item));
}

void TZIDMetaObjectDefs::Move(int from, int to) {
  CheckIndex(from, Count());
  CheckIndex(to, Count());
  // Both indexes refer to the list before the move: on [a, b, c], Move(0, 2) erases a to get [b,
  // c], then inserts at 2, giving [b, c, a].
  auto item = std::move(items_[static_cast<size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
}

int TZIDMetaObjectDefs::IndexOfName(std::string_view name) const {
  // Linear search answering the first match, -1 when none.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (SameNameIgnoringCase(items_[i]->Name, name)) return static_cast<int>(i);
  }
  return -1;
}

TZIDMetaObjectDef* TZIDMetaObjectDefs::FindByName(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

int TZIDMetaObjectDefs::IndexOfObjectID(int32_t objectID) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Items not yet numbered all carry -1, so looking up -1 answers the first of them.
    if (items_[i]->ObjectID == objectID) return static_cast<int>(i);
  }
  return -1;
}

TZIDMetaObjectDef* TZIDMetaObjectDefs::FindByObjectID(int32_t objectID) const {
  const int i = IndexOfObjectID(objectID);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

}  // namespace zid
