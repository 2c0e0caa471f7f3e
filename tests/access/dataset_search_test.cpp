// The dataset's searches and views against a brute-force reference (every
// record held in a C++ vector and tested one by one): ranges on one- and
// two-field, descending and case-insensitive indexes with inclusive,
// exclusive and partial ends and NULL keys; FindKey and FindNearest before,
// between and after all keys; Locate with and without an index; filters by
// callback with NULLs, alone and with a range; edits that move a record out
// of the view; filters by condition with their options (letter case,
// partial compare); the cursor's CompileFilter, DropFilter and
// FindByExpression; filters served by a seek along the index against the
// same filters scanned. Run on a memory table and on a table in the
// database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <random>

#include "access/record_condition.h"
#include "dataset_fixture.h"

namespace zid {
namespace {

using test::ErrorText;

struct Row {
  int32_t id;
  std::optional<std::string> a;  // lower-case letters
  std::optional<int32_t> b;
  std::optional<std::string> c;  // mixed case
};

TZIDVariant TextValue(const std::string& s) {
  TZIDVariant v;
  v.SetText(s);
  return v;
}
TZIDVariant Int(int32_t i) {
  TZIDVariant v;
  v.SetInteger(i);
  return v;
}
TZIDVariant Null() { return TZIDVariant(kStString); }

// A key value of the reference: text, integer or NULL.
using Key = std::variant<std::monostate, std::string, int32_t>;

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

struct KeyColumn {
  std::string field;
  bool descending = false;
  bool nocase = false;
};

Key KeyOf(const Row& r, const std::string& field) {
  if (field == "A") return r.a ? Key(*r.a) : Key();
  if (field == "B") return r.b ? Key(*r.b) : Key();
  return r.c ? Key(*r.c) : Key();
}

// Index order of one column's values; a partial bound compares as many
// characters as it has.
int CompareKey(const Key& value, const Key& bound, const KeyColumn& column, bool partial) {
  int r;
  if (value.index() == 0 || bound.index() == 0) {
    r = value.index() == bound.index() ? 0 : (value.index() == 0 ? -1 : 1);
  } else if (value.index() == 2) {
    const int32_t x = std::get<2>(value), y = std::get<2>(bound);
    r = x < y ? -1 : x > y;
  } else {
    std::string x = std::get<1>(value), y = std::get<1>(bound);
    if (column.nocase) x = Lower(x), y = Lower(y);
    if (partial) x = x.substr(0, y.size());
    r = x.compare(y) < 0 ? -1 : x.compare(y) > 0;
  }
  return column.descending ? -r : r;
}

int CompareRow(const Row& row, const std::vector<Key>& bound, const std::vector<KeyColumn>& index, bool partial) {
  for (size_t i = 0; i < bound.size(); ++i)
    if (const int r = CompareKey(KeyOf(row, index[i].field), bound[i], index[i], partial)) return r;
  return 0;
}

TZIDVariant ToVariant(const Key& k) {
  if (k.index() == 1) return TextValue(std::get<1>(k));
  if (k.index() == 2) return Int(std::get<2>(k));
  return Null();
}
std::vector<TZIDVariant> ToVariants(const std::vector<Key>& keys) {
  std::vector<TZIDVariant> out;
  for (const Key& k : keys) out.push_back(ToVariant(k));
  return out;
}

const std::map<std::string, std::vector<KeyColumn>> kIndexes = {
    {"ByA", {{"A"}}},         {"ByAB", {{"A"}, {"B"}}}, {"ByBDesc", {{"B", true}}}, {"ByCNocase", {{"C", false, true}}},
    {"ByAC", {{"A"}, {"C"}}},
};

class DatasetSearchTest : public test::DatasetFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    DatasetFixture::SetUp();
    db.SetFlushOnCommit(false);
    Drop();
    TZIDTable maker("Maker");
    maker.SetDatabaseName(GetParam());
    maker.SetTableName("Search");
    maker.CreateTable({{"Id", kDtInteger, 0}, {"A", kDtString, 8}, {"B", kDtInteger, 0}, {"C", kDtString, 8}});
    t = MakeDataset("Search", GetParam());
    t->Open();
    std::mt19937 random(11);
    const char* cs[] = {"Ab", "aB", "ab", "Ba", "bb", "CA", "c", "ca", "Cb"};
    for (int32_t id = 1; id <= 400; ++id) {
      Row r{id, {}, {}, {}};
      if (random() % 8) {
        std::string a;
        for (unsigned n = 1 + random() % 3; n > 0; --n) a += static_cast<char>('a' + random() % 4);
        r.a = a;
      }
      if (random() % 6) r.b = static_cast<int32_t>(random() % 60);
      if (random() % 7) r.c = cs[random() % 9];
      Append(r);
    }
    for (const auto& [name, columns] : kIndexes) {
      TZIDIndexDef def;
      def.Name = name;
      for (const KeyColumn& c : columns) {
        TZIDIndexColumn column;
        column.FieldName = c.field;
        column.Descending = c.descending;
        column.CaseInsensitive = c.nocase;
        def.Columns.push_back(column);
      }
      t->Cursor()->AddIndex(def);
    }
  }
  void TearDown() override {
    t.reset();
    Drop();
  }
  void Drop() {
    TZIDTable drop("Drop");
    drop.SetDatabaseName(GetParam());
    drop.SetTableName("Search");
    try {
      drop.DeleteTable();
    } catch (...) {}
  }
  void Append(const Row& r) {
    t->Append();
    Write(r);
    t->Post();
    rows.push_back(r);
  }
  void Write(const Row& r) {
    t->SetData(t->FieldByName("Id"), &r.id);
    if (r.a) t->SetText(t->FieldByName("A"), *r.a);
    else t->SetNull(t->FieldByName("A"));
    if (r.b) t->SetData(t->FieldByName("B"), &*r.b);
    else t->SetNull(t->FieldByName("B"));
    if (r.c) t->SetText(t->FieldByName("C"), *r.c);
    else t->SetNull(t->FieldByName("C"));
  }
  int32_t Id() {
    int32_t id = 0;
    t->GetData(t->FieldByName("Id"), &id);
    return id;
  }
  Row& RowOf(int32_t id) {
    return *std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; });
  }
  // The ids the dataset shows, first to last; and checks that Last/Prior
  // show the same in reverse and RecNo counts 1, 2, ...
  std::vector<int32_t> Visible() {
    std::vector<int32_t> ids;
    int64_t n = 0;
    for (t->First(); !t->Eof(); t->Next()) {
      ids.push_back(Id());
      EXPECT_EQ(t->RecNo(), ++n);
    }
    std::vector<int32_t> back;
    for (t->Last(); !t->Bof(); t->Prior()) back.push_back(Id());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, ids);
    EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(ids.size()));
    // Record numbers lead to the same records.
    for (size_t n = 1; n <= ids.size(); n += 1 + ids.size() / 5) {
      t->SetRecNo(static_cast<int64_t>(n));
      EXPECT_EQ(Id(), ids[n - 1]) << "record number " << n;
    }
    return ids;
  }
  static std::vector<int32_t> Sorted(std::vector<int32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::unique_ptr<TZIDTable> t;
  std::vector<Row> rows;
};

struct RangeCase {
  const char* index;
  std::vector<Key> start, end;  // empty: open
  bool startExclusive, endExclusive, partial;
};

TEST_P(DatasetSearchTest, RangesShowWhatABruteForceScanFinds) {
  const RangeCase cases[] = {
      {"ByA", {std::string("b")}, {std::string("c")}, false, false, false},
      {"ByA", {std::string("b")}, {std::string("c")}, true, true, false},
      {"ByA", {std::string("b")}, {std::string("c")}, false, false, true},    // every text beginning with b or c
      {"ByA", {std::string("ab")}, {std::string("ab")}, false, false, true},  // one prefix
      {"ByA", {Key()}, {Key()}, false, false, false},                         // the NULL keys alone
      {"ByA", {}, {std::string("a")}, false, true, false},                    // NULLs and nothing else
      {"ByA", {std::string("zz")}, {}, false, false, false},                  // after every key
      {"ByA", {std::string("c")}, {std::string("b")}, false, false, false},   // empty: start after end
      {"ByAB", {std::string("b"), 10}, {std::string("b"), 30}, false, true, false},
      {"ByAB", {std::string("b")}, {std::string("c"), 5}, true, false, false},  // a one-field start
      {"ByAB", {std::string("a"), Key()}, {std::string("a"), 0}, false, false, false},
      {"ByBDesc", {40}, {20}, false, false, false},  // descending: the start is the greater
      {"ByBDesc", {40}, {}, true, false, false},     // and the NULLs come last
      {"ByCNocase", {std::string("AB")}, {std::string("b")}, false, false, false},
      {"ByCNocase", {std::string("c")}, {std::string("C")}, false, false, true},
  };
  int nonEmpty = 0;
  for (const RangeCase& c : cases) {
    const std::vector<KeyColumn>& index = kIndexes.at(c.index);
    SCOPED_TRACE(std::string(c.index) + " case " + std::to_string(&c - cases));
    t->SetIndexName(c.index);
    t->CancelRange();
    // Through SetRange's values when both ends are set, else end by end.
    if (!c.start.empty() && !c.end.empty()) {
      t->SetRange(ToVariants(c.start), ToVariants(c.end), c.startExclusive, c.endExclusive, c.partial);
    } else {
      if (!c.start.empty()) {
        t->SetRangeStart();
        t->SetKeyExclusive(c.startExclusive);
        t->SetKeyPartial(c.partial);
        t->SetKeyFieldCount(static_cast<int>(c.start.size()));
        for (size_t i = 0; i < c.start.size(); ++i)
          if (c.start[i].index() == 1) t->SetText(t->FieldByName(index[i].field), std::get<1>(c.start[i]));
          else if (c.start[i].index() == 2) t->SetData(t->FieldByName(index[i].field), &std::get<2>(c.start[i]));
      }
      if (!c.end.empty()) {
        t->SetRangeEnd();
        t->SetKeyExclusive(c.endExclusive);
        t->SetKeyPartial(c.partial);
        t->SetKeyFieldCount(static_cast<int>(c.end.size()));
        for (size_t i = 0; i < c.end.size(); ++i)
          if (c.end[i].index() == 1) t->SetText(t->FieldByName(index[i].field), std::get<1>(c.end[i]));
          else if (c.end[i].index() == 2) t->SetData(t->FieldByName(index[i].field), &std::get<2>(c.end[i]));
      }
      t->ApplyRange();
    }
    std::vector<int32_t> expected;
    for (const Row& r : rows) {
      if (!c.start.empty()) {
        const int s = CompareRow(r, c.start, index, c.partial);
        if (s < 0 || (s == 0 && c.startExclusive)) continue;
      }
      if (!c.end.empty()) {
        const int e = CompareRow(r, c.end, index, c.partial);
        if (e > 0 || (e == 0 && c.endExclusive)) continue;
      }
      expected.push_back(r.id);
    }
    const std::vector<int32_t> shown = Visible();
    EXPECT_EQ(Sorted(shown), Sorted(expected));
    if (!expected.empty() && expected.size() < rows.size()) ++nonEmpty;
    // In index order.
    for (size_t i = 1; i < shown.size(); ++i) {
      std::vector<Key> previous;
      for (const KeyColumn& column : index) previous.push_back(KeyOf(RowOf(shown[i - 1]), column.field));
      EXPECT_GE(CompareRow(RowOf(shown[i]), previous, index, false), 0);
    }
  }
  // The reference is no empty test: most ranges hold some records, not all.
  EXPECT_GE(nonEmpty, 11);
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(rows.size()));
}

TEST_P(DatasetSearchTest, FindKeyAndFindNearestBeforeBetweenAndAfterEveryKey) {
  struct FindCase {
    const char* index;
    std::vector<Key> key;
  };
  const FindCase cases[] = {
      {"ByA", {std::string("b")}},
      {"ByA", {std::string("bbb")}},
      {"ByA", {std::string("a")}},
      {"ByA", {std::string("zz")}},
      {"ByA", {Key()}},
      {"ByAB", {std::string("c"), 7}},
      {"ByAB", {std::string("c")}},
      {"ByBDesc", {30}},
      {"ByBDesc", {100}},
      {"ByCNocase", {std::string("CA")}},
  };
  int exacts = 0;
  for (const FindCase& c : cases) {
    const std::vector<KeyColumn>& index = kIndexes.at(c.index);
    SCOPED_TRACE(std::string(c.index) + " case " + std::to_string(&c - cases));
    t->SetIndexName(c.index);
    // The reference: the least key at or after, and whether it equals.
    const Row* nearest = nullptr;
    for (const Row& r : rows) {
      if (CompareRow(r, c.key, index, false) < 0) continue;
      if (!nearest) {
        nearest = &r;
        continue;
      }
      std::vector<Key> best;
      for (const KeyColumn& column : index) best.push_back(KeyOf(*nearest, column.field));
      if (CompareRow(r, best, index, false) < 0) nearest = &r;
    }
    const bool exact = nearest && CompareRow(*nearest, c.key, index, false) == 0;
    exacts += exact;
    t->First();
    const int32_t before = Id();
    EXPECT_EQ(t->FindKey(ToVariants(c.key)), exact);
    if (exact) {
      EXPECT_EQ(CompareRow(RowOf(Id()), c.key, index, false), 0);
    } else {
      EXPECT_EQ(Id(), before);  // a miss leaves the record where it was
    }
    EXPECT_EQ(t->FindNearest(ToVariants(c.key)), nearest != nullptr);
    if (nearest) {
      std::vector<Key> want;
      for (const KeyColumn& column : index) want.push_back(KeyOf(*nearest, column.field));
      EXPECT_EQ(CompareRow(RowOf(Id()), want, index, false), 0);
      // The first of its equals: the one before it is lower.
      t->Prior();
      if (!t->Bof()) {
        EXPECT_LT(CompareRow(RowOf(Id()), want, index, false), 0);
      }
    } else {
      t->Next();
      EXPECT_TRUE(t->Eof());  // the last record
    }
  }
  EXPECT_GE(exacts, 5);
}

TEST_P(DatasetSearchTest, LocateAndLookupWithAndWithoutAnIndex) {
  struct LocateCase {
    std::vector<std::string> fields;
    std::vector<Key> values;
    TZIDLocateOptions options;
  };
  const LocateCase cases[] = {
      {{"A"}, {std::string("bc")}, {}},
      {{"A"}, {std::string("b")}, {false, true}},   // partial, through ByA
      {{"C"}, {std::string("ca")}, {true, false}},  // no case, through ByCNocase
      {{"C"}, {std::string("ca")}, {}},             // case: no index fits
      {{"C"}, {std::string("C")}, {true, true}},
      {{"A", "B"}, {std::string("a"), 3}, {}},  // through ByAB
      {{"B", "A"}, {3, std::string("a")}, {}},  // no index in that order
      {{"B"}, {Key()}, {}},                     // NULL finds NULL
      {{"A"}, {std::string("zzz")}, {}},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    auto matches = [&](const Row& r) {
      for (size_t i = 0; i < c.fields.size(); ++i) {
        const Key value = KeyOf(r, c.fields[i]);
        const Key& want = c.values[i];
        if (value.index() != want.index()) return false;
        if (want.index() == 2 && std::get<2>(value) != std::get<2>(want)) return false;
        if (want.index() == 1) {
          std::string x = std::get<1>(value), y = std::get<1>(want);
          if (c.options.CaseInsensitive) x = Lower(x), y = Lower(y);
          if (c.options.PartialKey) x = x.substr(0, y.size());
          if (x != y) return false;
        }
      }
      return true;
    };
    const bool any = std::any_of(rows.begin(), rows.end(), matches);
    for (const char* order : {"", "ByBDesc"}) {
      t->SetIndexName(order);
      t->First();
      const int32_t before = Id();
      EXPECT_EQ(t->Locate(c.fields, ToVariants(c.values), c.options), any);
      if (any) {
        EXPECT_TRUE(matches(RowOf(Id())));
      } else {
        EXPECT_EQ(Id(), before);
      }
    }
    t->First();
    const int32_t here = Id();
    auto looked = t->Lookup(c.fields, ToVariants(c.values), {"Id"});
    EXPECT_EQ(Id(), here);  // Lookup does not move
    if (!c.options.CaseInsensitive && !c.options.PartialKey) {
      ASSERT_EQ(looked.has_value(), any);
      if (any) {
        EXPECT_TRUE(matches(RowOf(looked->at(0).GetInteger())));
      }
    }
  }
}

TEST_P(DatasetSearchTest, FiltersWithNullsAloneAndWithARangeAndEditsLeaveTheView) {
  // B > 20: a NULL B is not greater (unknown), so it never passes.
  t->OnFilterRecord = [](TZIDDataSet& d) {
    int32_t b = 0;
    return d.GetData(d.FieldByName("B"), &b) && b > 20;
  };
  t->SetFiltered(true);
  auto passes = [](const Row& r) { return r.b && *r.b > 20; };
  std::vector<int32_t> expected;
  for (const Row& r : rows)
    if (passes(r)) expected.push_back(r.id);
  EXPECT_EQ(Sorted(Visible()), Sorted(expected));

  // With a range on A in [b, c] besides.
  t->SetIndexName("ByA");
  t->SetRange({TextValue("b")}, {TextValue("c")});
  std::vector<int32_t> both;
  for (const Row& r : rows)
    if (passes(r) && r.a && *r.a >= "b" && *r.a <= "c") both.push_back(r.id);
  EXPECT_EQ(Sorted(Visible()), Sorted(both));
  ASSERT_FALSE(both.empty());

  // An edit that moves the active record out of the range: it leaves, and
  // the next one becomes active.
  t->First();
  const int32_t moved = Id();
  t->Edit();
  t->SetText(t->FieldByName("A"), "d");
  t->Post();
  RowOf(moved).a = "d";
  EXPECT_NE(Id(), moved);
  std::erase(both, moved);
  EXPECT_EQ(Sorted(Visible()), Sorted(both));
  // One out of the filter alone.
  t->First();
  const int32_t filtered = Id();
  t->Edit();
  int32_t low = 1;
  t->SetData(t->FieldByName("B"), &low);
  t->Post();
  std::erase(both, filtered);
  EXPECT_EQ(Sorted(Visible()), Sorted(both));

  t->SetFiltered(false);
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(rows.size()));
  t->SetIndexName("");
  EXPECT_NE(ErrorText([&] { t->SetRange({TextValue("a")}, {TextValue("b")}); }).find("20258"), std::string::npos);
}

// A filter by condition sees what the same condition over the reference
// sees, NULL being unknown (neither B > 20 nor NOT (B > 20) lets a NULL B
// through); with a callback besides, both must accept; a text that does not
// parse, or names no field, is refused with its place.
TEST_P(DatasetSearchTest, FilterConditionsWithNullsAndACallbackBesides) {
  struct Case {
    const char* condition;
    std::function<bool(const Row&)> passes;
  };
  const Case cases[] = {
      {"B > 20", [](const Row& r) { return r.b && *r.b > 20; }},
      {"NOT (B > 20)", [](const Row& r) { return r.b && !(*r.b > 20); }},
      {"B IS NULL OR A = 'b'", [](const Row& r) { return !r.b || (r.a && *r.a == "b"); }},
      {"a BETWEEN 'b' AND 'c' AND b % 2 = 0",
       [](const Row& r) { return r.a && *r.a >= "b" && *r.a <= "c" && r.b && *r.b % 2 == 0; }},
      {"C LIKE 'a%'",
       [](const Row& r) { return r.c && !r.c->empty() && std::tolower(static_cast<unsigned char>((*r.c)[0])) == 'a'; }},
  };
  t->SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    t->SetFilter(c.condition);
    std::vector<int32_t> expected;
    for (const Row& r : rows)
      if (c.passes(r)) expected.push_back(r.id);
    EXPECT_EQ(Sorted(Visible()), Sorted(expected));
  }
  t->SetFilter("B > 20");
  t->OnFilterRecord = [](TZIDDataSet& d) { return d.GetText(d.FieldByName("A")).value_or("") == "a"; };
  t->RefreshFilter();
  std::vector<int32_t> both;
  for (const Row& r : rows)
    if (r.b && *r.b > 20 && r.a && *r.a == "a") both.push_back(r.id);
  EXPECT_EQ(Sorted(Visible()), Sorted(both));
  t->OnFilterRecord = nullptr;
  EXPECT_NE(ErrorText([&] { t->SetFilter("B >"); }).find("line 1, column"), std::string::npos);
  EXPECT_EQ(t->Filter(), "B > 20");
  EXPECT_NE(ErrorText([&] { t->SetFilter("Nope = 1"); }).find("No such field: Nope"), std::string::npos);
  t->SetFiltered(false);
  t->SetFilter("");
  EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(rows.size()));
}

// FilterOptions: without letter case, texts of both sides of comparisons,
// IN and LIKE meet in one case; a text field compared by = or <> with a
// text ending in '*' matches by prefix unless NoPartialCompare is set.
TEST_P(DatasetSearchTest, FilterOptionsCaseAndPartialCompare) {
  auto starts = [](const std::optional<std::string>& s, const std::string& prefix) {
    return s && s->compare(0, prefix.size(), prefix) == 0;
  };
  auto lower = [](const std::optional<std::string>& s) { return s ? std::optional<std::string>(Lower(*s)) : s; };
  struct Case {
    const char* condition;
    TZIDFilterOptions options;
    std::function<bool(const Row&)> passes;
  };
  const TZIDFilterOptions plain, nocase{true, false}, exact{false, true};
  const Case cases[] = {
      {"C = 'ab'", plain, [](const Row& r) { return r.c == "ab"; }},
      {"C = 'ab'", nocase, [&](const Row& r) { return lower(r.c) == "ab"; }},
      {"C = 'C*'", plain, [&](const Row& r) { return starts(r.c, "C"); }},
      {"C = 'C*'", nocase, [&](const Row& r) { return starts(lower(r.c), "c"); }},
      {"C = 'C*'", exact, [](const Row&) { return false; }},
      {"C <> 'a*'", plain, [&](const Row& r) { return r.c && !starts(r.c, "a"); }},
      {"'b*' = A", plain, [&](const Row& r) { return starts(r.a, "b"); }},
      {"A = '*'", plain, [](const Row&) { return false; }},
      {"C = 'Ab*' OR B > 50", nocase, [&](const Row& r) { return starts(lower(r.c), "ab") || (r.b && *r.b > 50); }},
      {"C IN ('ab', 'CA')", nocase, [&](const Row& r) { return lower(r.c) == "ab" || lower(r.c) == "ca"; }},
      {"C IN ('ab', 'CA')", plain, [](const Row& r) { return r.c == "ab" || r.c == "CA"; }},
      {"C < 'b'", nocase, [&](const Row& r) { return starts(lower(r.c), "a"); }},
      {"C LIKE 'c_'", plain, [&](const Row& r) { return r.c && r.c->size() == 2 && starts(lower(r.c), "c"); }},
      {"C LIKE 'C%' AND C = 'c*'", nocase, [&](const Row& r) { return starts(lower(r.c), "c"); }},
  };
  t->SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + (c.options.CaseInsensitive ? " nocase" : "") +
                 (c.options.NoPartialCompare ? " exact" : ""));
    t->SetFilterOptions(c.options);
    t->SetFilter(c.condition);
    std::vector<int32_t> expected;
    for (const Row& r : rows)
      if (c.passes(r)) expected.push_back(r.id);
    EXPECT_EQ(Sorted(Visible()), Sorted(expected));
  }
  // Options changed under a set filter apply at once.
  t->SetFilterOptions(plain);
  t->SetFilter("C = 'cA'");
  EXPECT_TRUE(Visible().empty());
  t->SetFilterOptions(nocase);
  std::vector<int32_t> expected;
  for (const Row& r : rows)
    if (lower(r.c) == "ca") expected.push_back(r.id);
  EXPECT_EQ(Sorted(Visible()), Sorted(expected));
}

// The cursor's own filter by condition and its search by condition: the
// count follows the compiled filter and comes back when it is dropped; the
// search finds the first record in storage order through the filter and
// leaves the position alone when none matches; faults are refused with
// the filter as it was.
TEST_P(DatasetSearchTest, CursorCompileFilterAndFindByExpression) {
  t->Close();
  t->Open();
  TZIDCursor& cursor = *t->Cursor();
  auto count = [&](const std::function<bool(const Row&)>& passes) {
    return static_cast<int64_t>(std::count_if(rows.begin(), rows.end(), passes));
  };
  auto currentId = [&] { return cursor.GetFieldValue(0, cursor.RecordBuffer.data()).GetInteger(); };
  // The first record in the cursor's own order (through its filter) that
  // passes; the walk leaves the cursor at the end.
  auto firstId = [&](const std::function<bool(const Row&)>& passes) {
    cursor.GoToBeginning();
    while (cursor.ReadRecord(nullptr, 1) == 0)
      if (passes(RowOf(currentId()))) return currentId();
    return -1;
  };
  const auto bOver40 = [](const Row& r) { return r.b && *r.b > 40; };
  cursor.CompileFilter("B > 40");
  EXPECT_EQ(cursor.VisibleRecordCount(), count(bOver40));
  cursor.CompileFilter("c = 'ca*'", {true, false});
  const auto cStartsCa = [](const Row& r) { return r.c && Lower(r.c->substr(0, 2)) == "ca"; };
  EXPECT_EQ(cursor.VisibleRecordCount(), count(cStartsCa));

  // Through the filter: the first record with C like ca* and B under 20.
  const int32_t expected = firstId([&](const Row& r) { return cStartsCa(r) && r.b && *r.b < 20; });
  ASSERT_TRUE(cursor.FindByExpression("B < 20"));
  EXPECT_EQ(currentId(), expected);
  const RecordID at = cursor.CurrentRecordID;
  EXPECT_FALSE(cursor.FindByExpression("B > 1000"));
  EXPECT_EQ(cursor.CurrentRecordID, at);
  EXPECT_NE(ErrorText([&] { cursor.FindByExpression("B <"); }).find("line 1, column"), std::string::npos);
  EXPECT_NE(ErrorText([&] { cursor.FindByExpression("  "); }).find("Nil pointer"), std::string::npos);
  EXPECT_NE(ErrorText([&] { cursor.CompileFilter("Z = 1"); }).find("No such field: Z"), std::string::npos);
  EXPECT_EQ(cursor.VisibleRecordCount(), count(cStartsCa));

  cursor.DropFilter();
  EXPECT_EQ(cursor.VisibleRecordCount(), static_cast<int64_t>(rows.size()));
  const int32_t unfiltered = firstId([](const Row& r) { return r.a == "dd" && !r.c; });
  ASSERT_TRUE(cursor.FindByExpression("A = 'dd' AND C IS NULL"));
  EXPECT_EQ(currentId(), unfiltered);
  cursor.CompileFilter("B > 40");
  cursor.CompileFilter("");
  EXPECT_FALSE(cursor.HasFilter());
}

// A filter whose top-level AND holds an equality, prefix or bounds on the
// leading fields of the active index is served by a seek along it: the
// same records in the same order, counts, record numbers and moves as the
// same condition scanned (hidden behind an OR, which no seek can serve),
// and as the reference. Values a field does not hold exactly, NULLs, the
// options' letter case and ORs are scanned.
TEST_P(DatasetSearchTest, FiltersSeekAlongTheIndexAndShowWhatTheScanShows) {
  auto starts = [](const std::optional<std::string>& s, const std::string& prefix) {
    return s && s->compare(0, prefix.size(), prefix) == 0;
  };
  struct Case {
    const char* condition;
    bool nocase;
    const char* seeksOn;  // the indexes that must serve it by a seek
    std::function<bool(const Row&)> passes;
  };
  const Case cases[] = {
      {"A = 'b'", false, "ByA ByAB ByAC", [](const Row& r) { return r.a == "b"; }},
      {"A = 'b' AND B >= 10 AND B < 30", false, "ByA ByAB ByBDesc ByAC",
       [](const Row& r) { return r.a == "b" && r.b && *r.b >= 10 && *r.b < 30; }},
      {"B <= 40 AND A = 'c'", false, "ByA ByAB ByBDesc ByAC",
       [](const Row& r) { return r.a == "c" && r.b && *r.b <= 40; }},
      {"A BETWEEN 'b' AND 'c'", false, "ByA ByAB ByAC", [](const Row& r) { return r.a && *r.a >= "b" && *r.a <= "c"; }},
      {"A = 'b*'", false, "ByA ByAB ByAC", [&](const Row& r) { return starts(r.a, "b"); }},
      {"A = 'b' AND C = 'C*'", false, "ByA ByAB ByAC ByCNocase",
       [&](const Row& r) { return r.a == "b" && starts(r.c, "C"); }},
      {"A = 'bb' AND C >= 'c'", false, "ByA ByAB ByAC ByCNocase",
       [](const Row& r) { return r.a == "bb" && r.c && Lower(*r.c)[0] == 'c'; }},
      {"A = 'b*' AND B = 7", false, "ByA ByAB ByBDesc ByAC",
       [&](const Row& r) { return starts(r.a, "b") && r.b == 7; }},
      {"'c' < A", false, "ByA ByAB ByAC", [](const Row& r) { return r.a && *r.a > "c"; }},
      {"B > 40", false, "ByBDesc", [](const Row& r) { return r.b && *r.b > 40; }},
      {"B BETWEEN 20 AND 40 AND A IS NOT NULL", false, "ByBDesc",
       [](const Row& r) { return r.b && *r.b >= 20 && *r.b <= 40 && r.a; }},
      {"C = 'ab'", false, "ByCNocase", [](const Row& r) { return r.c == "ab"; }},
      {"C >= 'b' AND C < 'c'", false, "ByCNocase",
       [](const Row& r) { return r.c && Lower(*r.c)[0] == 'b'; }},  // by the locale's collation
      {"A > 'c' AND A < 'b'", false, "ByA ByAB ByAC", [](const Row&) { return false; }},
      // Scanned: what a seek could get wrong.
      {"C = 'ab'", true, "", [](const Row& r) { return r.c && Lower(*r.c) == "ab"; }},
      {"B = 2.5", false, "", [](const Row&) { return false; }},
      {"B < 20.5", false, "", [](const Row& r) { return r.b && *r.b <= 20; }},
      {"B = 99999999999", false, "", [](const Row&) { return false; }},
      {"A = 'abcdefghij'", false, "", [](const Row&) { return false; }},
      {"A = NULL", false, "", [](const Row&) { return false; }},
      {"B = '7'", false, "", [](const Row& r) { return r.b == 7; }},
      {"A = 'b' OR B > 50", false, "", [](const Row& r) { return r.a == "b" || (r.b && *r.b > 50); }},
  };
  t->SetFiltered(true);
  for (const char* index : {"ByA", "ByAB", "ByBDesc", "ByCNocase", "ByAC", ""}) {
    t->SetIndexName(index);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.condition) + (c.nocase ? " nocase" : "") + " on '" + index + "'");
      t->SetFilterOptions({c.nocase, false});
      t->SetFilter(std::string("(") + c.condition + ") OR 1 = 0");
      EXPECT_FALSE(t->Cursor()->FilterSeeks());
      const std::vector<int32_t> scanned = Visible();
      t->SetFilter(c.condition);
      const bool seeks =
          *index && (std::string(" ") + c.seeksOn + " ").find(std::string(" ") + index + " ") != std::string::npos;
      EXPECT_EQ(t->Cursor()->FilterSeeks(), seeks);
      EXPECT_EQ(Visible(), scanned);
      std::vector<int32_t> expected;
      for (const Row& r : rows)
        if (c.passes(r)) expected.push_back(r.id);
      EXPECT_EQ(Sorted(scanned), Sorted(expected));
    }
  }

  // Locate, and edits moving records in and out of a sought view.
  t->SetFilterOptions({});
  t->SetIndexName("ByAB");
  t->SetFilter("A = 'b' AND B >= 10");
  ASSERT_TRUE(t->Cursor()->FilterSeeks());
  auto inView = [](const Row& r) { return r.a == "b" && r.b && *r.b >= 10; };
  auto reference = [&] {
    std::vector<int32_t> ids;
    for (const Row& r : rows)
      if (inView(r)) ids.push_back(r.id);
    return Sorted(ids);
  };
  std::vector<int32_t> shown = Visible();
  ASSERT_GE(shown.size(), 2u);
  const Row& second = RowOf(shown[1]);
  EXPECT_TRUE(t->Locate({"Id"}, {Int(second.id)}));
  EXPECT_EQ(Id(), second.id);
  const Row* outside = &*std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return !inView(r); });
  EXPECT_FALSE(t->Locate({"Id"}, {Int(outside->id)}));
  // Out: A changed; in: a new record, and a record of the file changed from
  // outside the view by a second dataset.
  t->First();
  const int32_t leaving = Id();
  t->Edit();
  t->SetText(t->FieldByName("A"), "ba");
  t->Post();
  RowOf(leaving).a = "ba";
  EXPECT_NE(Id(), leaving);
  Append(Row{401, std::string("b"), 12, std::nullopt});
  EXPECT_EQ(Sorted(Visible()), reference());
  {
    auto other = MakeDataset("Search", GetParam());
    other->Open();
    ASSERT_TRUE(other->Locate({"Id"}, {Int(outside->id)}));
    other->Edit();
    other->SetText(other->FieldByName("A"), "b");
    const int32_t b = 33;
    other->SetData(other->FieldByName("B"), &b);
    other->Post();
    RowOf(outside->id).a = "b";
    RowOf(outside->id).b = 33;
  }
  EXPECT_EQ(Sorted(Visible()), reference());
  // A range of the user's takes over from the filter's, and gives it back.
  t->SetRange({TextValue("b"), Int(30)}, {TextValue("b"), Int(59)});
  EXPECT_FALSE(t->Cursor()->FilterSeeks());
  std::vector<int32_t> within;
  for (const Row& r : rows)
    if (inView(r) && *r.b >= 30) within.push_back(r.id);
  EXPECT_EQ(Sorted(Visible()), Sorted(within));
  t->CancelRange();
  EXPECT_TRUE(t->Cursor()->FilterSeeks());
  EXPECT_EQ(Sorted(Visible()), reference());
  t->SetFiltered(false);
  EXPECT_FALSE(t->Cursor()->FilterSeeks());
  EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(rows.size()));
}

// The cursor's CompileFilter seeks alike.
TEST_P(DatasetSearchTest, CursorCompileFilterSeeksOnItsIndex) {
  TZIDCursor& cursor = *t->Cursor();
  t->SetIndexName("ByBDesc");
  cursor.CompileFilter("B >= 50");
  EXPECT_TRUE(cursor.FilterSeeks());
  const int64_t over = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.b && *r.b >= 50; });
  EXPECT_EQ(cursor.VisibleRecordCount(), over);
  cursor.GoToBeginning();
  int64_t read = 0;
  int32_t last = 1000;
  while (cursor.ReadRecord(nullptr, 1) == 0) {
    const auto b = static_cast<int32_t>(cursor.GetFieldValue(2, cursor.RecordBuffer.data()).GetInteger());
    EXPECT_LE(b, last);
    last = b;
    ++read;
  }
  EXPECT_EQ(read, over);
  t->SetIndexName("ByA");
  EXPECT_FALSE(cursor.FilterSeeks());
  EXPECT_EQ(cursor.VisibleRecordCount(), over);
  cursor.DropFilter();
  EXPECT_FALSE(cursor.FilterSeeks());
}

// A filtered cursor counts its records through the filter's seek range,
// and FindByExpression seeks on its own condition's leading terms (in
// storage order along the index they bind most), both alone and within a
// range of the user's: the counts are the reference's,
// the record found is the first of the cursor's order that the reference
// lets through, and a seek tests only the records of its range (a filter
// that counts its calls shows it) where a scan tests every one.
TEST_P(DatasetSearchTest, CountsAndFindByExpressionSeekOnTheirLeadingTerms) {
  auto starts = [](const std::optional<std::string>& s, const std::string& prefix) {
    return s && s->compare(0, prefix.size(), prefix) == 0;
  };
  using Test = std::function<bool(const Row&)>;
  struct Case {
    const char* condition;
    Test passes;
    // The records of the range its leading terms set on ByA (and ByAB) and
    // on ByBDesc, both ends included; null where they set none.
    Test onA, onB;
  };
  const Case cases[] = {
      {"A = 'b'", [](const Row& r) { return r.a == "b"; }, [](const Row& r) { return r.a == "b"; }, nullptr},
      {"A = 'b' AND B >= 10", [](const Row& r) { return r.a == "b" && r.b && *r.b >= 10; },
       [](const Row& r) { return r.a == "b"; }, [](const Row& r) { return r.b && *r.b >= 10; }},
      {"A = 'c*'", [&](const Row& r) { return starts(r.a, "c"); }, [&](const Row& r) { return starts(r.a, "c"); },
       nullptr},
      {"A >= 'cc'", [](const Row& r) { return r.a && *r.a >= "cc"; }, [](const Row& r) { return r.a && *r.a >= "cc"; },
       nullptr},
      {"B > 50", [](const Row& r) { return r.b && *r.b > 50; }, nullptr,
       [](const Row& r) { return r.b && *r.b >= 50; }},
      // Descending: from 3 down, and the NULLs after.
      {"B < 3 AND A IS NOT NULL", [](const Row& r) { return r.b && *r.b < 3 && r.a; }, nullptr,
       [](const Row& r) { return !r.b || *r.b <= 3; }},
      {"A = 'zz'", [](const Row&) { return false; }, [](const Row&) { return false; }, nullptr},
      {"A = 'b' OR B > 55", [](const Row& r) { return r.a == "b" || (r.b && *r.b > 55); }, nullptr, nullptr},
  };
  struct Order {
    const char* index;
    std::vector<TZIDVariant> from, to;  // a range of the user's; none when empty
    Test inRange;
  };
  const Order orders[] = {
      {"", {}, {}, [](const Row&) { return true; }},
      {"ByA", {}, {}, [](const Row&) { return true; }},
      {"ByA", {TextValue("b")}, {TextValue("c")}, [](const Row& r) { return r.a && *r.a >= "b" && *r.a <= "c"; }},
      {"ByAB", {}, {}, [](const Row&) { return true; }},
      {"ByAB", {TextValue("b")}, {TextValue("cc")}, [](const Row& r) { return r.a && *r.a >= "b" && *r.a <= "cc"; }},
      {"ByBDesc", {}, {}, [](const Row&) { return true; }},
      {"ByBDesc", {Int(52)}, {Int(40)}, [](const Row& r) { return r.b && *r.b <= 52 && *r.b >= 40; }},
  };
  auto count = [&](const Test& test) { return static_cast<int64_t>(std::count_if(rows.begin(), rows.end(), test)); };
  TZIDCursor& cursor = *t->Cursor();
  auto currentId = [&] {
    return static_cast<int32_t>(cursor.GetFieldValue(0, cursor.RecordBuffer.data()).GetInteger());
  };
  int seekingCounts = 0, seekingFinds = 0;
  for (const Order& order : orders) {
    t->CancelRange();
    t->SetIndexName(order.index);
    if (!order.from.empty()) t->SetRange(order.from, order.to);
    const int64_t inRange = count(order.inRange);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.condition) + " on '" + order.index + "'" + (order.from.empty() ? "" : " in a range"));
      const Test seekRange = !*order.index ? nullptr : std::string(order.index) == "ByBDesc" ? c.onB : c.onA;
      // The count, the filter counting the records it is asked about.
      auto compiled =
          std::make_shared<const TZIDRecordCondition>(*ParseRecordCondition(c.condition), cursor, TZIDFilterOptions{});
      int64_t asked = 0;
      cursor.SetFilter(
          [&asked, compiled](const uint8_t* record) {
            ++asked;
            return compiled->Passes(record);
          },
          compiled);
      EXPECT_EQ(cursor.VisibleRecordCount(), count([&](const Row& r) { return order.inRange(r) && c.passes(r); }));
      if (!order.from.empty()) {
        EXPECT_EQ(asked, inRange);  // the user's range alone
      } else if (seekRange) {
        EXPECT_TRUE(cursor.FilterSeeks());
        EXPECT_LE(asked, count(seekRange));
        ++seekingCounts;
      } else {
        EXPECT_FALSE(cursor.FilterSeeks());
        EXPECT_EQ(asked, static_cast<int64_t>(rows.size()));
      }
      // The reference's first record in the cursor's order (the walk of the
      // range alone, each record tested in C++).
      cursor.SetFilter({});
      int32_t first = -1;
      cursor.GoToBeginning();
      while (first < 0 && cursor.ReadRecord(nullptr, 1) == 0)
        if (c.passes(RowOf(currentId()))) first = currentId();
      // The search, through a filter that lets everything through and
      // counts.
      cursor.SetFilter([&asked](const uint8_t*) {
        ++asked;
        return true;
      });
      cursor.GoToBeginning();
      cursor.ReadRecord(nullptr, 1);
      const RecordID before = cursor.CurrentRecordID;
      asked = 0;
      const bool found = cursor.FindByExpression(c.condition);
      EXPECT_EQ(found, first >= 0);
      if (found) {
        EXPECT_EQ(currentId(), first);
      } else {
        EXPECT_EQ(cursor.CurrentRecordID, before);
      }
      // A condition that seeks on the index (in storage order, on the one
      // it binds most) asks about no record outside its own range and the
      // user's.
      const Test findRange = *order.index ? seekRange : c.onA ? c.onA : c.onB;
      if (findRange) {
        EXPECT_LE(asked, count([&](const Row& r) { return findRange(r) && order.inRange(r); }));
        ++seekingFinds;
      }
      cursor.SetFilter({});
    }
  }
  EXPECT_GE(seekingCounts, 12);
  EXPECT_GE(seekingFinds, 31);
}

INSTANTIATE_TEST_SUITE_P(Stores, DatasetSearchTest, ::testing::Values("Db1", "MEMORY"),
                         [](const auto& info) { return std::string(info.param) == "Db1" ? "File" : "Memory"; });

}  // namespace
}  // namespace zid
