// Ordering of leaf references and of page index keys.
#include "index/key_ref.h"

#include <gtest/gtest.h>

#include <array>

#include "common/byte_order.h"

namespace zid {
namespace {

std::array<uint8_t, 6> RecordRef(int32_t page, uint16_t slot) {
  std::array<uint8_t, 6> r{};
  StoreLE<int32_t>(r.data(), page);
  StoreLE<uint16_t>(r.data() + 4, slot);
  return r;
}

// The page number is compared first and as signed, so -1 precedes 0 and 0/65535 precedes 1/0; the
// slot is compared unsigned, so 40000 follows 2.
TEST(KeyRefTest, RecordReferencesOrderByPageSignedThenSlotUnsigned) {
  struct Case {
    int32_t p1;
    uint16_t s1;
    int32_t p2;
    uint16_t s2;
    int expected;
  };
  const Case cases[] = {
      {7, 2, 7, 3, -1}, {7, 3, 7, 2, 1}, {-1, 0, 0, 0, -1}, {0, 65535, 1, 0, -1}, {7, 40000, 7, 2, 1}, {5, 5, 5, 5, 0},
  };
  for (const Case& c : cases) {
    const auto a = RecordRef(c.p1, c.s1), b = RecordRef(c.p2, c.s2);
    EXPECT_EQ(CompareReferences(a.data(), b.data(), 6), c.expected)
        << c.p1 << "/" << c.s1 << " vs " << c.p2 << "/" << c.s2;
  }
}

// For a size other than 6, bytes are compared unsigned from the first: 0x01 < 0x02 decides even
// though 0xFF > 0x00 follows.
TEST(KeyRefTest, OtherReferencesCompareBytewiseUnsigned) {
  const uint8_t a[2] = {0x01, 0xFF}, b[2] = {0x02, 0x00};
  EXPECT_LT(CompareReferences(a, b, 2), 0);
  EXPECT_GT(CompareReferences(b, a, 2), 0);
}

// Page index keys are 4-byte signed page numbers with a 2-byte reference, so -5 sorts before 3.
TEST(KeyRefTest, PageKeyIsFixedAndSigned) {
  TZIDPageKeyRef k;
  EXPECT_EQ(k.KeySize, 4);
  EXPECT_EQ(k.FullKeySize, 4);
  EXPECT_EQ(k.RefSize, 2);
  ASSERT_EQ(k.ColumnCount, 1);
  EXPECT_EQ(k.Columns[0].StorageType, 7);
  EXPECT_FALSE(k.Columns[0].Descending);
  uint8_t minus[4], plus[4];
  StoreLE<int32_t>(minus, -5);
  StoreLE<int32_t>(plus, 3);
  EXPECT_LT(k.CompareEntry(minus, plus, nullptr, nullptr, 0, true), 0);
  EXPECT_GT(k.CompareFullKeys(plus, minus), 0);
  EXPECT_EQ(k.CompareFullKeys(plus, plus), 0);
}

}  // namespace
}  // namespace zid
