// Record index keys: layout, order of nulls and descending columns, cut
// columns compared a second time from the rows.
#include "index/record_key_ref.h"

#include <gtest/gtest.h>

#include "common/exception.h"
#include "common/native_codes.h"
#include "record_host_fixture.h"

namespace zid {
namespace {

using test::RowHost;

// Each stored column is one null-flag byte followed by its value: 1 + 4 cut text bytes + 2 = 7,
// and 1 + 4 integer bytes = 5, so KeySize is 7 + 5 = 12. The full key keeps the whole text, 11 + 5
// = 16. RefSize 6 matches the six-byte record reference that RecordID::Store writes in the later
// tests.
TEST(RecordKeyRefTest, SizesOfACutTextColumnAndAnIntegerColumn) {
  RowHost host(10);
  TZIDRecordKeyRef ref(host, {host.TextColumn(4), host.IntColumn()});
  ASSERT_EQ(ref.Columns.size(), 2u);
  EXPECT_EQ(ref.Columns[0].StoredSize, 7);
  EXPECT_EQ(ref.Columns[1].StoredSize, 5);
  EXPECT_EQ(ref.KeySize, 12);
  EXPECT_EQ(ref.Columns[0].FullSize, 11);
  EXPECT_EQ(ref.Columns[1].FullSize, 5);
  EXPECT_EQ(ref.FullKeySize, 16);
  EXPECT_EQ(ref.Columns[1].StoredOffset, 7);
  EXPECT_EQ(ref.RefSize, 6);

  // The stored key keeps exactly 4 text bytes and two zero bytes after them.
  const auto row = host.Row("abcdefgh", 5);
  const TZIDKeyBuffer key = ref.StoredKey(row.data());
  const uint8_t expected[12] = {0, 'a', 'b', 'c', 'd', 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + 12), std::vector<uint8_t>(key.Data(), key.Data() + 12));
  // With both values null, only the flag bytes are checked: offset 0 for the text and offset 7,
  // the integer column's StoredOffset.
  const TZIDKeyBuffer nullKey = ref.StoredKey(host.Row(nullptr, nullptr).data());
  EXPECT_EQ(nullKey.Data()[0], 1);
  EXPECT_EQ(nullKey.Data()[7], 1);
}

TEST(RecordKeyRefTest, NullsFirstAscendingAndLastDescending) {
  RowHost host(10);
  struct Case {
    bool desc;
    const char* a;
    const char* b;
    int expected;
  };
  // Ascending order puts null before "a" (-1). Descending order flips every result, so null comes
  // after "a" and "a" after "b" (both 1).
  const Case cases[] = {
      {false, nullptr, "a", -1}, {false, "a", nullptr, 1}, {false, nullptr, nullptr, 0},
      {true, nullptr, "a", 1},   {true, "a", "b", 1},      {false, "a", "b", -1},
  };
  for (const Case& c : cases) {
    TZIDRecordKeyRef ref(host, {host.TextColumn(20, c.desc)});
    const auto ka = ref.FullKey(host.Row(c.a, 0).data());
    const auto kb = ref.FullKey(host.Row(c.b, 0).data());
    EXPECT_EQ(ref.CompareFullKeys(ka.Data(), kb.Data()), c.expected)
        << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null") << " desc=" << c.desc;
  }
}

// The entry's row is filed under RecordID {3, 0} in the host, so a comparison handed that
// reference can read it back.
TEST(RecordKeyRefTest, CutColumnTiesAreSettledByTheRows) {
  RowHost host(12);
  TZIDRecordKeyRef ref(host, {host.TextColumn(4), host.IntColumn()});
  const auto entryRow = host.Row("abcdZZ", 1);
  host.rows[{3, 0}] = entryRow;
  uint8_t entryRef[6];
  RecordID{3, 0}.Store(entryRef);
  const TZIDKeyBuffer entryKey = ref.StoredKey(entryRow.data());

  const auto searchRow = host.Row("abcdAA", 1);
  const TZIDKeyBuffer searchKey = ref.StoredKey(searchRow.data());
  // Through nodes: equal on the cut bytes ends the comparison.
  EXPECT_EQ(ref.CompareEntry(searchKey.Data(), entryKey.Data(), nullptr, nullptr, 0, false), 0);
  // On a leaf the rows decide: "abcdAA" < "abcdZZ".
  host.reads = 0;
  // Passing the reference and true makes the cut tie go to the row: exactly one host read.
  EXPECT_EQ(ref.CompareEntry(searchKey.Data(), entryKey.Data(), entryRef, nullptr, 0, true), -1);
  EXPECT_EQ(host.reads, 1);

  // A value shorter than the cut needs no row: equal text, the next column decides.
  const auto shortRow = host.Row("abc", 2);
  host.rows[{3, 1}] = shortRow;
  RecordID{3, 1}.Store(entryRef);
  const TZIDKeyBuffer shortEntry = ref.StoredKey(shortRow.data());
  const TZIDKeyBuffer shortSearch = ref.StoredKey(host.Row("abc", 1).data());
  host.reads = 0;
  // "abc" fits inside the 4-byte cut, so the stored text is already whole. The integers 1 and 2
  // decide the result without reading any row.
  EXPECT_EQ(ref.CompareEntry(shortSearch.Data(), shortEntry.Data(), entryRef, nullptr, 0, true), -1);
  EXPECT_EQ(host.reads, 0);

  // A vanished row cannot be compared.
  host.rows.clear();
  RecordID{3, 0}.Store(entryRef);
  ref.StoredKey(searchRow.data());
  try {
    ref.CompareEntry(searchKey.Data(), entryKey.Data(), entryRef, nullptr, 0, true);
    ADD_FAILURE();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexCompareRecord);
  }
}

TEST(RecordKeyRefTest, PartialKeysComparePrefixes) {
  RowHost host(12);
  TZIDRecordKeyRef ref(host, {host.TextColumn(20)});
  const auto search = host.Row("ab", 0);
  const auto entry = host.Row("abxyz", 0);
  const TZIDKeyBuffer ks = ref.StoredKey(search.data()), ke = ref.StoredKey(entry.data());
  EXPECT_EQ(ref.CompareEntry(ks.Data(), ke.Data(), nullptr, nullptr, 0, true), -1);
  // The search row "ab" sets the compared length, so only that prefix of "abxyz" counts and the
  // keys compare equal. ResetCompareLengths brings back the full comparison, which gives -1 again.
  ref.SetPartialLengths(search.data());
  EXPECT_EQ(ref.CompareEntry(ks.Data(), ke.Data(), nullptr, nullptr, 0, true), 0);
  ref.ResetCompareLengths();
  EXPECT_EQ(ref.CompareEntry(ks.Data(), ke.Data(), nullptr, nullptr, 0, true), -1);
}

}  // namespace
}  // namespace zid
