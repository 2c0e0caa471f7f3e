// TZIDTemporaryStream: scratch storage that starts in memory and moves to a
// temporary file once it would grow past 1 MB (size + count > 1048576 on a
// write or a size change), unless it was made memory-only. The file is made
// in the given folder (the system's temporary folder when empty) under a
// unique name starting with "ZID", the memory content is copied into it,
// the position is kept, and the stream goes on there. The file's name is
// removed as soon as it is made, so it disappears with the stream on every
// path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compress/file_stream.h"
#include "compress/memory_stream.h"

namespace zid {

class TZIDTemporaryStream : public TZIDStream {
 public:
  static constexpr int64_t kMemoryLimit = 1048576;

  explicit TZIDTemporaryStream(std::string folder = {}, bool memoryOnly = false);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TZIDSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // Whether the content has moved to a file.
  bool InFile() const { return file_ != nullptr; }

 private:
  TZIDStream& Current();
  // Moves to a file when growing to newSize passes the memory limit.
  void MoveToFileFor(int64_t newSize);

  std::string folder_;
  bool memoryOnly_;
  TZIDMemoryStream memory_;
  std::unique_ptr<TZIDFileStream> file_;
};

}  // namespace zid
