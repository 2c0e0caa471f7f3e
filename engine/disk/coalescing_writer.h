// TZIDCoalescingWriter: bytes on their way to a file at given positions,
// gathered while each piece starts where the one before it ends and written
// as one run (one write call instead of one per page), up to a size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zid {

class TZIDDatabaseFile;

class TZIDCoalescingWriter {
 public:
  // writeBackEvery: once that many bytes were written since the last time
  // (0: never), the span they lie in is handed to the system's write-back
  // (TZIDDatabaseFile::StartWriteBack), for bytes a flush of the file will
  // follow later, not at once: one hint per span, as each costs a system
  // call that starts the writing itself.
  TZIDCoalescingWriter(TZIDDatabaseFile& file, int nativeCode, std::size_t maxRun, std::size_t writeBackEvery = 0)
      : file_(file), nativeCode_(nativeCode), maxRun_(maxRun), writeBackEvery_(writeBackEvery) {}

  // Adds count bytes for position; the run held so far is written first
  // when they do not continue it or it is full.
  void Add(std::int64_t position, const std::uint8_t* bytes, std::size_t count);
  // Writes the run held (the error of a failed write is raised, the run
  // dropped either way).
  void Flush();
  // Hands the span written since the last hint to the write-back now,
  // whatever its size (after the last run of a batch).
  void StartWriteBack() noexcept;
  // Drops the run held without writing it, and its buffer.
  void Clear() noexcept;
  // The held bytes for [position, position + count), or null when the run
  // does not hold all of them.
  const std::uint8_t* Find(std::int64_t position, std::size_t count) const;

 private:
  TZIDDatabaseFile& file_;
  int nativeCode_;
  std::size_t maxRun_;
  std::size_t writeBackEvery_;
  std::vector<std::uint8_t> run_;
  std::int64_t start_ = 0;
  // Written since the last hint: bytes, and the span they lie in.
  std::size_t unhinted_ = 0;
  std::int64_t spanStart_ = 0, spanEnd_ = 0;
};

}  // namespace zid
