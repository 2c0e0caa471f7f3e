// Contiguous writes gathered into runs.
#include "disk/coalescing_writer.h"

#include "disk/database_file.h"

namespace zid {

void TZIDCoalescingWriter::Add(std::int64_t position, const std::uint8_t* bytes, std::size_t count) {
  if (!run_.empty() &&
      (position != start_ + static_cast<std::int64_t>(run_.size()) || run_.size() + count > maxRun_))
    Flush();
  if (run_.empty()) {
    run_.reserve(maxRun_);
    start_ = position;
  }
  run_.insert(run_.end(), bytes, bytes + count);
}

void TZIDCoalescingWriter::Flush() {
  if (run_.empty()) return;
  struct Drop {
    std::vector<std::uint8_t>& run;
    ~Drop() { run.clear(); }
  } drop{run_};
  file_.WriteAt(run_.data(), nativeCode_, start_, run_.size());
}

const std::uint8_t* TZIDCoalescingWriter::Find(std::int64_t position, std::size_t count) const {
  if (run_.empty() || position < start_ ||
      position + static_cast<std::int64_t>(count) > start_ + static_cast<std::int64_t>(run_.size()))
    return nullptr;
  return run_.data() + (position - start_);
}

}  // namespace zid
