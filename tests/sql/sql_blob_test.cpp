// BLOB, memo and wide-memo fields through SQL: values written by INSERT and
// UPDATE and read back by SELECT (texts, BLOB literals, NULL, a value over
// many pages), their comparison and length, values shared with the dataset
// (TZIDTable) both ways, and statements that fail leaving nothing of their
// BLOB writes, in a transaction of their own and inside the session's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/table_dataset.h"
#include "sql_fixture.h"

namespace zid::test {
namespace {

class SqlBlobTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Run("CREATE TABLE d (id INTEGER PRIMARY KEY, n INTEGER, b BLOB, m MEMO, w WIDEMEMO, g GRAPHIC)");
  }
  static TZIDVariant Blob(const std::string& bytes) {
    TZIDVariant v;
    v.SetData(kStBlob, bytes.data(), static_cast<int32_t>(bytes.size()));
    return v;
  }
  // The file's values as the dataset reads them.
  std::unique_ptr<TZIDTable> Dataset() {
    auto t = std::make_unique<TZIDTable>("docs");
    t->SetDatabaseName("sqltest");
    t->SetTableName("d");
    t->Open();
    return t;
  }
};

struct RoundTrip {
  const char* column;
  const char* value;     // an SQL expression
  const char* readBack;  // SELECT column, typeof(column), length(column)
};

TEST_F(SqlBlobTest, ValuesRoundTripThroughInsertAndUpdate) {
  const RoundTrip kCases[] = {
      {"b", "X'01FF41'",
       "\x01\xFF"
       "A|blob|3"},
      {"b", "'as bytes'", "as bytes|blob|8"},
      {"b", "NULL", "NULL|null|NULL"},
      {"b", "X''", "NULL|null|NULL"},  // empty, as every empty value of a record
      {"g", "X'0102' || ''", "\x01\x02|blob|2"},
      {"m", "'Cami\xE3o chegou'", "Cami\xE3o chegou|text|13"},
      {"m", "42", "42|text|2"},
      {"m", "X'6869'", "hi|text|2"},
      {"m", "NULL", "NULL|null|NULL"},
      {"w", "'wide \xE9 \x80'", "wide \xE9 \x80|text|8"},
      {"w", "NULL", "NULL|null|NULL"},
  };
  int id = 0;
  for (const RoundTrip& c : kCases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    const std::string col = c.column;
    const std::string want = std::string(c.readBack) + "\n";
    ++id;
    Run("INSERT INTO d (id, " + col + ") VALUES (" + std::to_string(id) + ", " + c.value + ")");
    EXPECT_EQ(
        Query("SELECT " + col + ", typeof(" + col + "), length(" + col + ") FROM d WHERE id = ?", {SqlInteger(id)}),
        want);
    // The same value through UPDATE over an earlier, different one.
    ++id;
    Run("INSERT INTO d (id, " + col + ") VALUES (" + std::to_string(id) + ", 'before')");
    Run("UPDATE d SET " + col + " = " + c.value + " WHERE id = " + std::to_string(id));
    EXPECT_EQ(
        Query("SELECT " + col + ", typeof(" + col + "), length(" + col + ") FROM d WHERE id = ?", {SqlInteger(id)}),
        want);
  }
  // The other fields of an updated record keep their values.
  Run("INSERT INTO d VALUES (100, 1, X'AA', 'memo', 'wide', X'BB'); UPDATE d SET n = 2 WHERE id = 100");
  EXPECT_EQ(Query("SELECT n, b, m, w, g FROM d WHERE id = 100"), "2|\xAA|memo|wide|\xBB\n");
}

TEST_F(SqlBlobTest, BlobsCompareByteByByteAfterTexts) {
  Run("INSERT INTO d (id, b, m) VALUES (1, X'0201', 'b'), (2, X'02', 'a'), (3, X'FF', NULL), (4, NULL, 'c')");
  EXPECT_EQ(Query("SELECT id FROM d ORDER BY b"), "4\n2\n1\n3\n");
  EXPECT_EQ(Query("SELECT id FROM d WHERE b = X'02'"), "2\n");
  EXPECT_EQ(Query("SELECT id FROM d WHERE b > 'zzz' ORDER BY id"), "1\n2\n3\n");
  EXPECT_EQ(Query("SELECT id FROM d WHERE m >= 'b' ORDER BY m"), "1\n4\n");
  EXPECT_EQ(Query("SELECT count(DISTINCT b), max(b) = X'FF' FROM d"), "3|1\n");
}

TEST_F(SqlBlobTest, ALargeValueSpansManyPages) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::string memo(100000, 'q');
  sql_->Execute("INSERT INTO d (id, b, m) VALUES (1, ?, ?)", {Blob(bytes), SqlText(memo + "!")});
  TZIDSqlResult r = sql_->Execute("SELECT b, m FROM d");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.rows[0][0].Data()), static_cast<size_t>(r.rows[0][0].Size())),
            bytes);
  EXPECT_EQ(SqlToText(r.rows[0][1]), memo + "!");
  // Replaced by a short value and back: nothing of the old pages shows.
  Run("UPDATE d SET b = X'01', m = 'short'");
  EXPECT_EQ(Query("SELECT length(b), m FROM d"), "1|short\n");
  sql_->Execute("UPDATE d SET b = ?", {Blob(bytes)});
  Disconnect();
  Connect();
  EXPECT_EQ(Query("SELECT length(b), length(m) FROM d"), "300000|5\n");
}

TEST_F(SqlBlobTest, ValuesAreSharedWithTheDataset) {
  const std::vector<uint8_t> photo = {0, 1, 2, 0xFF, 'x'};
  Run("INSERT INTO d (id, b, m, w) VALUES (1, X'000102FF78', 'nota', 'wide \xE9')");
  {
    auto t = Dataset();
    t->First();
    EXPECT_EQ(t->GetBlob(t->FieldByName("b")), photo);
    EXPECT_EQ(t->GetMemoText(t->FieldByName("m")), "nota");
    EXPECT_EQ(t->GetWideMemoText(t->FieldByName("w")), u"wide \u00e9");
    EXPECT_EQ(t->GetBlob(t->FieldByName("g")), std::nullopt);
    // The dataset writes; SQL reads.
    t->Append();
    const int32_t id = 2;
    t->SetData(t->FieldByName("id"), &id);
    t->SetBlob(t->FieldByName("g"), photo);
    t->SetMemoText(t->FieldByName("m"), std::string(5000, 'm'));
    t->SetWideMemoText(t->FieldByName("w"), u"\u20ac\u00e3");
    t->Post();
  }
  EXPECT_EQ(Query("SELECT id, b IS NULL, g = X'000102FF78', length(m), w FROM d ORDER BY id"),
            "1|0|NULL|4|wide \xE9\n"
            "2|1|1|5000|\x80\xE3\n");
}

TEST_F(SqlBlobTest, AFailingStatementLeavesNothingOfItsBlobWrites) {
  Run("INSERT INTO d (id, n, b, m) VALUES (1, 1, X'01', 'one'), (2, 2, X'02', 'two'), (3, 3, X'03', 'three')");
  const std::string before = Query("SELECT id, n, b, m FROM d ORDER BY id");
  // The third record refuses its value after the first two took theirs.
  const std::string failing = "UPDATE d SET b = X'EEEE', m = 'changed', n = CASE WHEN id = 3 THEN 'bad' ELSE n END";
  const std::string failingInsert = "INSERT INTO d (id, b, m) VALUES (4, X'04', 'four'), (1, X'05', 'dup')";
  // The second record's key is refused by the engine after its BLOBs were written.
  const std::string failingKey = "UPDATE d SET b = X'DD', m = 'key', id = 1";
  EXPECT_NE(ErrorOf(failing), "");
  EXPECT_NE(ErrorOf(failingInsert), "");
  EXPECT_NE(ErrorOf(failingKey), "");
  EXPECT_EQ(Query("SELECT id, n, b, m FROM d ORDER BY id"), before);
  // Inside the session's transaction: the statement undoes its own writes,
  // the transaction's earlier ones stay.
  Run("BEGIN; UPDATE d SET m = 'kept' WHERE id = 2");
  EXPECT_NE(ErrorOf(failing), "");
  EXPECT_NE(ErrorOf(failingInsert), "");
  EXPECT_NE(ErrorOf(failingKey), "");
  EXPECT_EQ(Query("SELECT id, b, m FROM d ORDER BY id"), "1|\x01|one\n2|\x02|kept\n3|\x03|three\n");
  Run("COMMIT");
  Disconnect();
  Connect();
  EXPECT_EQ(Query("SELECT id, b, m FROM d ORDER BY id"), "1|\x01|one\n2|\x02|kept\n3|\x03|three\n");
  auto t = Dataset();
  t->Last();
  EXPECT_EQ(t->GetMemoText(t->FieldByName("m")), "three");
}

}  // namespace
}  // namespace zid::test
