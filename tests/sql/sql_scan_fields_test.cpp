// A scan reads only the fields a statement uses, each record where it lies
// (the copy of its page) when no BLOB is read, the filter's fields first;
// a sort that keeps the least n rows weighs a row by its order's fields
// before reading the rest. These tests hold the results of such reads
// against rows made in the test: a filter on one field and a projection of
// others over many pages, NULL fields, long texts and BLOB fields beside
// them, a table replaced by one with a field more under a prepared
// statement, another connection's change between two rows of a scan, and
// ORDER BY ... LIMIT with ties, NULLs, OFFSET, filters and computed outputs,
// and texts ordered in each collation, weighed by what is known of their
// bytes once read.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "access/table_dataset.h"
#include "sql_fixture.h"
#include "table/collation.h"
#include "table/field_types.h"

namespace zid::test {
namespace {

constexpr int kRows = 2500;

struct Row {
  int id;
  bool kNull;
  int k;
  std::string v;  // empty: NULL (an empty text is stored as NULL)
  bool xNull;
  double x;
};

// Deterministic rows: every 7th k and every 11th x NULL, v NULL every 13th,
// texts of 1 to 200 characters with many equal ones (ties in an order).
std::vector<Row> MakeRows() {
  std::vector<Row> rows;
  for (int i = 1; i <= kRows; ++i) {
    Row r;
    r.id = i;
    r.kNull = i % 7 == 0;
    r.k = (i * 37) % 101;
    r.v = i % 13 == 0 ? std::string() : std::string(1 + (i * 53) % 200, static_cast<char>('a' + (i * 31) % 26));
    r.xNull = i % 11 == 0;
    r.x = static_cast<double>((i * 7919) % 1000) / 4.0;
    rows.push_back(r);
  }
  return rows;
}

class SqlScanFieldsTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    rows_ = MakeRows();
    Run("CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, v VARCHAR(200), x DOUBLE, b BLOB)");
    Run("BEGIN");
    auto insert = sql_->Prepare("INSERT INTO t (id, k, v, x, b) VALUES (?, ?, ?, ?, ?)");
    for (const Row& r : rows_)
      sql_->Execute(*insert,
                    {SqlInteger(r.id), r.kNull ? SqlNull() : SqlInteger(r.k), r.v.empty() ? SqlNull() : SqlText(r.v),
                     r.xNull ? SqlNull() : SqlReal(r.x), r.id % 5 == 0 ? SqlNull() : SqlText(Blob(r.id))});
    Run("COMMIT");
  }

  static std::string Blob(int id) { return std::string(static_cast<size_t>(300 + id % 700), 'B') + std::to_string(id); }
  static std::string Value(const Row& r, char column) {
    switch (column) {
      case 'i':
        return std::to_string(r.id);
      case 'k':
        return r.kNull ? "NULL" : std::to_string(r.k);
      case 'v':
        return r.v.empty() ? "NULL" : r.v;
      case 'b':
        return r.id % 5 == 0 ? "NULL" : Blob(r.id);
      default:
        return r.xNull ? "NULL" : SqlToText(SqlReal(r.x));
    }
  }
  // The rows as the query's text: the columns named by letters.
  static std::string Lines(const std::vector<Row>& rows, const std::string& columns) {
    std::string out;
    for (const Row& r : rows) {
      for (size_t c = 0; c < columns.size(); ++c) out += (c ? "|" : "") + Value(r, columns[c]);
      out += "\n";
    }
    return out;
  }
  template <typename Pred>
  std::vector<Row> Where(Pred pred) const {
    std::vector<Row> out;
    for (const Row& r : rows_)
      if (pred(r)) out.push_back(r);
    return out;
  }

  std::vector<Row> rows_;
};

// A filter on one field, the projection of others: each row that passes
// has exactly its own values, over every page, NULLs included.
TEST_F(SqlScanFieldsTest, FilterOnOneFieldProjectionOfOthers) {
  EXPECT_EQ(Query("SELECT id, k, v FROM t WHERE x BETWEEN 50 AND 60"),
            Lines(Where([](const Row& r) { return !r.xNull && r.x >= 50 && r.x <= 60; }), "ikv"));
  EXPECT_EQ(Query("SELECT v, id FROM t WHERE k = 3"),
            Lines(Where([](const Row& r) { return !r.kNull && r.k == 3; }), "vi"));
  EXPECT_EQ(Query("SELECT id FROM t WHERE v IS NULL"), Lines(Where([](const Row& r) { return r.v.empty(); }), "i"));
  EXPECT_EQ(Query("SELECT x, k FROM t WHERE k IS NULL AND x IS NOT NULL"),
            Lines(Where([](const Row& r) { return r.kNull && !r.xNull; }), "xk"));
  // A filter on a text field, the other fields read after it.
  EXPECT_EQ(Query("SELECT id, x FROM t WHERE v = 'ccc'"),
            Lines(Where([](const Row& r) { return r.v == "ccc"; }), "ix"));
  // Every field, and none (a count of the rows that pass).
  EXPECT_EQ(Query("SELECT id, k, v, x FROM t"), Lines(rows_, "ikvx"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE x < 10"),
            std::to_string(Where([](const Row& r) { return !r.xNull && r.x < 10; }).size()) + "\n");
}

// Comparisons of a number field with a parameter or literal, weighed on
// the record's bytes before any field is read: each form and side, bounds
// of the other number type, NULL and text bounds, numbers past 2^53, and
// the filters of a LEFT JOIN's table, which turn no record away there.
TEST_F(SqlScanFieldsTest, NumberFiltersOnTheRecordsBytes) {
  auto ids = [](const std::vector<Row>& rows) {
    std::string out;
    for (const Row& r : rows) out += std::to_string(r.id) + "\n";
    return out;
  };
  auto x = [this](double lo, double hi, bool loIn, bool hiIn) {
    return Where(
        [=](const Row& r) { return !r.xNull && (loIn ? r.x >= lo : r.x > lo) && (hiIn ? r.x <= hi : r.x < hi); });
  };
  EXPECT_EQ(Query("SELECT id FROM t WHERE x BETWEEN 50 AND 60"), ids(x(50, 60, true, true)));
  EXPECT_EQ(Query("SELECT id FROM t WHERE x BETWEEN ? AND ?", {SqlReal(49.75), SqlInteger(60)}),
            ids(x(49.75, 60, true, true)));
  EXPECT_EQ(Query("SELECT id FROM t WHERE x > 200"), ids(x(200, 1e9, false, true)));
  EXPECT_EQ(Query("SELECT id FROM t WHERE 200 <= x"), ids(x(200, 1e9, true, true)));
  EXPECT_EQ(Query("SELECT id FROM t WHERE 3.5 > x"), ids(x(-1, 3.5, true, false)));
  EXPECT_EQ(Query("SELECT id FROM t WHERE x = 12.25"), ids(x(12.25, 12.25, true, true)));
  EXPECT_EQ(Query("SELECT id FROM t WHERE k = 3.0 AND x >= 0"),
            ids(Where([](const Row& r) { return !r.kNull && r.k == 3 && !r.xNull; })));
  EXPECT_EQ(Query("SELECT id FROM t WHERE k < 2.5"), ids(Where([](const Row& r) { return !r.kNull && r.k <= 2; })));
  EXPECT_EQ(Query("SELECT id FROM t WHERE k BETWEEN ? AND 9223372036854775807", {SqlInteger(100)}),
            ids(Where([](const Row& r) { return !r.kNull && r.k >= 100; })));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE k < 9007199254740993.0"),
            std::to_string(Where([](const Row& r) { return !r.kNull; }).size()) + "\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE x BETWEEN ? AND 10", {SqlNull()}), "0\n");
  // A text bound compares by the column's affinity: not weighed early.
  EXPECT_EQ(Query("SELECT id FROM t WHERE k = '3'"), ids(Where([](const Row& r) { return !r.kNull && r.k == 3; })));
  // A LEFT JOIN keeps the rows of the left table whose right side is
  // turned away by ON, its filter applied to the joined row.
  Run("CREATE TABLE s (id INTEGER, n INTEGER); INSERT INTO s VALUES (1, 10), (2, 20), (3, NULL)");
  EXPECT_EQ(Query("SELECT s.id, t.id FROM s LEFT JOIN t ON t.id = s.n AND t.x > 100 ORDER BY s.id"),
            "1|NULL\n2|NULL\n3|NULL\n");
  EXPECT_EQ(Query("SELECT s.id, t.k FROM s LEFT JOIN t ON t.id = s.n WHERE t.k >= 0 ORDER BY s.id"),
            "1|" + Value(rows_[9], 'k') + "\n2|" + Value(rows_[19], 'k') + "\n");
}

// A BLOB field read beside long texts, filtered on either.
TEST_F(SqlScanFieldsTest, BlobAndLongTextFields) {
  EXPECT_EQ(Query("SELECT id, b, v FROM t WHERE k = 7"),
            Lines(Where([](const Row& r) { return !r.kNull && r.k == 7; }), "ibv"));
  EXPECT_EQ(Query("SELECT id, k FROM t WHERE b IS NULL AND id < 200"),
            Lines(Where([](const Row& r) { return r.id % 5 == 0 && r.id < 200; }), "ik"));
  EXPECT_EQ(Query("SELECT b FROM t WHERE length(v) = 200"),
            Lines(Where([](const Row& r) { return r.v.size() == 200; }), "b"));
}

// A texts' order kept whole and with a limit: the least n rows by the
// order's fields, their other fields those of the same rows, ties in the
// order rows came, NULLs first ascending and last descending.
TEST_F(SqlScanFieldsTest, OrderWithLimitReadsTheRestOfTheRowsItKeeps) {
  auto sorted = [this](bool descending) {
    std::vector<Row> rows = rows_;
    std::stable_sort(rows.begin(), rows.end(), [descending](const Row& a, const Row& b) {
      // NULL (empty) sorts first: it is the least.
      return descending ? a.v > b.v : a.v < b.v;
    });
    return rows;
  };
  auto first = [](std::vector<Row> rows, size_t offset, size_t n) {
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(offset, rows.size())));
    if (rows.size() > n) rows.resize(n);
    return rows;
  };
  const std::vector<Row> up = sorted(false), down = sorted(true);
  EXPECT_EQ(Query("SELECT id, v FROM t ORDER BY v LIMIT 10"), Lines(first(up, 0, 10), "iv"));
  EXPECT_EQ(Query("SELECT id, v FROM t ORDER BY v, id LIMIT 300"), Lines(first(up, 0, 300), "iv"));
  EXPECT_EQ(Query("SELECT id, k, v FROM t ORDER BY v DESC, id LIMIT 7 OFFSET 20"), Lines(first(down, 20, 7), "ikv"));
  // A prepared statement run with a limit, without one, and with it again
  // (its readers kept between runs).
  {
    auto top = sql_->Prepare("SELECT id, v FROM t ORDER BY v DESC, id LIMIT ?");
    EXPECT_EQ(Text(sql_->Execute(*top, {SqlInteger(3)})), Lines(first(down, 0, 3), "iv"));
    EXPECT_EQ(Text(sql_->Execute(*top, {SqlInteger(-1)})), Lines(down, "iv"));
    EXPECT_EQ(Text(sql_->Execute(*top, {SqlInteger(6)})), Lines(first(down, 0, 6), "iv"));
  }
  // The order's field not among the outputs; a BLOB output.
  EXPECT_EQ(Query("SELECT id, b FROM t ORDER BY v DESC, id LIMIT 5"), Lines(first(down, 0, 5), "ib"));
  // A filter first, then the order.
  {
    std::vector<Row> kept;
    for (const Row& r : up)
      if (!r.kNull && r.k < 20) kept.push_back(r);
    EXPECT_EQ(Query("SELECT v, k, id FROM t WHERE k < 20 ORDER BY v, id LIMIT 12"), Lines(first(kept, 0, 12), "vki"));
  }
  // By a number with NULLs, and a computed output (read for every row).
  {
    std::vector<Row> byX = rows_;
    std::stable_sort(byX.begin(), byX.end(), [](const Row& a, const Row& b) {
      if (a.xNull != b.xNull) return a.xNull;
      return !a.xNull && a.x < b.x;
    });
    EXPECT_EQ(Query("SELECT x, id FROM t ORDER BY x, id LIMIT 15"), Lines(first(byX, 0, 15), "xi"));
    std::string expected;
    for (const Row& r : first(byX, 0, 4)) expected += std::to_string(r.id * 2) + "|" + Value(r, 'v') + "\n";
    EXPECT_EQ(Query("SELECT id * 2, v FROM t ORDER BY x, id LIMIT 4"), expected);
  }
}

// Scans that hold their table's access guard across the records they turn
// away (a filter on a number weighed on the record's bytes, a top-n by a
// text) beside another thread whose connection changes the same table:
// neither waits for ever, and each scan reads whole records.
TEST_F(SqlScanFieldsTest, ScansBesideAWriterOnAnotherThread) {
  std::atomic<bool> stop{false};
  std::string error;
  std::thread writer([&] {
    try {
      std::unique_ptr<TZIDDatabase> other = OpenConnection("writer");
      TZIDSqlSession otherSql(*other);
      for (int i = 0; !stop && i < 2000; ++i)
        otherSql.Execute("UPDATE t SET v = '" + std::string(static_cast<size_t>(1 + i % 60), 'a') +
                         "' WHERE id = " + std::to_string(1 + (i * 97) % kRows));
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  const std::string inRange =
      std::to_string(Where([](const Row& r) { return !r.xNull && r.x >= 10 && r.x <= 60; }).size()) + "\n";
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(Query("SELECT COUNT(v) >= 0, COUNT(*) FROM t WHERE x BETWEEN 10 AND 60"), "1|" + inRange);
    const std::string top = Query("SELECT id, v FROM t ORDER BY v DESC LIMIT 5");
    EXPECT_EQ(std::count(top.begin(), top.end(), '\n'), 5) << top;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(error, "");
}

// Texts ordered with a limit and without, in the field's collation, NOCASE
// and BINARY, up and down: plain ASCII texts beside Windows-1252 ones,
// texts equal under a collation but not in bytes, texts that fill their
// field (no terminator in the record), NULLs; ties by the order met. The
// expected order is the one each pair of texts gives compared on its own.
class SqlTextOrderTest : public SqlTest {};

TEST_F(SqlTextOrderTest, TextsInEachCollationWithAndWithoutLimit) {
  const std::vector<std::string> texts = {"abc",
                                          "ABC",
                                          "Abc",
                                          "abd",
                                          "",
                                          "\xE9t\xE9",
                                          "ete",
                                          "Ete",
                                          "abcdefgh",
                                          "ABCDEFGH",
                                          "abcdefg\xE9",
                                          "e\xE9",
                                          "",
                                          "b",
                                          "abc",
                                          "a b",
                                          "zz",
                                          "\xC9T\xC9",
                                          "abcdefgH",
                                          "abc\xE9"
                                          "defg"};
  Run("CREATE TABLE s (id INTEGER PRIMARY KEY, v VARCHAR(8))");
  struct Row {
    int id;
    std::string v;  // empty: NULL
  };
  std::vector<Row> rows;
  auto insert = sql_->Prepare("INSERT INTO s (id, v) VALUES (?, ?)");
  for (int copy = 0; copy < 3; ++copy) {
    for (const std::string& v : texts) {
      rows.push_back({static_cast<int>(rows.size()) + 1, v});
      sql_->Execute(*insert, {SqlInteger(rows.back().id), v.empty() ? SqlNull() : SqlText(v)});
    }
  }
  enum Collation { kField, kNoCase, kBinary };
  for (const Collation collation : {kField, kNoCase, kBinary}) {
    for (const bool descending : {false, true}) {
      // -1: NULL (the least); else as the collation orders.
      const auto compare = [collation](const std::string& a, const std::string& b) {
        if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
        if (collation == kBinary) return a < b ? -1 : a > b ? 1 : 0;
        int r = 0;
        EXPECT_TRUE(CollateText(a, b, collation == kNoCase, r));
        return r;
      };
      std::vector<Row> sorted = rows;
      std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
        const int c = compare(a.v, b.v);
        return descending ? c > 0 : c < 0;
      });
      const std::string order = std::string("ORDER BY v") +
                                (collation == kNoCase   ? " COLLATE NOCASE"
                                 : collation == kBinary ? " COLLATE BINARY"
                                                        : "") +
                                (descending ? " DESC" : "");
      for (const size_t limit : {size_t{1}, size_t{4}, size_t{13}, rows.size()}) {
        std::string expected;
        for (size_t i = 0; i < limit; ++i)
          expected += std::to_string(sorted[i].id) + "|" + (sorted[i].v.empty() ? "NULL" : sorted[i].v) + "\n";
        const std::string sql = "SELECT id, v FROM s " + order;
        EXPECT_EQ(Query(sql + " LIMIT " + std::to_string(limit)), expected) << sql << " LIMIT " << limit;
        if (limit == rows.size()) {
          EXPECT_EQ(Query(sql), expected) << sql;
        }
      }
    }
  }
}

// A prepared scan of a table replaced by one with a field more (and the
// fields in other places): the statement binds again and reads the new
// layout's fields.
TEST_F(SqlScanFieldsTest, TableReplacedWithAFieldMore) {
  Run("CREATE TABLE s (a INTEGER, c VARCHAR(20)); INSERT INTO s VALUES (1, 'one'), (2, 'two'), (3, NULL)");
  auto scan = sql_->Prepare("SELECT a, c FROM s WHERE a >= 2");
  EXPECT_EQ(Text(sql_->Execute(*scan)), "2|two\n3|NULL\n");
  sql_->ReleaseTables();
  {
    TZIDTable s("maker");
    s.SetDatabaseName("sqltest");
    s.SetTableName("s");
    s.CreateTable({{"n", kDtString, 40}, {"a", kDtInteger, 0}, {"c", kDtString, 20}});
  }
  Run("INSERT INTO s VALUES ('first', 5, 'five'), (NULL, 1, 'one'), ('third', 9, NULL)");
  EXPECT_EQ(Text(sql_->Execute(*scan)), "5|five\n9|NULL\n");
  EXPECT_EQ(Query("SELECT n, c FROM s WHERE a < 9"), "first|five\nNULL|one\n");
}

// Another connection changes and deletes records of the page a scan is
// reading, between two of its rows: the rows after read the committed
// state (a changed record that no longer passes the filter, a deleted one,
// are not met), each row whole - as when each record is read from the
// file.
TEST_F(SqlScanFieldsTest, AnotherConnectionChangesRecordsBetweenTwoRows) {
  std::unique_ptr<TZIDDatabase> other = OpenConnection("other");
  TZIDSqlSession otherSql(*other);
  std::string seen;
  int count = 0;
  sql_->ExecuteEach("SELECT id, v FROM t WHERE k >= 0", {}, [&](std::vector<TZIDVariant>& row) {
    if (count++ == 3) {
      otherSql.Execute("UPDATE t SET v = 'changed', k = -1 WHERE id BETWEEN 5 AND 40");
      otherSql.Execute("DELETE FROM t WHERE id BETWEEN 41 AND 45");
    }
    seen += SqlToText(row[0]) + "|" + (row[1].IsNull() ? "NULL" : SqlToText(row[1])) + "\n";
    return true;
  });
  EXPECT_EQ(seen, Lines(Where([](const Row& r) { return !r.kNull && r.k >= 0 && (r.id <= 4 || r.id > 45); }), "iv"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE v = 'changed'"), "36\n");
  EXPECT_EQ(Query("SELECT id, v FROM t WHERE id BETWEEN 39 AND 46"),
            "39|changed\n40|changed\n" + Lines(Where([](const Row& r) { return r.id == 46; }), "iv"));
}

}  // namespace
}  // namespace zid::test
