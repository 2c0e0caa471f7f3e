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
  TZIDCoalescingWriter(TZIDDatabaseFile& file, int nativeCode, std::size_t maxRun)
      : file_(file), nativeCode_(nativeCode), maxRun_(maxRun) {}

  // Adds count bytes for position; the run held so far is written first
  // when they do not continue it or it is full.
  void Add(std::int64_t position, const std::uint8_t* bytes, std::size_t count);
  // Writes the run held (the error of a failed write is raised, the run
  // dropped either way).
  void Flush();
  // Drops the run held without writing it, and its buffer.
  void Clear() noexcept { std::vector<std::uint8_t>().swap(run_); }
  // The held bytes for [position, position + count), or null when the run
  // does not hold all of them.
  const std::uint8_t* Find(std::int64_t position, std::size_t count) const;

 private:
  TZIDDatabaseFile& file_;
  int nativeCode_;
  std::size_t maxRun_;
  std::vector<std::uint8_t> run_;
  std::int64_t start_ = 0;
};

}  // namespace zid
