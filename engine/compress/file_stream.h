// TZIDFileStream: a stream over a file of the file system. Create always
// makes a new file (replacing one of that name), opened read-write and kept
// to this process; with the temporary option the name is removed at once,
// so the file disappears when the stream closes on every path, a crash
// included. CreateTemporary makes such a file under a unique name in a
// folder. Open opens an existing file in a mode (read, write or
// read-write). Reads and writes that fail count 0 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compress/stream.h"

namespace zid {

class TZIDFileStream : public TZIDStream {
 public:
  enum Mode : int { fmOpenRead = 0, fmOpenWrite = 1, fmOpenReadWrite = 2 };

  // 10104 "Cannot create file. FileName = %s".
  static std::unique_ptr<TZIDFileStream> Create(const std::string& fileName, bool temporary);
  // A temporary file named prefix + unique letters in folder (the system's
  // temporary folder when empty); 10104 when it cannot be made.
  static std::unique_ptr<TZIDFileStream> CreateTemporary(const std::string& folder, const std::string& prefix);
  // 10105 "Cannot open file. FileName = %s, Mode = %d".
  static std::unique_ptr<TZIDFileStream> Open(const std::string& fileName, int mode);
  ~TZIDFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TZIDSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  const std::string& FileName() const { return fileName_; }
  bool Temporary() const { return temporary_; }

 private:
  TZIDFileStream(int fd, std::string fileName, bool temporary)
      : fd_(fd), fileName_(std::move(fileName)), temporary_(temporary) {}

  int fd_;
  std::string fileName_;
  bool temporary_;
};

}  // namespace zid
