// Contiguous writes gathered into runs.
#include "disk/coalescing_writer.h"

#include <algorithm>

#include "disk/database_file.h"

namespace zid {

void TZIDCoalescingWriter::Add(std::int64_t position, const std::uint8_t* bytes, std::size_t count) {
  // A piece that does not start where the run ends, or would push it past maxRun_, sends the held
  // run out first.
  if (!run_.empty() && (position != start_ + static_cast<std::int64_t>(run_.size()) || run_.size() + count > maxRun_))
    Flush();
  if (run_.empty()) {
    // Reserving maxRun_ keeps appends from reallocating; a single piece larger than maxRun_ still
    // goes into the empty run whole.
    run_.reserve(maxRun_);
    start_ = position;
  }
  run_.insert(run_.end(), bytes, bytes + count);
}

void TZIDCoalescingWriter::Flush() {
  if (run_.empty()) return;
  // Clears the run even when WriteAt throws, so the failed bytes are never written again.
  struct Drop {
    std::vector<std::uint8_t>& run;
    ~Drop() { run.clear(); }
  } drop{run_};
  file_.WriteAt(run_.data(), nativeCode_, start_, run_.size());
  if (writeBackEvery_ == 0) return;
  const std::int64_t end = start_ + static_cast<std::int64_t>(run_.size());
  // With bytes still unhinted, the span widens to cover them: runs [0,4096) then [8192,12288) give
  // span [0,12288).
  spanStart_ = unhinted_ ? std::min(spanStart_, start_) : start_;
  spanEnd_ = unhinted_ ? std::max(spanEnd_, end) : end;
  unhinted_ += run_.size();
  if (unhinted_ >= writeBackEvery_) StartWriteBack();
}

void TZIDCoalescingWriter::StartWriteBack() noexcept {
  if (unhinted_ == 0) return;
  file_.StartWriteBack(spanStart_, spanEnd_ - spanStart_);
  unhinted_ = 0;
}

void TZIDCoalescingWriter::Clear() noexcept {
  // Swapping with an empty vector frees the buffer; zeroing unhinted_ makes the next Flush start a
  // fresh span.
  std::vector<std::uint8_t>().swap(run_);
  unhinted_ = 0;
}

const std::uint8_t* TZIDCoalescingWriter::Find(std::int64_t position, std::size_t count) const {
  // Only a range lying wholly inside the run is found.
  if (run_.empty() || position < start_ ||
      position + static_cast<std::int64_t>(count) > start_ + static_cast<std::int64_t>(run_.size()))
    return nullptr;
  return run_.data() + (position - start_);
}

}  // namespace zid
