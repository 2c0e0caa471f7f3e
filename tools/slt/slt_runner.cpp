// slt_runner FILE... [--skips LIST] [--engine NAME] [--verbose]: runs
// sqllogictest files against the engine's SQL, engine name "zid" (--engine
// takes another name's onlyif/skipif records instead, to try the dialect on
// records written for another engine). Each file gets a new
// database of its own in a scratch folder. Records: `statement ok|error`,
// `query TYPES [nosort|rowsort|valuesort] [LABEL]` with `----` and the
// expected values, `hash-threshold N`, `onlyif`/`skipif ENGINE`, `halt`.
// Values print as the suite prints them: integers as they are, reals with
// three decimals, NULL as "NULL", the empty text as "(empty)"; past the
// hash threshold a result is compared by the MD5 of its values, each
// followed by a newline. A record is skipped only by a line "FILE:LINE
// reason" of the skips list. Prints per file the records run, passed,
// failed (the first 20 with file, line, SQL, expected and got) and
// skipped; exits 1 on any failure, 2 on a wrong command line.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/database.h"
#include "common/exception.h"
#include "sql/sql_session.h"

namespace {

using namespace zid;

// One parsed record. line is the 1-based number of its head line (after any onlyif/skipif lines),
// which the skips list and the failure reports use. sql joins the SQL lines with "\n". hasResult
// is set only when a "----" line follows the SQL, so a query without one is run but its values are
// not compared.
struct Record {
  int line = 0;
  std::vector<std::string> conditions;  // "skipif x" / "onlyif x"
  std::string kind;                     // statement, query, hash-threshold, halt
  std::vector<std::string> head;        // words of the first line
  std::string sql;
  std::vector<std::string> expected;
  bool hasResult = false;
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  std::string x;
  while (in >> x) {
    if (x[0] == '#') break;
    w.push_back(x);
  }
  return w;
}

// Records are separated by blank lines, and lines starting with '#' between records are dropped. A
// trailing '\r' is stripped so CRLF files parse the same. Conditions at the end of the file with
// no record after them are dropped. For kinds other than statement and query, only the head line
// is consumed.
std::vector<Record> ReadRecords(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  std::vector<Record> records;
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].empty() || lines[i][0] == '#') {
      ++i;
      continue;
    }
    Record r;
    while (i < lines.size()) {
      const auto w = Words(lines[i]);
      if (w.size() >= 2 && (w[0] == "skipif" || w[0] == "onlyif")) {
        r.conditions.push_back(w[0] + " " + w[1]);
        ++i;
      } else {
        break;
      }
    }
    if (i >= lines.size()) break;
    r.line = static_cast<int>(i) + 1;
    r.head = Words(lines[i]);
    r.kind = r.head.empty() ? "" : r.head[0];
    ++i;
    if (r.kind == "statement" || r.kind == "query") {
      std::string sql;
      // SQL runs until a blank line or "----". After "----", the expected lines run to the next
      // blank line, so an empty result gives hasResult with no expected lines.
      while (i < lines.size() && !lines[i].empty() && lines[i] != "----") {
        sql += (sql.empty() ? "" : "\n") + lines[i];
        ++i;
      }
      r.sql = sql;
      if (i < lines.size() && lines[i] == "----") {
        r.hasResult = true;
        ++i;
        while (i < lines.size() && !lines[i].empty()) r.expected.push_back(lines[i++]);
      }
    }
    records.push_back(std::move(r));
  }
  return records;
}

// The digest is lower-case hex (HexEncoder with uppercase false). MD5 lives in Crypto++'s Weak
// namespace, which is why CRYPTOPP_ENABLE_NAMESPACE_WEAK is defined above the includes.
std::string Md5(const std::string& text) {
  CryptoPP::Weak::MD5 md5;
  std::string hex;
  CryptoPP::StringSource(text, true,
                         new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
  return hex;
}

int64_t IntegerOfReal(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<int64_t>(d);
}

// type is the column's letter from TYPES; any letter but 'I' or 'R' prints as text. NULL prints
// "NULL" whatever the type. Text in an 'I' or 'R' column is read through SqlNumericPrefix. 'R'
// always prints three decimals, so 1 prints "1.000".
std::string Format(const TZIDVariant& v, char type) {
  if (v.IsNull()) return "NULL";
  char buf[64];
  switch (type) {
    case 'I': {
      int64_t i = 0;
      if (SqlIsInteger(v)) i = SqlIntegerOf(v);
      else if (SqlIsReal(v)) i = IntegerOfReal(SqlRealOf(v));
      else {
        const TZIDVariant n = SqlNumericPrefix(SqlToText(v));
        i = SqlIsInteger(n) ? SqlIntegerOf(n) : IntegerOfReal(SqlRealOf(n));
      }
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(i));
      return buf;
    }
    case 'R': {
      double d = 0;
      if (SqlIsInteger(v) || SqlIsReal(v)) d = SqlRealOf(v);
      else d = SqlRealOf(SqlNumericPrefix(SqlToText(v)));
      std::snprintf(buf, sizeof buf, "%.3f", d);
      return buf;
    }
    default: {
      std::string s = SqlToText(v);
      if (s.empty()) return "(empty)";
      // char may be signed, so bytes of 0x80 and above compare below ' ' and also become '@'.
      for (char& c : s)
        if (c < ' ' || c > '~') c = '@';
      return s;
    }
  }
}

// otherEngines counts statement and query records excluded by onlyif or skipif; they are not in
// run. run is always passed plus failed.
struct FileResult {
  int run = 0, passed = 0, failed = 0, skipped = 0, otherEngines = 0;
};

// skips_ is held by reference, so the map passed in must outlive the runner; main keeps it for the
// whole loop.
class FileRunner {
 public:
  FileRunner(std::string path, std::string displayName, const std::map<std::string, std::string>& skips, bool verbose,
             std::string engine)
      : path_(std::move(path)),
        name_(std::move(displayName)),
        skips_(skips),
        verbose_(verbose),
        engine_(std::move(engine)) {}

  // mkdtemp fills in the XXXXXX in place, which needs a writable array rather than a literal. The
  // folder is removed both on return and when anything throws; the exception is rethrown after the
  // cleanup. Removal errors go into ec and are ignored.
  FileResult Run() {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/slt_runner.XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) throw std::runtime_error("cannot make a scratch folder");
    const fs::path folder(dir);
    FileResult result;
    try {
      TZIDDatabase db("slt");
      db.SetDatabaseName("slt");
      db.SetDatabaseFileName((folder / "slt.zid").string());
      db.SetSilentMode(true);
      db.CreateDatabase();
      db.Open();
      // Commits need not reach the disk here: the file is thrown away.
      db.SetFlushOnCommit(false);
      TZIDSqlSession session(db);
      result = RunRecords(session);
      db.Close();
    } catch (...) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      throw;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return result;
  }

 private:
  // shown_ counts every failure of the file, but only the first 20 are printed. The summary's
  // failed count comes from RunRecords, not from here.
  void Failure(const Record& r, const std::string& expected, const std::string& got) {
    if (++shown_ > 20) return;
    std::cout << "FAIL " << name_ << ":" << r.line << "\n  SQL: " << r.sql << "\n  expected: " << expected
              << "\n  got: " << got << "\n";
  }

  // Both condition words are six letters, so substr(7) is the engine name. With engine "zid",
  // "onlyif sqlite" excludes the record and "skipif sqlite" keeps it. hash-threshold applies
  // whatever its conditions say; halt stops the file only when it is for us. labels lives for the
  // whole file.
  FileResult RunRecords(TZIDSqlSession& session) {
    FileResult res;
    int hashThreshold = 0;
    std::map<std::string, std::string> labels;
    for (const Record& r : ReadRecords(path_)) {
      bool forUs = true;
      for (const std::string& c : r.conditions) {
        const bool only = c.rfind("onlyif", 0) == 0;
        const std::string engine = c.substr(7);
        if (only && engine != engine_) forUs = false;
        if (!only && engine == engine_) forUs = false;
      }
      if (r.kind == "halt") {
        if (forUs) break;
        continue;
      }
      if (r.kind == "hash-threshold") {
        // A non-numeric threshold makes stoi throw, which ends the whole run through main's
        // handler with exit 1.
        if (r.head.size() > 1) hashThreshold = std::stoi(r.head[1]);
        continue;
      }
      if (r.kind != "statement" && r.kind != "query") continue;
      if (!forUs) {
        ++res.otherEngines;
        continue;
      }
      // The key is the display name and the head line, e.g. "evidence/select1.test:42". Only its
      // presence matters here, not the reason.
      if (skips_.count(name_ + ":" + std::to_string(r.line))) {
        ++res.skipped;
        continue;
      }
      ++res.run;
      if (verbose_) std::cout << name_ << ":" << r.line << "\n";
      if (RunRecord(session, r, hashThreshold, labels)) ++res.passed;
      else ++res.failed;
    }
    return res;
  }

  // A statement passes when its outcome matches the head: "error" expects a throw, and any other
  // word (or none) expects success. Only std::exception is caught here; anything else propagates.
  bool RunRecord(TZIDSqlSession& session, const Record& r, int hashThreshold,
                 std::map<std::string, std::string>& labels) {
    if (r.kind == "statement") {
      const bool expectError = r.head.size() > 1 && r.head[1] == "error";
      try {
        session.Execute(r.sql);
      } catch (const std::exception& e) {
        if (expectError) return true;
        Failure(r, "ok", std::string("error: ") + e.what());
        return false;
      }
      if (expectError) {
        Failure(r, "an error", "ok");
        return false;
      }
      return true;
    }
    // The head is "query TYPES SORT LABEL"; a missing sort means nosort, and an unknown sort word
    // sorts nothing.
    const std::string types = r.head.size() > 1 ? r.head[1] : "";
    const std::string sort = r.head.size() > 2 ? r.head[2] : "nosort";
    const std::string label = r.head.size() > 3 ? r.head[3] : "";
    TZIDSqlResult result;
    try {
      result = session.Execute(r.sql);
    } catch (const std::exception& e) {
      Failure(r, r.expected.empty() ? "rows" : r.expected[0], std::string("error: ") + e.what());
      return false;
    }
    // "query III" demands exactly three columns. With no TYPES the check is skipped and every
    // column prints as text.
    if (!types.empty() && result.columnNames.size() != types.size()) {
      Failure(r, std::to_string(types.size()) + " columns", std::to_string(result.columnNames.size()) + " columns");
      return false;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : result.rows) {
      std::vector<std::string> values;
      for (size_t i = 0; i < row.size(); ++i) values.push_back(Format(row[i], i < types.size() ? types[i] : 'T'));
      rows.push_back(std::move(values));
    }
    std::vector<std::string> values;
    // rowsort orders rows by their formatted strings, so "10" sorts before "9". valuesort sorts
    // every value on its own, after the rows are flattened.
    if (sort == "rowsort") std::sort(rows.begin(), rows.end());
    for (const auto& row : rows)
      for (const auto& v : row) values.push_back(v);
    if (sort == "valuesort") std::sort(values.begin(), values.end());
    std::string joined;
    for (const auto& v : values) joined += v + "\n";
    // hashed is always computed because labels and hash lines compare against it, even below the
    // threshold. For example, values 1 and 2 give joined "1\n2\n" and "2 values hashing to "
    // followed by the MD5 of that text.
    const std::string hashed = std::to_string(values.size()) + " values hashing to " + Md5(joined);
    // A threshold of 0 turns hashing off. With threshold 8, nine values are compared by hash and
    // eight by value.
    const bool useHash = hashThreshold > 0 && static_cast<int>(values.size()) > hashThreshold;
    std::string got = useHash ? hashed : joined;
    // The first record with a label stores its hash; later records with that label must give the
    // same one. The hash is stored even if this record then fails its expected values.
    if (!label.empty()) {
      auto it = labels.find(label);
      if (it != labels.end() && it->second != hashed) {
        Failure(r, "the result of " + label + ": " + it->second, hashed);
        return false;
      }
      labels[label] = hashed;
    }
    if (!r.hasResult) return true;
    std::string expected;
    // A single expected hash line is compared with hashed even below the threshold; the report
    // then adds the values themselves.
    if (r.expected.size() == 1 && r.expected[0].find(" values hashing to ") != std::string::npos) {
      if (r.expected[0] == hashed) return true;
      Failure(r, r.expected[0], hashed + (useHash ? "" : " (" + Flat(values) + ")"));
      return false;
    }
    for (const auto& e : r.expected) expected += e + "\n";
    if (expected == joined) return true;
    // Some files print a row's values on one line.
    std::string byRow;
    for (const auto& row : rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) line += (i ? " " : "") + row[i];
      byRow += line + "\n";
    }
    // The one-line-per-row form is refused under valuesort because values sorted apart no longer
    // belong to their rows. For example, row (1, 'a') matches an expected "1 a".
    if (sort != "valuesort" && expected == byRow) return true;
    Failure(r, Flat(r.expected), Flat(values));
    return false;
  }

  // Shows at most 40 values: 50 values print the first 40, then " ... (50 values)".
  static std::string Flat(const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < 40; ++i) s += (i ? " " : "") + v[i];
    if (v.size() > 40) s += " ... (" + std::to_string(v.size()) + " values)";
    return s;
  }

  std::string path_, name_;
  const std::map<std::string, std::string>& skips_;
  bool verbose_;
  std::string engine_;
  int shown_ = 0;
};

// "FILE:LINE reason" lines; # starts a comment.
std::map<std::string, std::string> ReadSkips(const std::string& path) {
  // The key is the text before the first space or tab, and the rest is the reason. A line with no
  // reason, or only blanks after the key, throws. A repeated key keeps the later reason.
  std::map<std::string, std::string> skips;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the skips list " + path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find_first_of(" \t");
    const std::string where = line.substr(0, space);
    const std::string reason = space == std::string::npos ? "" : line.substr(space + 1);
    if (reason.find_first_not_of(" \t") == std::string::npos)
      throw std::runtime_error("the skip of " + where + " gives no reason");
    skips[where] = reason;
  }
  return skips;
}

}  // namespace

// Options may come in any order. "--skips" or "--engine" as the last argument, with no value,
// falls to the usage branch and exits 2. Any exception (an unreadable file, skips list or scratch
// folder) stops the remaining files and exits 1.
int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string skipsPath;
  bool verbose = false;
  std::string engine = "zid";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--skips" && i + 1 < argc) skipsPath = argv[++i];
    else if (a == "--verbose") verbose = true;
    else if (a == "--engine" && i + 1 < argc) engine = argv[++i];
    else if (a.rfind("--", 0) == 0) {
      std::cerr << "usage: slt_runner FILE... [--skips LIST] [--engine NAME] [--verbose]\n";
      return 2;
    } else files.push_back(a);
  }
  if (files.empty()) {
    std::cerr << "usage: slt_runner FILE... [--skips LIST] [--engine NAME] [--verbose]\n";
    return 2;
  }
  try {
    std::map<std::string, std::string> skips;
    if (!skipsPath.empty()) skips = ReadSkips(skipsPath);
    bool anyFailed = false;
    for (const std::string& file : files) {
      // Skips name a file by its path below the test folder's root: its
      // last two parts when under evidence/, else its name.
      std::filesystem::path p(file);
      std::string name = p.filename().string();
      // For example, "t/evidence/in1.test" becomes "evidence/in1.test", while "t/select1.test"
      // stays "select1.test".
      if (p.parent_path().filename() == "evidence") name = "evidence/" + name;
      FileRunner runner(file, name, skips, verbose, engine);
      const FileResult r = runner.Run();
      std::cout << name << ": " << r.run << " run, " << r.passed << " passed, " << r.failed << " failed, " << r.skipped
                << " skipped (" << r.otherEngines << " for other engines)\n";
      if (r.failed) anyFailed = true;
    }
    return anyFailed ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "slt_runner: " << e.what() << "\n";
    return 1;
  }
}
