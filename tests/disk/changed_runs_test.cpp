// The changed-byte search behind the redo log's change entries: both
// implementations (vector instructions and portable) give the same runs,
// the runs cover every changed byte and only lie inside the page, and the
// limit stops the search.
#include "disk/changed_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace zid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// before with the runs' bytes taken from page.
Bytes Apply(Bytes before, const Bytes& page, const std::vector<TZIDChangedRun>& runs) {
  for (const TZIDChangedRun& run : runs) std::copy_n(page.begin() + run.offset, run.count, before.begin() + run.offset);
  return before;
}

std::size_t Encoded(const std::vector<TZIDChangedRun>& runs) {
  std::size_t n = 0;
  for (const TZIDChangedRun& run : runs) n += kChangedRunHeaderSize + run.count;
  return n;
}

// Page pairs as commits make them: a few scattered bytes, a shifted stretch
// (an entry inserted in the middle of a leaf), changes at both ends, on page
// sizes that are and are not multiples of the search's steps.
TEST(ZIDChangedRunsTest, BothSearchesGiveRunsThatMakeThePageAgain) {
  std::mt19937 random(7);
  for (const std::size_t size : {4096u, 1000u, 129u, 64u, 7u}) {
    for (int round = 0; round < 400; ++round) {
      Bytes before(size);
      for (auto& b : before) b = static_cast<std::uint8_t>(random() % 4);  // many equal bytes by chance
      Bytes page = before;
      switch (round % 4) {
        case 0:  // scattered bytes
          for (int k = 0, n = 1 + random() % 12; k < n; ++k) page[random() % size] ^= 1 + random() % 255;
          break;
        case 1: {  // a stretch shifted by a few bytes
          const std::size_t from = random() % size, shift = 1 + random() % 16;
          for (std::size_t i = size - 1; i >= from + shift && i < size; --i) page[i] = page[i - shift];
          break;
        }
        case 2:  // the first and the last byte
          page.front() ^= 0x80;
          page.back() ^= 0x01;
          break;
        default:  // unchanged
          break;
      }
      std::vector<TZIDChangedRun> fast, portable;
      const std::size_t n = ZIDChangedRuns(before.data(), page.data(), size, fast, size);
      const std::size_t p = ZIDChangedRunsPortable(before.data(), page.data(), size, portable, size);
      ASSERT_EQ(n, p) << size << " " << round;
      ASSERT_EQ(fast.size(), portable.size());
      for (std::size_t r = 0; r < fast.size(); ++r) {
        EXPECT_EQ(fast[r].offset, portable[r].offset);
        EXPECT_EQ(fast[r].count, portable[r].count);
        ASSERT_LE(fast[r].offset + fast[r].count, size);
        if (r > 0) {
          EXPECT_GT(fast[r].offset, fast[r - 1].offset + fast[r - 1].count);
        }
      }
      if (n > size) continue;  // past the limit: the runs are of no use
      EXPECT_EQ(n, Encoded(fast));
      EXPECT_EQ(Apply(before, page, fast), page) << size << " " << round;
      if (before == page) {
        EXPECT_TRUE(fast.empty());
      }
    }
  }
}

// A page changed through and through passes any small limit at once.
TEST(ZIDChangedRunsTest, TheLimitStopsTheSearch) {
  Bytes before(4096, 0), page(4096);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(1 + i % 200);
  for (auto search : {&ZIDChangedRuns, &ZIDChangedRunsPortable}) {
    std::vector<TZIDChangedRun> runs;
    EXPECT_GT(search(before.data(), page.data(), page.size(), runs, 2048), 2048u);
  }
}

}  // namespace
}  // namespace zid
