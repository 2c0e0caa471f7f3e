// `zid import FILE TABLE DATA.csv [--null TEXT]`: appends the records of a
// CSV file to a table. The header line names the fields (in any order, any
// subset; fields left out take their defaults); each value is converted to
// its field's type (the text forms of field_text.h; BLOB fields in
// hexadecimal, memos as their text, as `zid export` writes them).
// Everything goes in one transaction: the first bad value (or a record the
// table refuses) stops the import, names its line, field and reason, and
// nothing is imported.
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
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

namespace zid::tool {
namespace {

// Rolls the connection's transaction back unless it was committed.
class TransactionGuard {
 public:
  explicit TransactionGuard(TZIDDatabase& db) : db_(db) { db_.StartTransaction(); }
  ~TransactionGuard() {
    try {
      if (db_.InTransaction()) db_.Rollback();
    } catch (...) {
    }
  }
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  void Commit() { db_.Commit(); }

 private:
  TZIDDatabase& db_;
};

std::string Where(long line, const std::string& field) {
  return "line " + std::to_string(line) + (field.empty() ? "" : ", field " + field);
}

int Import(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("import", argv, {{"--null", true}}, 3, 3, err)) return kExitUsage;
  const std::string nullText = args.Value("--null");
  std::ifstream in(args[2], std::ios::binary);
  if (!in) {
    err << "Error: cannot read " << args[2] << "\n";
    return kExitFailed;
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "import", false);
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], TZIDCursorOptions{});
    cursor.OpenTable();
    cursor.BuildFieldLists();
    const TZIDBaseFieldManager& fields = cursor.FieldManager();
    auto fail = [&](long line, const std::string& field, const std::string& reason) {
      err << "Error: " << Where(line, field) << ": " << reason << "; nothing was imported\n";
      return kExitFailed;
    };

    CsvReader csv(in);
    std::vector<CsvField> record;
    if (!csv.Next(record)) return fail(1, "", "the file has no header line naming the fields");
    if (record[0].text.starts_with("\xEF\xBB\xBF")) record[0].text.erase(0, 3);  // a UTF-8 byte order mark
    std::vector<int> columns;
    std::vector<std::string> names;
    for (const CsvField& f : record) {
      std::u16string wide;
      if (!Utf8ToUtf16(f.text, wide)) return fail(1, "", "the header is not valid UTF-8");
      const int no = fields.FieldDefs().IndexOfName(EncodeCp1252(wide));
      if (no < 0) return fail(1, f.text, "the table has no such field");
      for (int c : columns)
        if (c == no) return fail(1, f.text, "the field is named twice");
      columns.push_back(no);
      names.push_back(f.text);
    }

    std::error_code ec;
    ProgressBar progress("import", static_cast<int64_t>(std::filesystem::file_size(args[2], ec)));
    TransactionGuard transaction(db);
    std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
    int64_t imported = 0;
    while (csv.Next(record)) {
      const long line = csv.Line();
      if (csv.Unterminated()) return fail(line, "", "a quoted value is not closed");
      if (record.size() == 1 && record[0].text.empty() && !record[0].quoted && columns.size() > 1) continue;
      if (record.size() != columns.size())
        return fail(line, "", std::to_string(record.size()) + " values where the header names " +
                                  std::to_string(columns.size()) + " fields");
      cursor.InitRecordBuffer(buffer.data(), true);
      for (size_t i = 0; i < columns.size(); ++i) {
        if (!record[i].quoted && record[i].text == nullText) {
          fields.SetFieldNull(buffer.data(), columns[i], true);
          continue;
        }
        const std::string reason =
            IsBlobStorageType(fields.FieldDefs()[columns[i]].StorageType())
                ? ZidSetBlobText(cursor, columns[i], buffer.data(), record[i].text)
                : SetFieldText(fields, columns[i], buffer.data(), record[i].text);
        if (!reason.empty()) return fail(line, names[i], reason);
      }
      cursor.PrepareInsert(buffer.data());
      const int status = cursor.StoreRecord(buffer.data(), nullptr, true);
      // The record's BLOB values are stored: the buffer lets go of them.
      cursor.FreeBlobs(buffer.data());
      if (status != csOK) return fail(line, "", ZIDCursorStatusText(status, cursor.LastErrorText()));
      ++imported;
      progress.Update(in.tellg() < 0 ? 0 : static_cast<int64_t>(in.tellg()));
    }
    transaction.Commit();
    cursor.CloseTable();
    out << "imported " << imported << " records into " << args[1] << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kImport(
    {"import", "import FILE TABLE DATA.csv [--null TEXT]", "append the records of a CSV file to a table", &Import,
     "The first line of DATA.csv names the fields (any order; fields left out take\n"
     "their defaults). Values take the forms `zid export` writes: UTF-8 text,\n"
     "numbers in C form, true/false, YYYY-MM-DD, HH:MM:SS[.mmm], \"YYYY-MM-DD\n"
     "HH:MM:SS[.mmm]\", bytes and BLOB values in hexadecimal, memos as their text.\n"
     "An unquoted value equal to the --null text (empty by default) is NULL; an\n"
     "empty text or BLOB value makes the field NULL too.\n"
     "All records go in one transaction: the first bad value stops the import,\n"
     "names its line, field and reason, and nothing is imported (exit 1).\n"});

}  // namespace
}  // namespace zid::tool
