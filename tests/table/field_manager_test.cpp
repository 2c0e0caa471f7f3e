/*
 * Tests the field manager's record layout: a null bitmap first, then each field at its memory
 * offset, with a narrower stored layout for disk. Fields are added to the definitions, and Prepare
 * must run before any size, offset or record is used. SetFieldData and GetFieldData convert
 * dataset values to and from field storage. InitRecord fills defaults, and autoinc counters
 * advance per record and reach session last values. Counters also round-trip through a meta
 * stream. TZIDSessionLastValues is tested on its own at the end.
 */
#include "table/field_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "common/native_codes.h"
#include "table/meta_stream.h"
#include "table/session_last_values.h"
#include "table/user_locale.h"
#include "zid_error.h"

namespace zid {
namespace {

struct FieldSpec {
  const char* name;
  uint8_t dataType;
  int32_t size;
};

class FieldManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUserLocaleName("en_US"); }

  // Add does not call Prepare; Build adds every field and then prepares once, as the layout
  // requires.
  TZIDFieldDef& Add(const FieldSpec& s) {
    TZIDFieldDef& f = fm.FieldDefs().InternalAddCreated();
    f.Name = s.name;
    f.ObjectID = 100 + fm.FieldCount();
    f.SetType(s.dataType, s.size);
    return f;
  }
  void Build(std::initializer_list<FieldSpec> specs) {
    for (const auto& s : specs) Add(s);
    fm.Prepare();
  }
  // The buffer is prefilled with 0xAA, so any byte InitRecord leaves alone shows up as 0xAA and
  // not as zero.
  std::vector<uint8_t> NewRecord(bool defaults = true) {
    std::vector<uint8_t> r(static_cast<size_t>(fm.MemoryRecordSize()), 0xAA);
    fm.InitRecord(r.data(), defaults);
    return r;
  }

  TZIDBaseFieldManager fm;
};

// 25 null bits need 4 bytes, so the first field sits at offset 4. Each 5-character text takes 6
// bytes with its terminator, giving 4 + 150 = 154. A new record has every null bit set. Writing a
// value clears the field's bit, and the neighbouring field stays null.
TEST_F(FieldManagerTest, NullBitmapOfTwentyFiveTextFields) {
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) names.push_back("F" + std::to_string(i));
  for (const auto& n : names) Add({n.c_str(), kDtString, 5});
  fm.Prepare();
  EXPECT_EQ(fm.FieldDefs().NullBitmapSize(), 4);
  EXPECT_EQ(fm.FieldDefs()[0].MemoryOffset, 4);
  EXPECT_EQ(fm.MemoryRecordSize(), 4 + 25 * 6);
  auto r = NewRecord();
  EXPECT_EQ(r[3], 0xFF);
  fm.SetFieldData(24, r.data(), "x");
  EXPECT_EQ(r[3], 0xFE);  // field 24 is bit 0 of byte 3
  EXPECT_FALSE(fm.IsFieldNull(r.data(), 24));
  EXPECT_TRUE(fm.IsFieldNull(r.data(), 23));
}

TEST_F(FieldManagerTest, RecordSizesOfBothLayouts) {
  struct LayoutCase {
    std::vector<FieldSpec> fields;
    int32_t memory;
    int32_t stored;
  };
  // A 20-character text takes 21 bytes and a wide one 42, each after a 1-byte bitmap. A BLOB takes
  // 10 bytes in memory and 6 stored, so BLOB plus integer gives 1 + 10 + 4 = 15 and 1 + 6 + 4 =
  // 11. A memo sizes like a BLOB, a GUID of 38 takes 39 and an extended takes 10.
  const LayoutCase cases[] = {
      {{{"S", kDtString, 20}}, 1 + 21, 1 + 21},
      {{{"W", kDtWideString, 20}}, 1 + 42, 1 + 42},
      {{{"B", kDtBlob, 0}, {"I", kDtInteger, 0}}, 15, 11},
      {{{"M", kDtMemo, 0}, {"G", kDtGuid, 38}, {"X", kDtExtended, 0}}, 1 + 10 + 39 + 10, 1 + 6 + 39 + 10},
  };
  for (const auto& c : cases) {
    TZIDBaseFieldManager m;
    for (const auto& s : c.fields) m.FieldDefs().InternalAddCreated().SetType(s.dataType, s.size);
    m.Prepare();
    EXPECT_EQ(m.MemoryRecordSize(), c.memory);
    EXPECT_EQ(m.StoredRecordSize(), c.stored);
  }
  // A manager with no fields raises instead of reporting a size of zero.
  TZIDBaseFieldManager empty;
  EXPECT_ZID_ERROR(empty.MemoryRecordSize(), kNativeNoFieldsInMemory);
  EXPECT_ZID_ERROR(empty.StoredRecordSize(), kNativeNoFieldsStored);
}

// The BLOB's 10 memory bytes are a 6-byte reference and a 4-byte cached handle. The integer sits
// at 1 + 10 = 11 in memory and 1 + 6 = 7 on disk.
TEST_F(FieldManagerTest, StoredRecordDropsTheBlobHandle) {
  Build({{"B", kDtBlob, 0}, {"I", kDtInteger, 0}});
  EXPECT_EQ(fm.FieldDefs()[1].MemoryOffset, 11);
  EXPECT_EQ(fm.FieldDefs()[1].DiskOffset, 7);
  auto mem = NewRecord();
  const uint8_t ref[10] = {1, 2, 3, 4, 5, 6, 9, 9, 9, 9};  // reference + cached handle
  std::memcpy(mem.data() + 1, ref, 10);
  const int32_t v = 0x11223344;
  fm.SetFieldData(1, mem.data(), &v);
  fm.SetFieldNull(mem.data(), 0, false);

  std::vector<uint8_t> stored(11, 0xEE);
  fm.MemoryToStored(mem.data(), stored.data());
  // Bitmap 0xFC has bits 0 and 1 cleared for the two non-null fields. The unused bits stay set.
  // The integer follows in little-endian order.
  EXPECT_EQ(stored, (std::vector<uint8_t>{0xFC, 1, 2, 3, 4, 5, 6, 0x44, 0x33, 0x22, 0x11}));
  std::vector<uint8_t> back(15, 0xEE);
  fm.StoredToMemory(stored.data(), back.data());
  EXPECT_EQ(back[7] | back[8] | back[9] | back[10], 0);   // a fresh read has no cached handle
  EXPECT_TRUE(fm.RecordsEqual(mem.data(), back.data()));  // the handle is not part of the record
  // Byte 12 lies inside the integer at 11..14, so the records now differ.
  back[12] ^= 1;
  EXPECT_FALSE(fm.RecordsEqual(mem.data(), back.data()));
}

// Each field takes the dataset type given here. A short int takes int16, cardinal takes int64 and
// keeps the low 32 bits, and a single takes double and is rounded to float. A byte takes uint16
// and keeps the low 8 bits, and the autoinc kinds take int32.
TEST_F(FieldManagerTest, DatasetValuesAreWidenedAndNarrowed) {
  Build({{"SI", kDtShortInt, 0},
         {"CA", kDtCardinal, 0},
         {"SG", kDtSingle, 0},
         {"EX", kDtExtended, 0},
         {"BY", kDtByte, 0},
         {"AS", kDtAutoincShortInt, 0},
         {"AW", kDtAutoincWord, 0},
         {"IN", kDtInteger, 0}});
  auto r = NewRecord();
  const int16_t si = -2;
  const int64_t ca = 0x1FFFFFFFF;  // only the low 32 bits are kept
  const double sg = 0.1, ex = 1.0 / 3;
  const uint16_t by = 0x1FF;
  const int32_t as = -3, aw = 65535, in = -7;
  fm.SetFieldData(0, r.data(), &si);
  fm.SetFieldData(1, r.data(), &ca);
  fm.SetFieldData(2, r.data(), &sg);
  fm.SetFieldData(3, r.data(), &ex);
  fm.SetFieldData(4, r.data(), &by);
  fm.SetFieldData(5, r.data(), &as);
  fm.SetFieldData(6, r.data(), &aw);
  fm.SetFieldData(7, r.data(), &in);
  // The field's first byte is 0xFE, the low byte of -2.
  EXPECT_EQ(r[fm.FieldDefs()[0].MemoryOffset], 0xFE);

  int16_t si2;
  int64_t ca2;
  double sg2, ex2;
  uint16_t by2;
  int32_t as2, aw2, in2;
  ASSERT_TRUE(fm.GetFieldData(0, r.data(), &si2));
  fm.GetFieldData(1, r.data(), &ca2);
  fm.GetFieldData(2, r.data(), &sg2);
  fm.GetFieldData(3, r.data(), &ex2);
  fm.GetFieldData(4, r.data(), &by2);
  fm.GetFieldData(5, r.data(), &as2);
  fm.GetFieldData(6, r.data(), &aw2);
  fm.GetFieldData(7, r.data(), &in2);
  EXPECT_EQ(si2, -2);
  EXPECT_EQ(ca2, 0xFFFFFFFF);
  EXPECT_EQ(sg2, static_cast<double>(0.1f));
  EXPECT_DOUBLE_EQ(ex2, 1.0 / 3);
  EXPECT_EQ(by2, 0xFF);
  EXPECT_EQ(as2, -3);
  EXPECT_EQ(aw2, 65535);
  EXPECT_EQ(in2, -7);

  // Field 8 is past the eight fields. A read of it raises 10000 and a write raises its own code. A
  // null record buffer raises too.
  EXPECT_ZID_ERROR(fm.GetFieldData(8, r.data(), &in2), 10000);
  EXPECT_ZID_ERROR(fm.SetFieldData(8, r.data(), &in2), kNativeFieldDataWrite);
  EXPECT_ZID_ERROR(fm.GetFieldData(0, nullptr, &in2), kNativeFieldDataNil);
  // Setting from nullptr makes the field NULL, and GetFieldData then returns false.
  fm.SetFieldData(7, r.data(), nullptr);
  EXPECT_FALSE(fm.GetFieldData(7, r.data(), &in2));
}

TEST_F(FieldManagerTest, TextsFromTheDatasetLayer) {
  // An empty text is stored as NULL; a text is taken up to its terminator.
  Build({{"S", kDtString, 20}, {"W", kDtWideString, 5}, {"B", kDtBytes, 4}});
  auto r = NewRecord();
  char text[21] = "AB-12-CD";
  fm.SetFieldData(0, r.data(), text);
  char out[21] = {};
  ASSERT_TRUE(fm.GetFieldData(0, r.data(), out));
  EXPECT_STREQ(out, "AB-12-CD");
  // With a null output buffer the call still reports whether the field has a value.
  EXPECT_TRUE(fm.GetFieldData(0, r.data(), nullptr));
  fm.SetFieldData(0, r.data(), "");
  EXPECT_FALSE(fm.GetFieldData(0, r.data(), out));
  // The wide text starts with its terminator, so it is empty and is stored as NULL.
  const char16_t wide[6] = u"\0abc";
  fm.SetFieldData(1, r.data(), wide);
  EXPECT_TRUE(fm.IsFieldNull(r.data(), 1));
  const char longer[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // longer than the field
  // A 26-letter text is cut to the field's 20 characters and followed by a terminator.
  fm.SetFieldData(0, r.data(), longer);
  std::memset(out, 0x55, sizeof out);
  fm.GetFieldData(0, r.data(), out);
  EXPECT_EQ(std::string(out, 21), std::string("ABCDEFGHIJKLMNOPQRST") + '\0');
  fm.SetFieldData(0, r.data(), "AB");  // the tail of the previous text is cleared
  fm.GetFieldData(0, r.data(), out);
  EXPECT_EQ(std::string(out, 21), std::string("AB") + std::string(19, '\0'));
  const uint8_t bytes[5] = {0, 1, 2, 3, 0};  // bytes are not text: a leading zero is a value
  fm.SetFieldData(2, r.data(), bytes);
  EXPECT_FALSE(fm.IsFieldNull(r.data(), 2));
}

TEST_F(FieldManagerTest, DefaultValues) {
  TZIDVariant empty;
  // The size of 1 is just the terminator, so this is an empty text that is still a value.
  empty.SetData(kStString, "", 1);  // an empty 8-bit text that is not NULL
  TZIDVariant sim, stamp, waiting, product, today, seven;
  sim.SetText("Sim");
  waiting.SetText("00-00-0000");
  product.SetText("2*3");
  today.SetText("CURRENT_DATE");
  stamp.SetText("current_date");
  seven.SetInteger(7);

  // Each field shows one default rule. A text field keeps "00-00-0000" as text, while
  // "current_date" in a text field gives today's date as text. An integer default "2*3" evaluates
  // to 6. A date default CURRENT_DATE gives today's day number, and a small int takes 7 from a
  // wider variant. A memo ignores its default, and a field with none stays NULL.
  Add({"E", kDtString, 5}).SetDefaultValue(empty);
  Add({"S", kDtString, 5}).SetDefaultValue(sim);
  Add({"W", kDtString, 10}).SetDefaultValue(waiting);
  Add({"P", kDtInteger, 0}).SetDefaultValue(product);
  Add({"D", kDtDate, 0}).SetDefaultValue(today);
  Add({"T", kDtString, 12}).SetDefaultValue(stamp);
  Add({"N", kDtSmallInt, 0}).SetDefaultValue(seven);  // of a wider type than the field
  Add({"B", kDtMemo, 0}).SetDefaultValue(sim);        // BLOB kinds take no default
  Add({"X", kDtInteger, 0});
  fm.Prepare();
  const auto& f = fm.FieldDefs();
  // "Sim" in a text field is taken as a literal, with no expression.
  EXPECT_EQ(f[1].DefaultExpression(), nullptr);
  EXPECT_EQ(f[2].DefaultExpression(), nullptr);  // a text field keeps its text
  // Non-text fields get a parsed expression.
  EXPECT_NE(f[3].DefaultExpression(), nullptr);
  EXPECT_NE(f[4].DefaultExpression(), nullptr);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto r = NewRecord();
  EXPECT_FALSE(fm.IsFieldNull(r.data(), 0));  // nothing written, bit cleared
  EXPECT_EQ(r[f[0].MemoryOffset], 0);
  char text[16] = {};
  fm.GetFieldData(1, r.data(), text);
  EXPECT_STREQ(text, "Sim");
  fm.GetFieldData(2, r.data(), text);
  EXPECT_STREQ(text, "00-00-0000");
  int32_t i = 0;
  fm.GetFieldData(3, r.data(), &i);
  EXPECT_EQ(i, 6);
  fm.GetFieldData(4, r.data(), &i);
  const int32_t today0 = DayNumberOfDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  EXPECT_GE(i, today0);
  EXPECT_LE(i, today0 + 1);  // midnight may pass
  fm.GetFieldData(5, r.data(), text);
  EXPECT_EQ(std::string(text).find('/') != std::string::npos, true) << text;
  int16_t n = 0;
  fm.GetFieldData(6, r.data(), &n);
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(fm.IsFieldNull(r.data(), 7));
  EXPECT_TRUE(fm.IsFieldNull(r.data(), 8));

  // Without defaults every field is left NULL.
  auto bare = NewRecord(false);
  for (int k = 0; k < fm.FieldCount(); ++k) EXPECT_TRUE(fm.IsFieldNull(bare.data(), k));
}

TEST_F(FieldManagerTest, DefaultLongerThanTheFieldIsRefused) {
  TZIDVariant longText;
  longText.SetText("much too long");
  // The 13-character default is accepted by Prepare. It only raises when InitRecord tries to write
  // it into the 4-character field.
  Add({"S", kDtString, 4}).SetDefaultValue(longText);
  fm.Prepare();
  std::vector<uint8_t> r(static_cast<size_t>(fm.MemoryRecordSize()));
  EXPECT_ZID_ERROR(fm.InitRecord(r.data(), true), kNativeValueBufferExceeded);
}

// A rises 1, 2, 3. B steps 100, then 200, and 300 passes 250, so it cycles to its minimum, 7. C
// starts at INT64_MAX - 1 and three steps reach INT64_MAX, INT64_MIN, then INT64_MIN + 1.
TEST_F(FieldManagerTest, AutoincCountersStepBoundAndCycle) {
  TZIDFieldDef& a = Add({"A", kDtAutoinc, 0});
  a.AutoincIncrement = 0;  // counts by 1
  a.AutoincMaxValue = 3;
  TZIDFieldDef& b = Add({"B", kDtAutoincByte, 0});
  b.AutoincIncrement = 100;
  b.AutoincMaxValue = 250;
  b.AutoincMinValue = 7;
  b.AutoincCycled = true;
  TZIDFieldDef& c = Add({"C", kDtAutoincLargeInt, 0});
  c.AutoincMaxValue = 0;  // no bound
  c.AutoincInitialValue = INT64_MAX - 1;
  fm.Prepare();

  TZIDSessionLastValues session;
  std::vector<int32_t> got;
  for (int k = 0; k < 3; ++k) {
    auto r = NewRecord();
    fm.ApplyAutoincValues(r.data(), &session);
    int32_t v = 0;
    fm.GetFieldData(0, r.data(), &v);
    got.push_back(v);
    fm.GetFieldData(1, r.data(), &v);
    got.push_back(v);
  }
  EXPECT_EQ(got, (std::vector<int32_t>{1, 100, 2, 200, 3, 7}));
  int64_t last;
  // The session holds B's last value under its ObjectID.
  ASSERT_TRUE(session.GetLastValue(b.ObjectID, last));
  EXPECT_EQ(last, 7);
  EXPECT_EQ(fm.AutoincCounters()[2], INT64_MIN + 1);  // unbounded: wraps, never raises

  auto r = NewRecord();
  EXPECT_ZID_ERROR(fm.ApplyAutoincValues(r.data(), &session), kNativeAutoincExceeded);
  EXPECT_EQ(fm.AutoincCounters()[0], 4);  // left at the value that passed the bound
  // There are only three fields, so field number 3 is out of range.
  EXPECT_ZID_ERROR(fm.NextAutoincValue(3), kNativeAutoincFieldNo);
}

TEST_F(FieldManagerTest, AutoincFollowsValuesGivenByTheUser) {
  Build({{"ID", kDtAutoinc, 0}, {"Nome", kDtString, 10}});
  TZIDSessionLastValues session;
  auto r = NewRecord();
  const int32_t hundred = 100;
  // A value given by the user raises the counter to it, so the next generated value is 101.
  fm.SetFieldData(0, r.data(), &hundred);
  fm.ApplyAutoincValues(r.data(), &session);
  EXPECT_EQ(fm.AutoincCounters()[0], 100);
  auto next = NewRecord();
  fm.ApplyAutoincValues(next.data(), nullptr);
  int32_t v = 0;
  fm.GetFieldData(0, next.data(), &v);
  EXPECT_EQ(v, 101);
  auto lower = NewRecord();
  const int32_t five = 5;
  fm.SetFieldData(0, lower.data(), &five);
  // A user value below the counter leaves the counter at 101.
  fm.ApplyAutoincValues(lower.data(), &session);
  EXPECT_EQ(fm.AutoincCounters()[0], 101);

  // The session still reports the 100 it saw, since the 101 record passed no session. A session
  // built with false falls back to the counter, and a field that is no autoinc gives 0. A session
  // built with true raises instead.
  EXPECT_EQ(fm.LastAutoincValue(0, session), 100);
  EXPECT_EQ(fm.LastAutoincValue(0, TZIDSessionLastValues(false)), 101);
  EXPECT_EQ(fm.LastAutoincValue(1, TZIDSessionLastValues(false)), 0);
  EXPECT_ZID_ERROR(fm.LastAutoincValue(0, TZIDSessionLastValues(true)), kNativeNoSequenceValue);
}

TEST_F(FieldManagerTest, BlobBlockSizeOfTheFirstBlobField) {
  Build({{"I", kDtInteger, 0}});
  // With no BLOB field there is nothing to check and the result is false.
  EXPECT_FALSE(fm.CheckBlobBlockSize());
  TZIDBaseFieldManager m;
  TZIDFieldDef& memo = m.FieldDefs().InternalAddCreated();
  memo.Name = "Obs";
  memo.SetType(kDtMemo);
  m.FieldDefs().InternalAddCreated().SetType(kDtBlob);
  m.FieldDefs()[1].BlobBlockSize = 0;  // a later BLOB field is not examined here
  m.Prepare();
  EXPECT_TRUE(m.CheckBlobBlockSize());
  // A zero block size on the first BLOB field raises.
  memo.BlobBlockSize = 0;
  EXPECT_ZID_ERROR(m.CheckBlobBlockSize(), kNativeBlobBlockSizeZero);
}

TEST_F(FieldManagerTest, LargestRecordFillsOnePage) {
  struct FitCase {
    int32_t charSize;
    bool fits;
  };
  // The page holds 4056 bytes. A stored size of 4054 fits once, and 4055 is refused when checked.
  for (const auto c : {FitCase{4052, true}, FitCase{4053, false}}) {  // stored sizes 4054 and 4055
    TZIDBaseFieldManager m;
    m.FieldDefs().InternalAddCreated().SetType(kDtChar, c.charSize);
    m.Prepare();
    if (c.fits) {
      EXPECT_NO_THROW(m.CheckRecordFitsPage(4056));
      EXPECT_EQ(TZIDBaseFieldManager::RecordsPerPage(4056, m.StoredRecordSize()), 1);
    } else {
      EXPECT_ZID_ERROR(m.CheckRecordFitsPage(4056), kNativeRecordTooLarge);
    }
  }
  // The quotient 364.49 is rounded down to whole records.
  EXPECT_EQ(TZIDBaseFieldManager::RecordsPerPage(4056, 11), 364);  // 4055 / 11.125
}

TEST_F(FieldManagerTest, CountersFileRoundTrip) {
  TZIDFieldDef& id = Add({"ID", kDtAutoinc, 0});
  id.AutoincInitialValue = 41;
  Add({"Nome", kDtString, 10});
  fm.Prepare();
  fm.NextAutoincValue(0);
  TZIDMetaStream s;
  // The stream holds the field count in 4 bytes, then one 8-byte counter per field, then the
  // change count and record count in 4 bytes each.
  fm.SaveCounters(s, {9, 3});
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{2,  0, 0, 0,                 // F
                                             42, 0, 0, 0, 0, 0, 0, 0,     // ID
                                             0,  0, 0, 0, 0, 0, 0, 0,     // Nome is no autoinc
                                             9,  0, 0, 0, 3, 0, 0, 0}));  // change count, records
  TZIDBaseFieldManager other;
  other.FieldDefs().Assign(fm.FieldDefs());
  other.Prepare();
  // A fresh manager starts at the initial 41 until the loaded stream sets 42.
  EXPECT_EQ(other.AutoincCounters()[0], 41);
  s.Seek(0);
  TZIDTableCounts counts;
  other.LoadCounters(s, counts);
  EXPECT_EQ(other.AutoincCounters()[0], 42);
  EXPECT_EQ(counts.TableChangeCount, 9);
  EXPECT_EQ(counts.RecordCount, 3);

  // The field count 0x0FFFFFFF is far more than the 3 bytes that follow, so loading raises.
  TZIDMetaStream damaged({0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3});
  EXPECT_ZID_ERROR(other.LoadCounters(damaged, counts), kRdCntValue);
  // A field count of 0 loads no counters. The autoinc field then has no counter to advance, and
  // NextAutoincValue raises.
  TZIDMetaStream fewer({0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});  // no counters at all
  other.LoadCounters(fewer, counts);
  EXPECT_ZID_ERROR(other.NextAutoincValue(0), kNativeAutoincCounterNo);
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

// An entry with a real ObjectID is keyed by it. One with ObjectID -1 is keyed by name, ignoring
// letter case. That leaves three entries: key 5 holding 2, "SeqA" holding 11, and key 6.
TEST(SessionLastValues, EntriesReplaceTheirKey) {
  SetUserLocaleName("en_US");
  TZIDSessionLastValues s(true);
  s.SetLastValue(5, 1);
  s.SetLastValue(5, 2);
  s.Store({-1, "SeqA", 10});
  s.Store({-1, "seqa", 11});  // same name, letter case ignored
  s.Store({6, "SeqA", 12});   // keyed by ObjectID: the named entry stays
  EXPECT_EQ(s.Count(), 3);
  int64_t v = 0;
  ASSERT_TRUE(s.GetLastValue(5, v));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(s.FindByName("SEQA")->LastValue, 11);
  // -1 is no ObjectID key, so the named entry is not found by it.
  EXPECT_FALSE(s.GetLastValue(-1, v));
  s.RemoveByObjectID(5);
  EXPECT_FALSE(s.GetLastValue(5, v));
}

}  // namespace
}  // namespace zid
