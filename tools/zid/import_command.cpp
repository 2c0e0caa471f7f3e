// `zid import FILE TABLE DATA.csv [--null TEXT]`: appends the records of a
// CSV file to a table. The header line names the fields (in any order, any
// subset; fields left out take their defaults); each value is converted to
// its field's type (the text forms of field_text.h; BLOB fields in
// hexadecimal, memos as their text, as `zid export` writes them).
// Nothing is imported unless everything is: every value is converted once
// before anything is written, so that a bad value leaves the file byte for
// byte as it was; then the records go in one transaction, and a record the
// table refuses, a failure or an interrupt (SIGINT, SIGTERM, SIGHUP) rolls
// it back and gives the pages it had taken back to the end of the file
// (those inside the file stay free pages). The error names the line,
// field and reason. "-" reads standard input.
#include <signal.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "blob_value.h"
#include "command.h"
#include "common/code_page.h"
#include "csv.h"
#include "field_text.h"
#include "open_database.h"
#include "progress.h"
#include "transaction_guard.h"

namespace zid::tool {
namespace {

volatile sig_atomic_t gInterrupted = 0;

void NoteInterrupt(int signal) { gInterrupted = signal; }

// Catches the signals that end a command from the terminal or a service
// manager while an import runs, so that it stops between two records and
// rolls back; the signal is raised again once the import is undone.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    gInterrupted = 0;
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    action.sa_flags = SA_RESTART;  // the engine's reads and writes go on undisturbed
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &action, &saved_[i]);
      // A signal the caller ignores (a background job's SIGINT) stays ignored.
      if (saved_[i].sa_handler == SIG_IGN) ::sigaction(kSignals[i], &saved_[i], nullptr);
    }
  }
  ~InterruptCatcher() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    if (gInterrupted) ::raise(gInterrupted);
  }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> saved_{};
};

std::string Where(long line, const std::string& field) {
  return "line " + std::to_string(line) + (field.empty() ? "" : ", field " + field);
}

// Why a record of the CSV cannot be imported, with where it stands.
struct ImportFailure {
  long line = 0;
  std::string field, reason;
};

// The CSV's input, read twice: once to convert every value, once to store.
// A file is read again from its start; standard input is kept in memory.
class ImportInput {
 public:
  explicit ImportInput(const std::string& path) : path_(path) {
    if (path == "-") {
      auto text = std::make_unique<std::stringstream>();
      *text << std::cin.rdbuf();
      in_ = std::move(text);
    } else {
      in_ = std::make_unique<std::ifstream>(path, std::ios::binary);
    }
  }
  bool Readable() const { return static_cast<bool>(*in_); }
  std::istream& Rewound() {
    in_->clear();
    in_->seekg(0);
    return *in_;
  }
  int64_t Size() const {
    std::error_code ec;
    return path_ == "-" ? 0 : static_cast<int64_t>(std::filesystem::file_size(path_, ec));
  }

 private:
  std::string path_;
  std::unique_ptr<std::istream> in_;
};

// The fields the header line names, in its order; a failure when it names
// none, an unknown field or one twice.
std::optional<ImportFailure> ReadHeader(CsvReader& csv, const TZIDBaseFieldManager& fields, std::vector<int>& columns,
                                        std::vector<std::string>& names) {
  std::vector<CsvField> record;
  if (!csv.Next(record)) return ImportFailure{1, "", "the file has no header line naming the fields"};
  if (record[0].text.starts_with("\xEF\xBB\xBF")) record[0].text.erase(0, 3);  // a UTF-8 byte order mark
  for (const CsvField& f : record) {
    std::u16string wide;
    if (!Utf8ToUtf16(f.text, wide)) return ImportFailure{1, "", "the header is not valid UTF-8"};
    const int no = fields.FieldDefs().IndexOfName(EncodeCp1252(wide));
    if (no < 0) return ImportFailure{1, f.text, "the table has no such field"};
    for (int c : columns)
      if (c == no) return ImportFailure{1, f.text, "the field is named twice"};
    columns.push_back(no);
    names.push_back(f.text);
  }
  return std::nullopt;
}

// Walks the records after the header, converting each into buffer. With
// store unset nothing is written (a BLOB value is only converted); with it
// each record goes into the table. Stops at the first failure.
std::optional<ImportFailure> ImportRecords(TZIDLocalCursor& cursor, std::istream& in, const std::string& nullText,
                                           bool store, ProgressBar* progress, int64_t& imported) {
  const TZIDBaseFieldManager& fields = cursor.FieldManager();
  CsvReader csv(in);
  std::vector<int> columns;
  std::vector<std::string> names;
  if (auto failure = ReadHeader(csv, fields, columns, names)) return failure;
  std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
  std::vector<CsvField> record;
  std::string scratch;
  imported = 0;
  while (csv.Next(record)) {
    const long line = csv.Line();
    if (gInterrupted) return ImportFailure{line, "", "interrupted"};
    if (csv.Unterminated()) return ImportFailure{line, "", "a quoted value is not closed"};
    if (record.size() == 1 && record[0].text.empty() && !record[0].quoted && columns.size() > 1) continue;
    if (record.size() != columns.size())
      return ImportFailure{line, "",
                           std::to_string(record.size()) + " values where the header names " +
                               std::to_string(columns.size()) + " fields"};
    cursor.InitRecordBuffer(buffer.data(), true);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!record[i].quoted && record[i].text == nullText) {
        fields.SetFieldNull(buffer.data(), columns[i], true);
        continue;
      }
      const uint8_t type = fields.FieldDefs()[columns[i]].StorageType();
      const std::string reason = !IsBlobStorageType(type)
                                     ? SetFieldText(fields, columns[i], buffer.data(), record[i].text)
                                 : store ? ZidSetBlobText(cursor, columns[i], buffer.data(), record[i].text)
                                         : BlobBytesOfText(type, record[i].text, scratch);
      if (!reason.empty()) return ImportFailure{line, names[i], reason};
    }
    ++imported;
    if (!store) continue;
    cursor.PrepareInsert(buffer.data());
    const int status = cursor.StoreRecord(buffer.data(), nullptr, true);
    // The record's BLOB values are stored: the buffer lets go of them.
    cursor.FreeBlobs(buffer.data());
    if (status != csOK) return ImportFailure{line, "", ZIDCursorStatusText(status, cursor.LastErrorText())};
    if (progress) progress->Update(csv.Consumed());
  }
  return std::nullopt;
}

int Import(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("import", argv, {{"--null", true}}, 3, 3, err)) return kExitUsage;
  const std::string nullText = args.Value("--null");
  ImportInput input(args[2]);
  if (!input.Readable()) {
    err << "Error: cannot read " << args[2] << "\n";
    return kExitFailed;
  }
  InterruptCatcher interrupts;
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "import", false);
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], TZIDCursorOptions{});
    cursor.OpenTable();
    cursor.BuildFieldLists();
    auto fail = [&](const ImportFailure& f) {
      err << "Error: " << Where(f.line, f.field) << ": " << f.reason << "; nothing was imported\n";
      return kExitFailed;
    };
    int64_t imported = 0;
    if (auto failure = ImportRecords(cursor, input.Rewound(), nullText, false, nullptr, imported))
      return fail(*failure);
    {
      ProgressBar progress("import", input.Size());
      TransactionGuard transaction(db, args[0]);
      if (auto failure = ImportRecords(cursor, input.Rewound(), nullText, true, &progress, imported))
        return fail(*failure);
      transaction.Commit();
    }
    cursor.CloseTable();
    out << "imported " << imported << " records into " << args[1] << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kImport({"import", "import FILE TABLE DATA.csv [--null TEXT]",
                                   "append the records of a CSV file to a table", &Import,
                                   "The first line of DATA.csv names the fields (any order; fields left out take\n"
                                   "their defaults). Values take the forms `zid export` writes: UTF-8 text,\n"
                                   "numbers in C form, true/false, YYYY-MM-DD, HH:MM:SS[.mmm], \"YYYY-MM-DD\n"
                                   "HH:MM:SS[.mmm]\", bytes and BLOB values in hexadecimal, memos as their text.\n"
                                   "An unquoted value equal to the --null text (empty by default) is NULL; an\n"
                                   "empty text or BLOB value makes the field NULL too.\n"
                                   "Every value is converted before anything is written, then all records go in\n"
                                   "one transaction: the first bad value (or a record the table refuses) stops\n"
                                   "the import, names its line, field and reason, and nothing is imported (exit\n"
                                   "1). An interrupted import (Ctrl+C) is rolled back. \"-\" reads standard input.\n"});

}  // namespace
}  // namespace zid::tool
