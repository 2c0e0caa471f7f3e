// The stream base: the two copies and their progress reports.
#include "compress/stream.h"

#include <algorithm>
#include <vector>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

namespace {

// Puts a stream back where it stood on every exit path.
class PositionKeeper {
 public:
  explicit PositionKeeper(TZIDStream& stream) : stream_(stream), position_(stream.Position()) {}
  // Restores the position even when CopyBlocks throws; the result of Seek is not checked.
  ~PositionKeeper() { stream_.Seek(position_, soBeginning); }

 private:
  TZIDStream& stream_;
  int64_t position_;
};

}  // namespace

void TZIDStream::CopyBlocks(TZIDStream& source, TZIDStream& target, int64_t count) {
  if (OnProgress) OnProgress(0);
  const int64_t block = copyBlockSize_;
  // The buffer is never larger than the copy: block 102400 and count 500 give 500 bytes, and a
  // count of 0 still gets one byte while the loop below never runs.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(block, std::max<int64_t>(count, 1))));
  int64_t done = 0;
  while (done < count) {
    const int64_t piece = std::min<int64_t>(block, count - done);
    // Taken before Read so that the message shows where the failed block began.
    const int64_t at = source.Position();
    const int64_t read = source.Read(buffer.data(), piece);
    if (read != piece)
      throw EZIDException(kNativeStreamRead,
                          "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                          at, source.Size(), piece, read);
    const int64_t writeAt = target.Position();
    const int64_t written = target.Write(buffer.data(), piece);
    if (written != piece)
      throw EZIDException(kNativeStreamWrite,
                          "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                          writeAt, target.Size(), piece, written);
    done += piece;
    // Only partial steps are reported here, so 100 comes once, from below; count 250000 with block
    // 102400 reports 40, 81, then 100.
    if (OnProgress && done < count) OnProgress(static_cast<int>(done * 100 / count));
  }
  if (OnProgress) OnProgress(100);
}

void TZIDStream::SaveToStream(TZIDStream& target) {
  if (copyBlockSize_ <= 0) throw EZIDException(kNativeStreamZeroBlockSize, "Stream block size = 0 is not allowed");
  // Only this stream is locked; target is not.
  TZIDStreamLock lock(*this);
  PositionKeeper mine(*this);
  // Destroyed before lock, so both positions are back while the lock is still held.
  PositionKeeper theirs(target);
  Seek(0, soBeginning);
  CopyBlocks(*this, target, Size());
}

void TZIDStream::LoadFromStream(TZIDStream& source, int64_t position, int64_t count) {
  if (copyBlockSize_ <= 0) throw EZIDException(kNativeStreamLoadZeroBlockSize, "Stream block size = 0 is not allowed");
  TZIDStreamLock lock(*this);
  {
    PositionKeeper theirs(source);
    // A position past the source's end gives 0 bytes, not a negative count.
    const int64_t available = std::max<int64_t>(source.Size() - position, 0);
    if (count < 0) count = available;
    // Emptied before the source is sought, so a failed seek leaves this stream empty.
    SetSize(0);
    Seek(0, soBeginning);
    if (source.Seek(position, soBeginning) != position)
      throw EZIDException(kNativeStreamRead,
                          "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                          position, source.Size(), count, int64_t{0});
    CopyBlocks(source, *this, count);
  }
  Seek(0, soBeginning);
}

}  // namespace zid
