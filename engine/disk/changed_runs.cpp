// Finding the runs of bytes where a page differs from an earlier copy of
// it (see changed_runs.h).
#include "disk/changed_runs.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zid {
namespace {

// Unchanged bytes between two changed ones that cost less than a run's head
// and stay inside the run.
constexpr std::size_t kRunGap = 8;

// The runs of bytes where one page differs from another, built as the
// changes are found from the start of the page: changed bytes within
// kRunGap of the open run's end join it (with the equal bytes between),
// others open a new run.
class TRunBuilder {
 public:
  explicit TRunBuilder(std::vector<TZIDChangedRun>& runs) : runs_(runs) {}
  // Bytes [from, to) differ, from their first changed byte to their last.
  void Changed(std::size_t from, std::size_t to) {
    if (open_ && from <= runEnd_ + kRunGap) {
      runEnd_ = to;
      return;
    }
    if (open_) Close();
    runStart_ = from;
    runEnd_ = to;
    open_ = true;
  }
  // The bytes of the encoding so far; runs only grow or close, so this is
  // a floor.
  std::size_t Length() const { return length_ + (open_ ? kChangedRunHeaderSize + (runEnd_ - runStart_) : 0); }
  std::size_t Finish() {
    if (open_) Close();
    open_ = false;
    return length_;
  }

 private:
  void Close() {
    runs_.push_back({static_cast<std::uint16_t>(runStart_), static_cast<std::uint16_t>(runEnd_ - runStart_)});
    length_ += kChangedRunHeaderSize + (runEnd_ - runStart_);
  }

  std::vector<TZIDChangedRun>& runs_;
  std::size_t length_ = 0, runStart_ = 0, runEnd_ = 0;
  bool open_ = false;
};

// The changes are looked for kChunk bytes at a time: a chunk that differs
// joins the runs from its first to its last changed byte (bit k of its
// mask for byte k). Equal bytes inside a chunk, or a stretch that matches
// by chance inside a shifted one (an index leaf whose entries moved), stay
// in the run: a few bytes more in the log, against the cost of splitting
// runs byte by byte.
constexpr std::size_t kChunk = 64;

std::uint64_t ChunkMask(const std::uint8_t* before, const std::uint8_t* page) {
  std::uint64_t any = 0;
  for (std::size_t w = 0; w < kChunk; w += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, before + w, 8);
    std::memcpy(&b, page + w, 8);
    any |= a ^ b;
  }
  if (any == 0) return 0;
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < kChunk; ++k) mask |= std::uint64_t{before[k] != page[k]} << k;
  return mask;
}

// Adds the chunk at offset at with its mask; false once the encoding is
// sure to pass limit.
inline bool AddChunk(TRunBuilder& builder, std::size_t at, std::uint64_t mask, std::size_t limit) {
  if (mask == 0) return true;
  builder.Changed(at + static_cast<std::size_t>(std::countr_zero(mask)),
                  at + kChunk - static_cast<std::size_t>(std::countl_zero(mask)));
  return builder.Length() <= limit;
}

// The bytes after the last whole chunk, one at a time.
std::size_t FinishRuns(TRunBuilder& builder, const std::uint8_t* before, const std::uint8_t* page, std::size_t i,
                       std::size_t size) {
  for (; i < size; ++i)
    if (before[i] != page[i]) builder.Changed(i, i + 1);
  return builder.Finish();
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i EqualBytes(const std::uint8_t* a, const std::uint8_t* b) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

__attribute__((target("avx2"))) inline std::uint64_t DifferMask(__m256i low, __m256i high) {
  return ~(std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
}

// The same with 32-byte compares, two chunks tested at once (most of a
// page is unchanged).
__attribute__((target("avx2"))) std::size_t ChangedRunsAvx2(const std::uint8_t* before, const std::uint8_t* page,
                                                            std::size_t size, std::vector<TZIDChangedRun>& runs,
                                                            std::size_t limit) {
  TRunBuilder builder(runs);
  std::size_t i = 0;
  for (; i + 2 * kChunk <= size; i += 2 * kChunk) {
    const __m256i e0 = EqualBytes(before + i, page + i), e1 = EqualBytes(before + i + 32, page + i + 32);
    const __m256i e2 = EqualBytes(before + i + 64, page + i + 64);
    const __m256i e3 = EqualBytes(before + i + 96, page + i + 96);
    const __m256i all = _mm256_and_si256(_mm256_and_si256(e0, e1), _mm256_and_si256(e2, e3));
    if (static_cast<std::uint32_t>(_mm256_movemask_epi8(all)) == 0xFFFFFFFFu) continue;
    if (!AddChunk(builder, i, DifferMask(e0, e1), limit) || !AddChunk(builder, i + kChunk, DifferMask(e2, e3), limit))
      return limit + 1;
  }
  if (i + kChunk <= size) {
    if (!AddChunk(builder, i, DifferMask(EqualBytes(before + i, page + i), EqualBytes(before + i + 32, page + i + 32)),
                  limit))
      return limit + 1;
    i += kChunk;
  }
  return FinishRuns(builder, before, page, i, size);
}
#endif

}  // namespace

std::size_t ZIDChangedRuns(const std::uint8_t* before, const std::uint8_t* page, std::size_t size,
                           std::vector<TZIDChangedRun>& runs, std::size_t limit) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return ChangedRunsAvx2(before, page, size, runs, limit);
#endif
  return ZIDChangedRunsPortable(before, page, size, runs, limit);
}

std::size_t ZIDChangedRunsPortable(const std::uint8_t* before, const std::uint8_t* page, std::size_t size,
                                   std::vector<TZIDChangedRun>& runs, std::size_t limit) {
  TRunBuilder builder(runs);
  std::size_t i = 0;
  for (; i + kChunk <= size; i += kChunk)
    if (!AddChunk(builder, i, ChunkMask(before + i, page + i), limit)) return limit + 1;
  return FinishRuns(builder, before, page, i, size);
}

}  // namespace zid
