// The system directory: entries read and written whole.
#include "disk/system_directory.h"

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

// The page type names the directory's internal file; no entries exist in memory until Create or
// Open.
TZIDSystemDirectory::TZIDSystemDirectory(TZIDPageManager& pages) : file_(pages, kFileSystemDirectoryPage) {}

void TZIDSystemDirectory::Create() {
  // Open always looks for the directory at kSystemDirectoryPageNo, so a new directory that starts
  // on any other page is refused here.
  const PageNo start = file_.Create(kSystemSessionID);
  if (start != kSystemDirectoryPageNo)
    throw EZIDException(kNativeSystemDirectoryCreate,
                        "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.", start,
                        kSystemDirectoryPageNo);
  // A new directory holds no entries, and nothing is stored until Write.
  entries_.clear();
}

void TZIDSystemDirectory::Open() {
  file_.Open(kSystemDirectoryPageNo);
  entries_.clear();
  const std::vector<std::uint8_t> bytes = file_.ReadAll(kSystemSessionID, true);
  // Whole 5-byte entries only: 12 bytes give 2 entries, and the last 2 bytes are ignored.
  const std::size_t count = bytes.size() / kEntrySize;
  entries_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + i * kEntrySize;
    // Byte 0 is the kind; bytes 1 to 4 are the start page, little-endian, as Write stores them.
    entries_.push_back({e[0], LoadLE<std::int32_t>(e + 1)});
  }
}

void TZIDSystemDirectory::Close() {
  file_.Close();
  entries_.clear();
}

void TZIDSystemDirectory::Write() {
  std::vector<std::uint8_t> bytes(entries_.size() * kEntrySize);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    bytes[i * kEntrySize] = entries_[i].kind;
    StoreLE<std::int32_t>(bytes.data() + i * kEntrySize + 1, entries_[i].startPage);
  }
  // The whole list replaces the content from offset 0.
  file_.Write(kSystemSessionID, bytes.data(), std::int32_t(bytes.size()), 0, 0);
}

// Only in memory until Write; a repeated kind is kept, and Find returns the earlier entry.
void TZIDSystemDirectory::AddEntry(std::uint8_t kind, PageNo startPage) { entries_.push_back({kind, startPage}); }

PageNo TZIDSystemDirectory::Find(std::uint8_t kind) const {
  for (const auto& e : entries_)
    if (e.kind == kind) return e.startPage;
  return kNoPage;
}

}  // namespace zid
