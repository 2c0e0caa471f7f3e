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
  int steps = 6000;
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
  const int kSteps = c.steps;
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
      tree.Insert(kSession, k.Data(), r.data(), path);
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
      ASSERT_TRUE(tree.FindExact(kSession, k.Data(), r.data(), path)) << "step " << step;
      ASSERT_EQ(EntryAt(tree, path), *it);
      // A search of a random kind and direction finds what a scan of the
      // model finds.
      const int32_t probe = static_cast<int32_t>(rng() % (c.keyRange + 2)) - c.keyRange / 2 - 1;
      const auto kind = static_cast<TZIDSearchKind>(rng() % 6);
      const bool last = rng() % 2 == 0;
      const Entry* expected = nullptr;
      for (const Entry& e : model) {
        if (!Satisfies(kind, e.key, probe)) continue;
        expected = &e;
        if (!last) break;
      }
      const TZIDKeyBuffer pk = keys.Key(probe);
      const bool found = tree.Search(kSession, kind, last, pk.Data(), path);
      ASSERT_EQ(found, expected != nullptr) << "step " << step << " kind " << int(kind);
      if (found) {
        ASSERT_EQ(EntryAt(tree, path), *expected) << "step " << step;
      }
    }
    if (step % 500 == 499) Commit();
  }
  Commit();
  EXPECT_GE(maxDepth, 3);  // the pages were small enough to force depth
}

// The last case has 29-byte keys on 128-byte pages: two entries per page,
// the narrowest tree the index accepts.
INSTANTIATE_TEST_SUITE_P(Seeds, BTreeRandomTest,
                         ::testing::Values(RandomCase{1, 128, 4, 400}, RandomCase{2, 128, 4, 40},
                                           RandomCase{3, 160, 8, 2000}, RandomCase{4, 256, 20, 100},
                                           RandomCase{5, 128, 29, 300, 2000}),
                         [](const ::testing::TestParamInfo<RandomCase>& info) {
                           return "seed" + std::to_string(info.param.seed) + "_page" +
                                  std::to_string(info.param.pageSize) + "_key" + std::to_string(info.param.keySize);
                         });

// Bulk inserts followed by deletions of runs of neighbouring entries leave
// sparse pages side by side, the ground where merges cascade across parents
// and separators must be repaired correctly: afterwards every entry must
// still be found by its key.
class BTreeDeleteRunsTest : public IndexFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BTreeDeleteRunsTest, EveryEntryStaysReachable) {
  CreateDatabase(128);
  IntKeyRef keys(4);
  TZIDBTree tree(Pages(), keys, kStepErrors);
  tree.CreateRoot(kSession);
  std::mt19937 rng(GetParam());
  std::set<Entry> model;
  int32_t nextPage = 0;
  auto remove = [&](std::set<Entry>::iterator it) {
    EXPECT_TRUE(Delete(tree, it->key, it->page, it->slot));
    return model.erase(it);
  };
  for (int round = 0; round < 30; ++round) {
    const int inserts = 100 + static_cast<int>(rng() % 300);
    for (int i = 0; i < inserts; ++i) {
      const Entry e{static_cast<int32_t>(rng() % 3000), nextPage++, 0};
      Insert(tree, e.key, e.page, e.slot);
      model.insert(e);
    }
    const int runs = 3 + static_cast<int>(rng() % 6);
    for (int r = 0; r < runs && !model.empty(); ++r) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      const int length = 5 + static_cast<int>(rng() % 60);
      const bool forward = rng() % 2 != 0;
      for (int j = 0; j < length && it != model.end(); ++j) {
        it = remove(it);
        if (!forward && it != model.begin()) {
          --it;
          if (it != model.begin()) --it;
        }
        ASSERT_NO_THROW(tree.Check(kSession)) << "round " << round;
      }
    }
    const size_t thin = model.size() / 2;
    for (size_t j = 0; j < thin; ++j) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      if (rng() % 3 == 0) continue;
      remove(it);
      ASSERT_NO_THROW(tree.Check(kSession)) << "round " << round;
    }
    for (const Entry& e : model) {
      const TZIDKeyBuffer k = keys.Key(e.key);
      const Rid r = MakeRid(e.page, e.slot);
      TZIDKeyPath path;
      ASSERT_TRUE(tree.FindExact(kSession, k.Data(), r.data(), path)) << "round " << round << " key " << e.key;
    }
  }
}

// Seed 35 reaches a leaf merging forward out of a parent left with it as
// its only child.
INSTANTIATE_TEST_SUITE_P(Seeds, BTreeDeleteRunsTest, ::testing::Values(35u, 5u, 17u));

}  // namespace
}  // namespace zid::test
