// `zid sql FILE [SQL] [--mode table|box|csv|json|jsonl|list] [--header |
// --no-header] [--null TEXT] [--bail on|off]`: SQL on a database file. The
// SQL argument holds one statement or several separated by ";"; without it
// the statements come from standard input - a prompt with line editing and
// history (libedit, kept in ~/.zid_sql_history) when it is a terminal, a
// script otherwise. Lines that
// start with "." between statements are the shell's dot-commands. The
// password comes from --password or, kept out of the process list, from the
// environment variable ZID_PASSWORD. Texts cross the command line as UTF-8
// and are held in the engine's 8-bit code page. Exit 0 when every
// statement succeeded, 1 at the first failing one (with --bail off: at the
// end, when any failed), 2 on a wrong command line.
#include <editline/readline.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_session.h"
#include "command.h"
#include "common/code_page.h"
#include "common/exception.h"
#include "field_text.h"
#include "password_option.h"
#include "sql/sql_session.h"
#include "sql_output.h"
#include "write_access.h"

namespace zid::tool {
namespace {

// The engine's 8-bit form of UTF-8 text.
std::string ToEngineText(const std::string& utf8) {
  std::u16string wide;
  if (!Utf8ToUtf16(utf8, wide)) return utf8;
  return EncodeCp1252(wide);
}

class SqlShell {
 public:
  SqlShell(TZIDSqlSession& session, SqlOutputOptions options, std::ostream& out, std::ostream& err, bool bail)
      : session_(session), options_(std::move(options)), out_(out), err_(err), bail_(bail) {}

  // Runs every statement of text; false when one failed (and bail stops).
  bool RunText(const std::string& text) {
    TZIDSqlParser parser(ToEngineText(text));
    for (;;) {
      std::unique_ptr<TZIDSqlStatement> statement;
      try {
        statement = parser.Next();
      } catch (const EZIDException& e) {
        Report(e.what());
        return false;  // the rest of the text cannot be read past the error
      }
      if (!statement) return true;
      if (!RunStatement(std::move(statement)) && bail_) return false;
    }
  }

  // Reads statements and dot-commands line by line; `interactive` prompts
  // through libedit. False when a statement failed.
  bool RunLines(std::istream* in, bool interactive) {
    std::string pending;
    bool ok = true;
    for (;;) {
      std::string line;
      if (interactive) {
        char* raw = readline(pending.empty() ? "zid> " : "...> ");
        if (!raw) break;
        line = raw;
        std::free(raw);
        if (!line.empty()) add_history(line.c_str());
      } else if (!std::getline(*in, line)) {
        break;
      }
      if (pending.empty() && !line.empty() && line[0] == '.') {
        const int r = DotCommand(line);
        if (r == kQuit) break;
        if (r == kFailed) {
          ok = false;
          if (bail_ && !interactive) return false;
        }
        continue;
      }
      pending += line + "\n";
      if (!Complete(pending)) continue;
      const std::string text = std::move(pending);
      pending.clear();
      if (!RunText(text)) {
        ok = false;
        if (bail_ && !interactive) return false;
      }
    }
    if (pending.find_first_not_of(" \t\r\n") != std::string::npos) {
      if (!RunText(pending)) ok = false;
    }
    return ok;
  }

  bool failed() const { return failed_; }
  // Why a statement that changes the file cannot run ("" when it can).
  void SetInUse(std::string refusal) { inUse_ = std::move(refusal); }

 private:
  enum { kDone, kFailed, kQuit };

  // A text is complete when it ends with ";" outside texts and comments.
  static bool Complete(const std::string& text) {
    try {
      const std::vector<TZIDSqlToken> tokens = TokenizeSql(text);
      return tokens.size() >= 2 && tokens[tokens.size() - 2].IsSymbol(";");
    } catch (const EZIDException& e) {
      const std::string what = e.what();
      return what.find("unterminated") == std::string::npos;
    }
  }

  void Report(const std::string& message) {
    failed_ = true;
    err_ << "Error: " << message << "\n";
  }

  bool RunStatement(std::unique_ptr<TZIDSqlStatement> statement) {
    const auto start = std::chrono::steady_clock::now();
    const bool query = statement->kind == TZIDSqlStatement::kSelect || statement->explain;
    try {
      // A query's rows are written as they come, none kept (a table's
      // texts excepted, for its column widths).
      SqlResultWriter writer(options_, out_);
      const TZIDSqlResult result = session_.ExecuteEach(
          std::move(statement), {},
          [&writer](std::vector<TZIDVariant>& row) {
            writer.Row(row);
            return true;
          },
          [&writer](const std::vector<std::string>& names) { writer.Begin(names); });
      if (result.isQuery) writer.End();
    } catch (const EZIDException& e) {
      // A change of the file refused because another program holds it
      // (a temporary table's changes still run).
      Report(!query && !inUse_.empty() ? inUse_ : e.what());
      return false;
    } catch (const std::exception& e) {
      Report(e.what());
      return false;
    }
    if (timer_) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      char buf[64];
      std::snprintf(buf, sizeof buf, "Run Time: real %.3f\n", seconds);
      out_ << buf;
    }
    // Each statement's rows go out as it ends, for a program that drives
    // the shell through a pipe and waits for them.
    out_.flush();
    return true;
  }

  int DotCommand(const std::string& line) {
    std::istringstream in(line);
    std::string command, arg;
    in >> command;
    std::getline(in >> std::ws, arg);
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\r' || arg.back() == ';')) arg.pop_back();
    try {
      if (command == ".quit" || command == ".exit") return kQuit;
      if (command == ".help") {
        out_ << ".tables              the tables and views\n"
                ".schema [TABLE]      the CREATE statements of every table and view, or of one\n"
                ".indexes [TABLE]     the indexes of every table, or of one\n"
                ".mode MODE           table, box, csv, json, jsonl or list\n"
                ".headers on|off      column names above the rows\n"
                ".timer on|off        the time each statement takes\n"
                ".read FILE           run the statements of a file\n"
                ".help                this list\n"
                ".quit                leave\n";
        return kDone;
      }
      if (command == ".tables") {
        std::vector<std::string> names = session_.TableNames();
        for (const std::string& v : session_.ViewNames()) names.push_back(v);
        for (const std::string& n : names) out_ << FromEngineText(n) << "\n";
        return kDone;
      }
      if (command == ".schema") {
        std::vector<std::string> names;
        if (arg.empty()) {
          names = session_.TableNames();
          for (const std::string& v : session_.ViewNames()) names.push_back(v);
        } else {
          names.push_back(ToEngineText(arg));
        }
        for (const std::string& n : names) {
          const std::string text = session_.SchemaText(n);
          if (text.empty()) {
            err_ << "Error: no such table: " << arg << "\n";
            return kFailed;
          }
          out_ << FromEngineText(text) << "\n";
        }
        return kDone;
      }
      if (command == ".indexes" || command == ".indices") {
        for (const std::string& t : session_.IndexTexts(ToEngineText(arg))) out_ << FromEngineText(t) << "\n";
        return kDone;
      }
      if (command == ".mode") {
        if (!ParseSqlOutputMode(arg, options_.mode)) {
          err_ << "Error: mode should be one of: table box csv json jsonl list\n";
          return kFailed;
        }
        return kDone;
      }
      if (command == ".headers" || command == ".timer") {
        if (arg != "on" && arg != "off") {
          err_ << "Error: " << command << " takes on or off\n";
          return kFailed;
        }
        (command == ".headers" ? options_.header : timer_) = arg == "on";
        return kDone;
      }
      if (command == ".read") {
        std::ifstream file(arg);
        if (!file) {
          err_ << "Error: cannot open \"" << arg << "\"\n";
          return kFailed;
        }
        return RunLines(&file, false) ? kDone : kFailed;
      }
    } catch (const EZIDException& e) {
      Report(e.what());
      return kFailed;
    }
    err_ << "Error: unknown command or invalid arguments: \"" << command.substr(1) << "\". Enter \".help\" for help\n";
    return kFailed;
  }

  TZIDSqlSession& session_;
  SqlOutputOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  bool bail_;
  bool timer_ = false;
  bool failed_ = false;
  std::string inUse_;
};

int Sql(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("sql", argv, {{"--mode", true}, {"--header"}, {"--no-header"}, {"--null", true}, {"--bail", true}}, 1,
                  2, err))
    return kExitUsage;
  SqlOutputOptions options;
  if (args.Has("--mode") && !ParseSqlOutputMode(args.Value("--mode"), options.mode)) {
    err << "zid sql: --mode is one of table, box, csv, json, jsonl, list\n";
    return kExitUsage;
  }
  if (args.Has("--header") && args.Has("--no-header")) {
    err << "zid sql: --header and --no-header exclude each other\n";
    return kExitUsage;
  }
  options.header = !args.Has("--no-header") && (args.Has("--header") || options.mode != SqlOutputMode::kList);
  options.nullText = args.Value("--null");
  const std::string bail = args.Value("--bail", "on");
  if (bail != "on" && bail != "off") {
    err << "zid sql: --bail takes on or off\n";
    return kExitUsage;
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    db.SetDatabaseName("zid-sql");
    db.SetDatabaseFileName(args[0]);
    std::string password = ZidPassword().password;
    if (password.empty())
      if (const char* env = std::getenv("ZID_PASSWORD")) password = env;
    db.SetPassword(password);
    db.SetSilentMode(true);
    db.Open();
    TZIDSqlSession session(db);
    SqlShell shell(session, options, out, err, bail == "on");
    // The engine opened the file for reading only (another program, the
    // station, holds it, or the file cannot be written): a change says why.
    if (db.EngineSession()->readOnly) {
      const std::string refusal = WriteRefusal(args[0]);
      shell.SetInUse(refusal.empty() ? InUseRefusal(args[0]) : refusal);
    }
    bool ok;
    if (args.Positional().size() == 2) {
      ok = shell.RunText(args[1]);
    } else if (isatty(STDIN_FILENO)) {
      out << "zid sql on " << args[0] << ": end statements with \";\", \".help\" for the shell's commands\n";
      // The prompt's history lasts across runs in ~/.zid_sql_history.
      const char* home = std::getenv("HOME");
      const std::string history = home && *home ? std::string(home) + "/.zid_sql_history" : std::string();
      using_history();
      if (!history.empty()) read_history(history.c_str());
      ok = shell.RunLines(nullptr, true);
      if (!history.empty()) write_history(history.c_str());
    } else {
      ok = shell.RunLines(&std::cin, false);
    }
    // A transaction left open at the end is not committed.
    if (db.InTransaction()) db.Rollback();
    return ok && !shell.failed() ? kExitOk : kExitFailed;
  });
}

const ZidCommandRegistrar kSql(
    {"sql",
     "sql FILE [SQL] [--mode table|box|csv|json|jsonl|list] [--header|--no-header] [--null TEXT] [--bail on|off]",
     "run SQL statements, from the command line, a script or a prompt", &Sql,
     "SQL holds one statement or several separated by \";\". Without it the\n"
     "statements come from standard input: a prompt with line editing and history\n"
     "when it is a terminal, a script otherwise. Lines starting with \".\" are the\n"
     "shell's commands (.tables, .schema, .indexes, .mode, .headers, .timer,\n"
     ".read, .help, .quit). --mode sets the output (table by default; json is an\n"
     "array of objects, jsonl one JSON array of the row's values a line). The\n"
     "password may come from ZID_PASSWORD instead of --password, which keeps it\n"
     "out of the process list. Exit 0 when every statement succeeded, 1 at the\n"
     "first failing one (its message on standard error; --bail off runs on and\n"
     "exits 1 at the end), 2 on a wrong command line.\n"});

}  // namespace
}  // namespace zid::tool
