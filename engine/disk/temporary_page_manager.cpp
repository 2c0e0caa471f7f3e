// Temporary pages: memory up to the budget, then the temporary file.
#include "disk/temporary_page_manager.h"

#include "common/exception.h"
#include "common/native_codes.h"
#include "compress/file_stream.h"
#include "crypto/stream_cipher.h"
#include "disk/page.h"

namespace zid {

// The options are moved in and kept; neither the cipher nor the file exists until the first page
// is sent to the file.
TZIDTemporaryPageManager::TZIDTemporaryPageManager(std::uint16_t pageSize, TZIDTemporaryStorageOptions options)
    : TZIDMemoryPageManager(pageSize), options_(std::move(options)) {}

// The file goes with its descriptor (its name is already gone).
TZIDTemporaryPageManager::~TZIDTemporaryPageManager() = default;

// A page never sent to the file lies past the end of fileSlots_ or holds -1 there, so both cases
// give -1, as does a negative number.
std::int64_t TZIDTemporaryPageManager::FileSlot(PageNo pageNo) const {
  if (pageNo < 0 || static_cast<std::size_t>(pageNo) >= fileSlots_.size()) return -1;
  return fileSlots_[static_cast<std::size_t>(pageNo)];
}

// The cipher is keyed before the file is created, so a keying failure throws with no file made. A
// freed slot is reused before a new one is added past slotCount_; a slot's byte offset is slot
// times the page size, so slot 3 of 4096-byte pages starts at 12288.
std::int64_t TZIDTemporaryPageManager::TakeFileSlot(PageNo pageNo) {
  if (!file_) {
    cipher_ = TZIDStreamCipher::WithRandomKey();
    if (!cipher_) throw EZIDException(kNativeTemporaryPageWrite, "Cannot key the temporary pages' cipher");
    file_ = TZIDFileStream::CreateTemporary(options_.folder, "ZIDPages");
  }
  std::int64_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = slotCount_++;
  }
  // Entries added for lower page numbers are -1, which marks those pages as not in the file.
  if (fileSlots_.size() <= static_cast<std::size_t>(pageNo))
    fileSlots_.resize(static_cast<std::size_t>(pageNo) + 1, -1);
  fileSlots_[static_cast<std::size_t>(pageNo)] = slot;
  ++filePages_;
  return slot;
}

// Only an assigned page gives its slot back to freeSlots_. The memory manager frees the number
// whether or not the page was in the file.
void TZIDTemporaryPageManager::FreePageNo(PageNo pageNo) {
  const std::int64_t slot = FileSlot(pageNo);
  if (slot >= 0 && IsAssigned(pageNo)) {
    fileSlots_[static_cast<std::size_t>(pageNo)] = -1;
    freeSlots_.push_back(slot);
    --filePages_;
  }
  TZIDMemoryPageManager::FreePageNo(pageNo);
}

bool TZIDTemporaryPageManager::ReadPage(TZIDPage& page) {
  const PageNo pageNo = page.GetPageNo();
  // An unassigned number, or a page kept in memory, is read by the memory manager.
  const std::int64_t slot = IsAssigned(pageNo) ? FileSlot(pageNo) : -1;
  if (slot < 0) return TZIDMemoryPageManager::ReadPage(page);
  page.AllocateBufferToFill();
  const std::int64_t size = PageSize();
  // A short seek or read leaves a fresh page and reports false instead of throwing.
  if (file_->Seek(slot * size, TZIDSeekOrigin::soBeginning) != slot * size ||
      file_->Read(page.Buffer(), size) != size) {
    page.FillFresh();
    return false;
  }
  // The page is deciphered with the nonce recorded at the slot's last write.
  cipher_->Apply(slotNonces_[static_cast<std::size_t>(slot)], 0, page.Buffer(), static_cast<std::size_t>(size));
  return true;
}

void TZIDTemporaryPageManager::WritePage(TZIDPage& page) {
  const PageNo pageNo = page.GetPageNo();
  if (!IsAssigned(pageNo)) throw EZIDException(kNativeInvalidPageNo, "Invalid PageNo = %d", pageNo);
  std::int64_t slot = FileSlot(pageNo);
  if (slot < 0) {
    // A page in memory stays there; a new one goes there while the budget
    // allows.
    if (options_.memoryOnly || StoredPage(pageNo) || StoredBytes() + PageSize() <= options_.memoryBudget) {
      TZIDMemoryPageManager::WritePage(page);
      return;
    }
    // Once a page has a slot it stays in the file until its number is freed, because FileSlot is
    // checked before the memory test.
    slot = TakeFileSlot(pageNo);
  }
  const std::int64_t size = PageSize();
  if (slotNonces_.size() <= static_cast<std::size_t>(slot)) slotNonces_.resize(static_cast<std::size_t>(slot) + 1, 0);
  // A new nonce for every write: a place written again never reuses a
  // keystream.
  const std::uint64_t nonce = ++writes_;
  // The copy in sealed_ is enciphered, so the caller's page buffer stays plain.
  sealed_.assign(page.Buffer(), page.Buffer() + size);
  cipher_->Apply(nonce, 0, sealed_.data(), sealed_.size());
  if (file_->Seek(slot * size, TZIDSeekOrigin::soBeginning) != slot * size ||
      file_->Write(sealed_.data(), size) != size)
    throw EZIDException(kNativeTemporaryPageWrite, "Cannot write temporary page. PageNo = %d, FileName = %s", pageNo,
                        file_->FileName());
  // The nonce is recorded only after the write succeeds, so a failed write leaves the slot's
  // earlier nonce in place.
  slotNonces_[static_cast<std::size_t>(slot)] = nonce;
}

}  // namespace zid
