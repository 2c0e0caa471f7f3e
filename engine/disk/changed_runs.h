// The runs of bytes where a page differs from an earlier copy of it: what
// the redo log writes as a change entry instead of the whole page. Owns the
// search only (one pass over the page, with the processor's vector
// instructions where it has them); the log's encoding of the runs is
// redo_log.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zid {

// count bytes at offset changed.
struct TZIDChangedRun {
  std::uint16_t offset, count;
};

// The bytes a run's head takes in the log: uint16 offset, uint16 count.
inline constexpr std::size_t kChangedRunHeaderSize = 4;

// The runs where page differs from before (both size bytes), appended to
// runs in ascending order; returns the bytes of their encoding (each run's
// head and bytes). Equal bytes close to changed ones may join a run: the
// runs cover every changed byte, not only those. Once the encoding is sure
// to pass limit, the search stops and returns more than limit (the runs
// appended are then of no use).
std::size_t ZIDChangedRuns(const std::uint8_t* before, const std::uint8_t* page, std::size_t size,
                           std::vector<TZIDChangedRun>& runs, std::size_t limit);
// The same search without vector instructions, which ZIDChangedRuns uses on
// processors that lack them; both give the same runs.
std::size_t ZIDChangedRunsPortable(const std::uint8_t* before, const std::uint8_t* page, std::size_t size,
                                   std::vector<TZIDChangedRun>& runs, std::size_t limit);

}  // namespace zid
