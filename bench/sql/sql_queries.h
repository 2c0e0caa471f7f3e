// What sql_bench measures: the schema and the generated data both sides
// load (tables A and B, from a fixed seed), and the queries, each with the
// parameters of every run drawn before the clock starts, whether its result
// is ordered, how its runs group into transactions, and for a change the
// query that reads what it left (run after the database is reopened, out
// of the clock). RunQuery does one side's measured run of one query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql_side.h"

struct QueryCase {
  const char* label = "";  // "1", "8a", ...
  const char* title = "";
  std::string sql;
  bool ordered = false;         // the result has an ORDER BY: compared row by row
  bool change = false;          // INSERT, UPDATE or DELETE: compared by the rows it changed and by `verify`
  bool oneTransaction = false;  // every run inside one BEGIN ... COMMIT (otherwise each run commits alone)
  std::string verify;           // a change's after-image, read back once reopened
  std::vector<SqlParams> runs;  // the parameters of each run
};

// The queries at n rows of A (3n of B).
std::vector<QueryCase> MakeQueries(int n);

// Creates the schema and loads the data in one transaction per table.
void LoadDatabase(SqlSide& side, int n);

struct QueryOutcome {
  double seconds = 0;              // the runs, and the close after them
  std::int64_t rows = 0;           // rows returned or changed, over every run
  std::uint64_t digest = 0;        // of every run's result and the verify query's
  std::vector<std::string> lines;  // the first run's result and the verify query's, as text
};

// Runs the query on a side whose database (loaded by LoadDatabase) is in
// dir: opens it, prepares, runs once untimed for a read (to warm both sides
// alike), times the runs and the close, then reopens to run `verify`.
QueryOutcome RunQuery(SqlSide& side, const std::string& dir, const QueryCase& query);
