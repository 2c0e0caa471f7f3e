// The table list: 272-byte records in memory and in the file.
#include "disk/table_list_file.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/name_compare.h"

namespace zid {
namespace {

// Offsets within the 272-byte record: a length byte and up to 255 name bytes fill 0 to 255, then
// four little-endian 32-bit values end at 272. Metadata comes before counters and locks, which is
// not the order of Add's parameters.
constexpr int kNameField = 0;
constexpr int kIDField = 256;
constexpr int kMetadataField = 260;
constexpr int kCountersField = 264;
constexpr int kLocksField = 268;

// Names are stored, compared and written cut to 255 characters, so two names that share their
// first 255 characters are the same table.
std::string CutName(std::string_view name) { return std::string(name.substr(0, TZIDTableListFile::kMaxNameLength)); }

// The message shared by Find, Delete and Rename when a name is missing.
const char kNotExists[] = "Table '%s' not exists.";

}  // namespace

TZIDTableListFile::TZIDTableListFile(TZIDPageManager& pages) : file_(pages, kTableListPage) {}

PageNo TZIDTableListFile::Create() {
  // The caller must keep the returned start page, because Open needs it to find the list again.
  entries_.clear();
  return file_.Create(kSystemSessionID);
}

void TZIDTableListFile::Open(PageNo start) {
  if (file_.IsOpen()) throw EZIDException(kNativeTableListOpen, "Table list file already opened.");
  // Open reads nothing; Load must follow before the entries reflect the file.
  file_.Open(start);
}

void TZIDTableListFile::Close() {
  file_.Close();
  entries_.clear();
}

void TZIDTableListFile::Load() {
  const std::vector<std::uint8_t> bytes = file_.ReadAll(kSystemSessionID, true);
  // A trailing partial record is ignored.
  const std::size_t count = bytes.size() / kRecordSize;
  std::vector<TZIDTableListEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* r = bytes.data() + i * kRecordSize;
    TZIDTableListEntry e;
    // The length byte is at most 255, so the name never reads past its field.
    e.name.assign(reinterpret_cast<const char*>(r + kNameField + 1), r[kNameField]);
    e.tableID = LoadLE<std::int32_t>(r + kIDField);
    e.metadataStart = LoadLE<std::int32_t>(r + kMetadataField);
    e.countersStart = LoadLE<std::int32_t>(r + kCountersField);
    e.locksStart = LoadLE<std::int32_t>(r + kLocksField);
    entries.push_back(std::move(e));
  }
  // The records are parsed into a local vector first, so a read that raises leaves the previous
  // entries in place.
  entries_ = std::move(entries);
}

void TZIDTableListFile::Save() {
  // The buffer is zero-filled, so name bytes past the length are stored as zeros.
  std::vector<std::uint8_t> bytes(entries_.size() * kRecordSize, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::uint8_t* r = bytes.data() + i * kRecordSize;
    const auto& e = entries_[i];
    // Names are already cut by Add and Rename; this limit keeps the length within one byte in any
    // case.
    const std::size_t length = std::min(e.name.size(), kMaxNameLength);
    r[kNameField] = static_cast<std::uint8_t>(length);
    std::memcpy(r + kNameField + 1, e.name.data(), length);
    StoreLE<std::int32_t>(r + kIDField, e.tableID);
    StoreLE<std::int32_t>(r + kMetadataField, e.metadataStart);
    StoreLE<std::int32_t>(r + kCountersField, e.countersStart);
    StoreLE<std::int32_t>(r + kLocksField, e.locksStart);
  }
  file_.Write(kSystemSessionID, bytes.data(), std::int32_t(bytes.size()), 0, 0);
}

std::vector<TZIDTableListEntry>::const_iterator TZIDTableListFile::FindEntry(std::string_view name) const {
  // The wanted name is cut the same way as the stored names, so a lookup by an over-long name
  // still finds its entry.
  const std::string wanted = CutName(name);
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const TZIDTableListEntry& e) { return SameNameIgnoringCase(e.name, wanted); });
}

bool TZIDTableListFile::Exists(std::string_view name) const { return FindEntry(name) != entries_.end(); }

void TZIDTableListFile::Add(std::string_view name, ObjectID tableID, PageNo locksStart, PageNo countersStart,
                            PageNo metadataStart) {
  if (Exists(name)) throw EZIDException(kNativeTableExists, "Cannot create table. Table '%s' already exists", name);
  // Brace order follows TZIDTableListEntry (name, id, metadata, counters, locks), not the
  // parameter order.
  entries_.push_back({CutName(name), tableID, metadataStart, countersStart, locksStart});
}

TZIDTableListEntry TZIDTableListFile::Find(std::string_view name) const {
  auto it = FindEntry(name);
  if (it == entries_.end()) throw EZIDException(kNativeTableListFind, kNotExists, name);
  return *it;
}

void TZIDTableListFile::Delete(std::string_view name) {
  auto it = FindEntry(name);
  if (it == entries_.end()) throw EZIDException(kNativeTableListDelete, kNotExists, name);
  entries_.erase(it);
}

void TZIDTableListFile::Rename(std::string_view oldName, std::string_view newName) {
  auto it = FindEntry(oldName);
  if (it == entries_.end()) throw EZIDException(kNativeTableListRename, kNotExists, oldName);
  // The const iterator is turned into an index to reach a mutable element.
  entries_[std::size_t(it - entries_.begin())].name = CutName(newName);
}

std::vector<std::string> TZIDTableListFile::ListNames() {
  // Entries added, deleted or renamed in memory but not saved are lost here, because the list is
  // reloaded first.
  Load();
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.name);
  return names;
}

}  // namespace zid
