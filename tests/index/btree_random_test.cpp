// A tree driven through thousands of random inserts and deletes on small
// pages, checked against a sorted model after every step: the integrity
// check must pass, searches must agree, and walks in both directions must
// give the model's entries. Commits along the way make freed pages really
// go back to the file's free space.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "index/btree.h"
#include "index_fixture.h"

namespace zid::test {
namespace {

struct RandomCase {
  uint32_t seed;
  uint16_t pageSize;
  int32_t keySize;
  int32_t keyRange;  // small ranges give many equal keys
};

class BTreeRandomTest : public IndexFixture, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(BTreeRandomTest, MatchesASortedModel) {
  const RandomCase c = GetParam();
  CreateDatabase(c.pageSize);
  IntKeyRef keys(c.keySize);
  TZIDBTree tree(Pages(), keys, kStepErrors);
  const int32_t root = tree.CreateRoot(kSession);
  std::mt19937 rng(c.seed);
  std::set<Entry> model;
  int32_t nextPage = 0;
  int32_t maxDepth = 0;
  const int kSteps = 6000;
  for (int step = 0; step < kSteps; ++step) {
    // Grow for the first half, shrink in the second, so the tree both
    // deepens and collapses.
    const bool growing = step < kSteps / 2;
    const bool insert = model.empty() || (rng() % 100) < (growing ? 65u : 35u);
    if (insert) {
      const Entry e{static_cast<int32_t>(rng() % c.keyRange) - c.keyRange / 2, nextPage++,
                    static_cast<uint16_t>(rng() % 65536)};
      const TZIDKeyBuffer k = keys.Key(e.key);
      const Rid r = MakeRid(e.page, e.slot);
      TZIDKeyPath path;
      tree.Insert(kSession, k.data(), r.data(), path);
      maxDepth = std::max(maxDepth, path.Count);
      model.insert(e);
    } else if (rng() % 10 == 0) {
      // An entry that is not there: same key as a real one, other reference.
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      ASSERT_FALSE(Delete(tree, it->key, -5, 1)) << "step " << step;
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      ASSERT_TRUE(Delete(tree, it->key, it->page, it->slot)) << "step " << step;
      model.erase(it);
    }
    ASSERT_NO_THROW(tree.Check(kSession)) << "step " << step;
    ASSERT_EQ(tree.RootPageNo, root);

    if (step % 97 == 0) {
      const std::vector<Entry> expected(model.begin(), model.end());
      ASSERT_EQ(Walk(tree), expected) << "step " << step;
      std::vector<Entry> backward = WalkBackwards(tree);
      std::reverse(backward.begin(), backward.end());
      ASSERT_EQ(backward, expected) << "step " << step;
    }
    if (step % 13 == 0 && !model.empty()) {
      // Exact find of a present entry lands on it.
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      const TZIDKeyBuffer k = keys.Key(it->key);
      const Rid r = MakeRid(it->page, it->slot);
      TZIDKeyPath path;
      ASSERT_TRUE(tree.FindExact(kSession, k.data(), r.data(), path)) << "step " << step;
      ASSERT_EQ(EntryAt(tree, path), *it);
      // The first entry >= a random key is the model's lower bound.
      const int32_t probe = static_cast<int32_t>(rng() % c.keyRange) - c.keyRange / 2;
      const TZIDKeyBuffer pk = keys.Key(probe);
      const auto lower = model.lower_bound(Entry{probe, INT32_MIN, 0});
      const bool found =
          tree.Search(kSession, TZIDSearchKind::skGreaterEqual, false, pk.data(), path);
      ASSERT_EQ(found, lower != model.end());
      if (found) ASSERT_EQ(EntryAt(tree, path), *lower);
    }
    if (step % 500 == 499) Commit();
  }
  Commit();
  EXPECT_GE(maxDepth, 3);  // the pages were small enough to force depth
}

INSTANTIATE_TEST_SUITE_P(Seeds, BTreeRandomTest,
                         ::testing::Values(RandomCase{1, 128, 4, 400}, RandomCase{2, 128, 4, 40},
                                           RandomCase{3, 160, 8, 2000},
                                           RandomCase{4, 256, 20, 100}),
                         [](const ::testing::TestParamInfo<RandomCase>& info) {
                           return "seed" + std::to_string(info.param.seed) + "_page" +
                                  std::to_string(info.param.pageSize);
                         });

}  // namespace
}  // namespace zid::test
