// Writing a table's records as plain lines or CSV.
#include "table_text.h"

#include <optional>
#include <vector>

#include "access/local_cursor.h"
#include "common/code_page.h"
#include "csv.h"
#include "field_text.h"
#include "progress.h"

namespace zid::tool {

int64_t WriteTableText(TZIDLocalCursor& cursor, std::ostream& out, const TableTextOptions& options,
                       ProgressBar* progress) {
  const TZIDBaseFieldManager& fields = cursor.FieldManager();
  const int count = fields.FieldDefs().Count();
  CsvWriter csv(out, options.nullText);
  std::vector<std::optional<std::string>> values(static_cast<size_t>(count));
  if (options.csv) {
    for (int i = 0; i < count; ++i) {
      const std::string& name = fields.FieldDefs()[i].Name;
      values[size_t(i)] = options.raw ? name : Utf16ToUtf8(DecodeCp1252(name));
    }
    csv.Write(values);
  }
  std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
  int64_t written = 0;
  cursor.GoToBeginning();
  while (cursor.ReadRecord(buffer.data(), 1) == 0) {
    for (int i = 0; i < count; ++i) values[size_t(i)] = FieldText(fields, i, buffer.data(), options.raw);
    if (options.csv) {
      csv.Write(values);
    } else {
      for (int i = 0; i < count; ++i) {
        if (i > 0) out << ',';
        if (values[size_t(i)]) out << *values[size_t(i)];
      }
      out << '\n';
    }
    if (progress) progress->Update(++written);
    else ++written;
  }
  return written;
}

}  // namespace zid::tool
