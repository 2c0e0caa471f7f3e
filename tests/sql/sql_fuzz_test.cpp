// The parser and the whole statement path under malformed input: statements
// of the sqllogictest files, mutated (bytes changed, dropped, doubled,
// tokens spliced in from other statements, cut short), run on a database
// with the files' tables. The one rule every outcome keeps: the statement
// runs, or it raises the engine's error, and a syntax error names its line
// and column. ZID_SQL_FUZZ_SECONDS=N runs N seconds instead of the suite's
// short run (the sanitizer build runs it for ten minutes); the failing seed
// is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/exception.h"
#include "sql_fixture.h"

namespace zid::test {
namespace {

std::vector<std::string> Statements(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line, sql;
  bool inSql = false;
  while (std::getline(in, line)) {
    if (line.rfind("statement", 0) == 0 || line.rfind("query", 0) == 0) {
      inSql = true;
      sql.clear();
      continue;
    }
    if (inSql && (line.empty() || line == "----")) {
      if (!sql.empty()) out.push_back(sql);
      inSql = false;
      continue;
    }
    if (inSql) sql += (sql.empty() ? "" : "\n") + line;
  }
  return out;
}

std::string Mutate(const std::string& s, const std::vector<std::string>& pool, std::mt19937& rng) {
  std::string m = s;
  const int steps = 1 + static_cast<int>(rng() % 4);
  static const char kBytes[] = "()',;.*+-/%|=<>!\"?:xX0123456789 \n\tabcSELECTFROMWHERE\x01\xff";
  for (int k = 0; k < steps && !m.empty(); ++k) {
    const size_t at = rng() % m.size();
    switch (rng() % 7) {
      case 0:
        m[at] = kBytes[rng() % (sizeof kBytes - 1)];
        break;
      case 1:
        m.erase(at, 1 + rng() % 8);
        break;
      case 2:
        m.insert(at, m.substr(at, rng() % 16));
        break;
      case 3: {
        const std::string& other = pool[rng() % pool.size()];
        const size_t from = rng() % (other.size() + 1);
        m.insert(at, " " + other.substr(from, rng() % 24) + " ");
        break;
      }
      case 4:
        m.resize(at);
        break;
      case 5:
        m.insert(at, std::string(1 + rng() % 3, "(("[rng() % 2]));
        break;
      default:
        m.insert(at, 1, kBytes[rng() % (sizeof kBytes - 1)]);
        break;
    }
  }
  return m;
}

class SqlFuzzTest : public SqlTest {};

TEST_F(SqlFuzzTest, MalformedStatementsEndInTheEnginesErrorNamingTheirPlace) {
  std::vector<std::string> pool = Statements(std::string(ZID_SLT_DATA_DIR) + "/select1.test");
  for (const char* f :
       {"/select3.test", "/evidence/in1.test", "/evidence/slt_lang_update.test", "/evidence/slt_lang_createview.test"})
    for (const std::string& s : Statements(std::string(ZID_SLT_DATA_DIR) + f)) pool.push_back(s);
  ASSERT_GT(pool.size(), 1000u);
  // The tables select1 makes, with its records.
  for (const std::string& s : Statements(std::string(ZID_SLT_DATA_DIR) + "/select1.test")) {
    if (s.rfind("SELECT", 0) == 0) break;
    Run(s);
  }
  const char* env = std::getenv("ZID_SQL_FUZZ_SECONDS");
  const double seconds = env ? std::atof(env) : 0;
  const int minimum = 1500;
  const auto start = std::chrono::steady_clock::now();
  int cases = 0, errors = 0;
  for (uint32_t seed = 1;; ++seed) {
    if (seconds > 0) {
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
    } else if (cases >= minimum) {
      break;
    }
    std::mt19937 rng(seed);
    const std::string sql = Mutate(pool[rng() % pool.size()], pool, rng);
    ++cases;
    try {
      Run(sql);
    } catch (const EZIDException& e) {
      ++errors;
      const std::string what = e.what();
      if (e.NativeCode() == kSqlSyntaxError) {
        ASSERT_TRUE(what.find(" at line ") != std::string::npos && what.find(", column ") != std::string::npos)
            << "seed " << seed << ": " << sql << "\n"
            << what;
      }
    } catch (const std::exception& e) {
      FAIL() << "seed " << seed << ": not the engine's error: " << e.what() << "\n" << sql;
    }
    if (db_->InTransaction()) db_->Rollback();
  }
  std::cout << cases << " statements, " << errors << " refused\n";
}

}  // namespace
}  // namespace zid::test
