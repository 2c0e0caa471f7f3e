// TZIDTemporaryPageManager: memory pages (memory_page_manager.h) with a
// memory budget, past which committed pages go to a temporary file in the
// system's temporary folder instead of growing the process without bound.
// It keeps a table's temporary indexes and the engine's scratch structures
// that may outgrow memory.
//
// The file is made at the first page that does not fit the budget, and its
// name is removed from the folder as soon as it is made: the file belongs
// to the open descriptor alone, so it goes when the manager is destroyed
// and, when the process dies (a kill included), with the process - no file
// is ever left behind for a later start to clean. A page keeps the place it
// was given (memory or file) until its number is freed; file places of
// freed pages are reused. With memory only (the connection's
// DisableTempFiles) every page stays in memory whatever the budget.
//
// The file never holds a page in plain text (the pages of an encrypted
// database's tables among them): each write is enciphered with a stream
// cipher under a key drawn for this manager, with a nonce of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/memory_page_manager.h"

namespace zid {

class TZIDFileStream;
class TZIDStreamCipher;

struct TZIDTemporaryStorageOptions {
  // Bytes of committed pages kept in memory before pages go to the file.
  std::int64_t memoryBudget = 16 << 20;
  // Never a file: everything stays in memory.
  bool memoryOnly = false;
  // Where the file is made; the system's temporary folder when empty.
  std::string folder;
};

class TZIDTemporaryPageManager : public TZIDMemoryPageManager {
 public:
  TZIDTemporaryPageManager(std::uint16_t pageSize, TZIDTemporaryStorageOptions options);
  ~TZIDTemporaryPageManager() override;

  void FreePageNo(PageNo pageNo) override;
  bool ReadPage(TZIDPage& page) override;
  void WritePage(TZIDPage& page) override;

  const TZIDTemporaryStorageOptions& Options() const { return options_; }
  // Whether some page went to the file, and how many pages it holds now.
  bool HasFile() const { return file_ != nullptr; }
  std::int64_t FilePages() const { return filePages_; }

 private:
  // The file place of a page, or -1.
  std::int64_t FileSlot(PageNo pageNo) const;
  std::int64_t TakeFileSlot(PageNo pageNo);

  TZIDTemporaryStorageOptions options_;
  std::unique_ptr<TZIDFileStream> file_;
  std::vector<std::int64_t> fileSlots_;  // index = page number; -1 in memory
  std::vector<std::int64_t> freeSlots_;
  std::int64_t slotCount_ = 0;
  std::int64_t filePages_ = 0;
  std::unique_ptr<TZIDStreamCipher> cipher_;  // made with the file
  std::vector<std::uint64_t> slotNonces_;     // index = file place: the nonce of its last write
  std::uint64_t writes_ = 0;
  std::vector<std::uint8_t> sealed_;  // a page enciphered on its way to the file
};

}  // namespace zid
