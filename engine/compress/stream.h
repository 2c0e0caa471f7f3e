// TZIDStream: the base of the engine's streams (memory, file, temporary and
// compressed BLOB streams). A stream reads and writes at a 64-bit position,
// seeks from the beginning, the current position or the end, and has a
// size. On top of that the base adds a lock that serializes the users of
// one stream, a copy block size (102400 by default), a progress event that
// hears 0 at the start of a copy, the percentage done after each block and
// 100 at its end, and the two copies: save-into (this whole stream into
// another) and load-from (a range of another stream becomes this stream's
// content).
//
// Read and Write answer the number of bytes moved and never raise for a
// short transfer; the copies turn a short block into 10146 / 10147.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace zid {

enum TZIDSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TZIDStream {
 public:
  static constexpr int32_t kDefaultCopyBlockSize = 102400;

  TZIDStream() = default;
  virtual ~TZIDStream() = default;
  TZIDStream(const TZIDStream&) = delete;
  TZIDStream& operator=(const TZIDStream&) = delete;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position; a position before 0 is refused (the position stays
  // and the answer is -1).
  virtual int64_t Seek(int64_t offset, TZIDSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;

  // The lock of this stream (recursive).
  virtual void Lock() { lock_.lock(); }
  virtual void Unlock() { lock_.unlock(); }

  int64_t Position() { return Seek(0, soCurrent); }
  // True when the stream landed exactly there.
  bool SetPosition(int64_t position) { return Seek(position, soBeginning) == position; }

  int32_t CopyBlockSize() const { return copyBlockSize_; }
  void SetCopyBlockSize(int32_t size) { copyBlockSize_ = size; }
  std::function<void(int percent)> OnProgress;

  // Writes this whole stream into target at target's position, block by
  // block; both positions are as they were afterwards. 10418 with a block
  // size of 0; a short block raises 10146 (read) or 10147 (write).
  void SaveToStream(TZIDStream& target);
  // Replaces this stream's content by count bytes of source from position
  // (count < 0: to the end of source); afterwards this stream stands at 0
  // and source where it was. 10419 with a block size of 0; short blocks as
  // above.
  void LoadFromStream(TZIDStream& source, int64_t position, int64_t count);

 private:
  // Copies count bytes from source's position to target's, block by block.
  void CopyBlocks(TZIDStream& source, TZIDStream& target, int64_t count);

  std::recursive_mutex lock_;
  int32_t copyBlockSize_ = kDefaultCopyBlockSize;
};

// Holds a stream's lock for a scope.
class TZIDStreamLock {
 public:
  explicit TZIDStreamLock(TZIDStream& stream) : stream_(stream) { stream_.Lock(); }
  ~TZIDStreamLock() { stream_.Unlock(); }
  TZIDStreamLock(const TZIDStreamLock&) = delete;
  TZIDStreamLock& operator=(const TZIDStreamLock&) = delete;

 private:
  TZIDStream& stream_;
};

}  // namespace zid
