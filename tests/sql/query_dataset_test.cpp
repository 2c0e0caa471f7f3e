// TZIDQuery as a program uses it: a prepared query with parameters opened
// and browsed like a table, its fields typed after its values, ExecSQL
// counting the rows a change made, a result that cannot be edited, and
// BLOB columns read whole.
#include "sql/query_dataset.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "access/engine_error.h"
#include "common/exception.h"
#include "sql_fixture.h"
#include "table/field_types.h"

namespace zid::test {
namespace {

class QueryDatasetTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Run("CREATE TABLE truck (plate VARCHAR(10), axles INTEGER, load REAL, day DATE);"
        "INSERT INTO truck VALUES ('AA-01', 2, 10.5, '2024-05-01'), ('BB-02', 3, NULL, '2024-05-02'),"
        "  ('CC-03', 5, 30.25, NULL)");
  }
  static std::string Text(TZIDQuery& q, const char* field) { return q.GetText(q.FieldByName(field)).value_or("NULL"); }
};

TEST_F(QueryDatasetTest, BrowsesAPreparedQueryWithParameters) {
  TZIDQuery q("Q1");
  q.SetDatabaseName("sqltest");
  q.SetSQL("SELECT plate, axles * 2 AS wheels, load, day FROM truck WHERE axles >= :min ORDER BY plate");
  q.Prepare();
  ASSERT_EQ(q.ParamCount(), 1);
  q.SetParam("MIN", SqlInteger(3));
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2);
  ASSERT_EQ(q.Fields().size(), 4u);
  EXPECT_EQ(q.FieldByName("plate").DataType, kDtString);
  EXPECT_EQ(q.FieldByName("wheels").DataType, kDtLargeInt);
  EXPECT_EQ(q.FieldByName("load").DataType, kDtFloat);
  EXPECT_EQ(q.FieldByName("day").DataType, kDtDate);
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_EQ(Text(q, "plate"), "BB-02");
  EXPECT_FALSE(q.GetData(q.FieldByName("load"), nullptr));
  q.Next();
  EXPECT_EQ(Text(q, "plate"), "CC-03");
  int64_t wheels = 0;
  ASSERT_TRUE(q.GetData(q.FieldByName("wheels"), &wheels));
  EXPECT_EQ(wheels, 10);
  q.Next();
  EXPECT_TRUE(q.Eof());
  q.Prior();
  q.Prior();
  EXPECT_EQ(q.RecNo(), 1);
  q.Last();
  EXPECT_EQ(Text(q, "plate"), "CC-03");
  EXPECT_THROW(q.Edit(), std::exception);
  q.Close();

  // The same plan with another value.
  q.SetParam(0, SqlInteger(1));
  q.Open();
  EXPECT_EQ(q.RecordCount(), 3);
  q.First();
  EXPECT_TRUE(q.GetMoment(q.FieldByName("day")).has_value());
  q.Close();
  EXPECT_THROW(q.SetParam("nope", SqlInteger(1)), std::exception);
}

// Locate and Lookup find a result's rows as a table's, case-insensitive and
// partial too; a result has no index to search by key.
TEST_F(QueryDatasetTest, LocateFindsAResultsRows) {
  TZIDQuery q("Q1");
  q.SetDatabaseName("sqltest");
  q.SetSQL("SELECT plate, axles FROM truck ORDER BY plate");
  q.Open();
  TZIDVariant plate;
  plate.SetText("cc-03");
  EXPECT_FALSE(q.Locate({"plate"}, {plate}));
  EXPECT_EQ(q.RecNo(), 1);
  TZIDLocateOptions caseless;
  caseless.CaseInsensitive = true;
  EXPECT_TRUE(q.Locate({"plate"}, {plate}, caseless));
  EXPECT_EQ(q.RecNo(), 3);
  TZIDVariant prefix;
  prefix.SetText("BB");
  TZIDLocateOptions partial;
  partial.PartialKey = true;
  EXPECT_TRUE(q.Locate({"plate"}, {prefix}, partial));
  EXPECT_EQ(Text(q, "plate"), "BB-02");
  const auto axles = q.Lookup({"plate"}, {SqlText("AA-01")}, {"axles"});
  ASSERT_TRUE(axles.has_value());
  EXPECT_EQ(SqlToText((*axles)[0]), "2");
  EXPECT_EQ(Text(q, "plate"), "BB-02");
  EXPECT_THROW(q.FindKey({SqlText("AA-01")}), std::exception);
  q.Close();
}

TEST_F(QueryDatasetTest, ExecSqlCountsTheRowsChanged) {
  TZIDQuery q("Q2");
  q.SetDatabaseName("sqltest");
  q.SetSQL("UPDATE truck SET load = COALESCE(load, 0) + ? WHERE axles < ?");
  q.SetParam(0, SqlReal(1));
  q.SetParam(1, SqlInteger(4));
  EXPECT_EQ(q.ExecSQL(), 2);
  EXPECT_THROW(q.Open(), std::exception) << "an UPDATE has no rows to browse";
  EXPECT_FALSE(q.Active());
  q.SetSQL("SELECT COUNT(*), SUM(load) FROM truck");
  q.Open();
  int64_t count = 0;
  double sum = 0;
  ASSERT_TRUE(q.GetData(q.Fields()[0], &count));
  ASSERT_TRUE(q.GetData(q.Fields()[1], &sum));
  EXPECT_EQ(count, 3);
  EXPECT_DOUBLE_EQ(sum, 42.75);
  q.Close();
  q.SetSQL("SELEC 1");
  EXPECT_THROW(q.Prepare(), EZIDException);
}

TEST_F(QueryDatasetTest, AnEmptyResultIsAnEmptyDataset) {
  TZIDQuery q("Q3");
  q.SetDatabaseName("sqltest");
  q.SetSQL("SELECT plate FROM truck WHERE axles > 99");
  q.Open();
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.RecordCount(), 0);
}

// The plan made at Prepare serves every Open while the schema stands, also
// after its connection closed and opened again (the plan names tables, not
// the connection of the moment), and is made again after SQL changed the
// schema.
TEST_F(QueryDatasetTest, APreparedPlanOutlivesAReconnectionAndFollowsTheSchema) {
  TZIDQuery q("QP");
  q.SetDatabaseName("sqltest");
  q.SetSQL("SELECT 'n' || COUNT(*) AS n FROM truck");
  q.Prepare();
  for (int round = 0; round < 2; ++round) {
    q.Open();
    EXPECT_EQ(Text(q, "n"), "n3");
    q.Close();
    db_->Close();
    db_->Open();
  }
  Run("DROP TABLE truck; CREATE TABLE truck (plate VARCHAR(10)); INSERT INTO truck VALUES ('X')");
  q.Open();
  EXPECT_EQ(Text(q, "n"), "n1");
}

// A BLOB result column is a BLOB field that keeps every byte: zero bytes,
// the empty value and NULL, from literals and from a table's BLOB field.
TEST_F(QueryDatasetTest, BlobColumnsKeepEveryByte) {
  Run("CREATE TABLE pic (id INTEGER, b BLOB); INSERT INTO pic VALUES (1, X'00FF41'), (2, NULL), (3, X'410042')");
  struct Case {
    const char* sql;
    std::vector<std::optional<std::vector<uint8_t>>> values;  // the first column's, row by row
  };
  const std::vector<uint8_t> zeroFirst{0x00, 0xFF, 0x41}, zeroInside{0x41, 0x00, 0x42};
  const Case cases[] = {
      {"SELECT X'00FF41'", {zeroFirst}},
      {"SELECT X''", {std::vector<uint8_t>{}}},
      {"SELECT b FROM pic ORDER BY id", {zeroFirst, std::nullopt, zeroInside}},
      // Mixed with texts and numbers: those come as their text's bytes.
      {"SELECT X'0001' UNION ALL SELECT 'ab' UNION ALL SELECT 7 UNION ALL SELECT NULL",
       {std::vector<uint8_t>{0, 1}, std::vector<uint8_t>{'a', 'b'}, std::vector<uint8_t>{'7'}, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TZIDQuery q("QB");
    q.SetDatabaseName("sqltest");
    q.SetSQL(c.sql);
    q.Open();
    const TZIDDataSetField& field = q.Fields()[0];
    EXPECT_EQ(field.DataType, kDtBlob);
    std::vector<std::optional<std::vector<uint8_t>>> read;
    for (q.First(); !q.Eof(); q.Next()) read.push_back(q.GetBlob(field));
    EXPECT_EQ(read, c.values);
  }
}

}  // namespace
}  // namespace zid::test
