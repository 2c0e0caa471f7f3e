// One side of sql_bench (the engine through TZIDSqlSession, or SQLite
// through its C API): a database in a directory, statements prepared once
// and run many times with parameters, every value of every result row fed
// to a ResultDigest. A side does the work its own way; what is timed and
// how results are compared is the harness's business (sql_queries.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A parameter value: an integer, a real or a text.
using SqlParam = std::variant<std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlParam>;

// Folds result rows into a 64-bit digest, so both sides' results can be
// compared across processes without keeping them. Numbers compare by
// value (a whole real equals the integer), NULL and texts by kind and
// bytes. An ordered result digests its rows in order; an unordered one
// (no ORDER BY) as a multiset. When capturing, it also keeps each row as
// a line of text for a readable report of a difference.
class ResultDigest {
 public:
  void BeginResult(bool ordered);
  void AddNull();
  void AddInteger(std::int64_t v);
  void AddReal(double v);
  void AddText(std::string_view v);
  void EndRow();
  // Closes the current result and folds it (with its row count) into the total.
  void EndResult();
  // A change's count of rows, as a one-value result.
  void AddCount(std::int64_t rows);

  void SetCapture(bool on) { capture_ = on; }
  std::uint64_t Total() const { return total_; }
  // The captured lines, an unordered result's sorted.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  void Mix(std::uint64_t v);

  bool ordered_ = true;
  bool capture_ = false;
  std::uint64_t row_ = 0;
  std::uint64_t result_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t total_ = 0x9E3779B97F4A7C15ull;
  std::string line_;
  std::size_t resultFirstLine_ = 0;
  std::vector<std::string> lines_;
};

class SqlSide {
 public:
  virtual ~SqlSide() = default;

  // Opens (creating when missing) the database in dir; fast commits: the
  // engine without a flush at commit, SQLite in WAL with synchronous=NORMAL.
  virtual void Open(const std::string& dir) = 0;
  // Closes it; whatever the side has deferred is written.
  virtual void Close() = 0;
  // Runs a statement once, unprepared (schema, setup).
  virtual void Exec(const std::string& sql) = 0;
  // Prepares a statement; the number is the handle Run takes.
  virtual int Prepare(const std::string& sql) = 0;
  // Runs a prepared statement with these values: a query's rows go to the
  // digest (when given) and their count is returned; a change returns the
  // rows it changed.
  virtual std::int64_t Run(int statement, const SqlParams& params, ResultDigest* digest, bool ordered) = 0;
  // The side's plan of a statement, one line per step (the engine's
  // EXPLAIN, SQLite's EXPLAIN QUERY PLAN) with these parameter values.
  virtual std::vector<std::string> Plan(const std::string& sql, const SqlParams& params) = 0;
};

std::unique_ptr<SqlSide> MakeEngineSide();
std::unique_ptr<SqlSide> MakeSqliteSide();
