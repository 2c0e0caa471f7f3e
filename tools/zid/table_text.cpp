// Writing a table's records as plain lines or CSV.
#include "table_text.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "access/local_cursor.h"
#include "blob_value.h"
#include "common/code_page.h"
#include "csv.h"
#include "field_text.h"
#include "progress.h"
#include "table/disk_table_data.h"
#include "table/field_types.h"

namespace zid::tool {
namespace {

// A BLOB field's text: a memo as its text, a wide memo in UTF-8, another
// BLOB as "<blob N bytes>" or its hexadecimal bytes, or any as hexadecimal.
std::optional<std::string> BlobText(TZIDLocalCursor& cursor, int fieldNo, const uint8_t* buffer,
                                    const TableTextOptions& options) {
  const std::optional<std::vector<uint8_t>> value = ZidBlobValue(cursor, fieldNo, buffer);
  if (!value) return std::nullopt;
  const uint8_t type = cursor.CursorFields()[fieldNo].StorageType();
  if (options.hex || (options.blobHex && type != kStMemo && type != kStWideMemo))
    return HexText(value->data(), value->size());
  if (type != kStMemo && type != kStWideMemo) return "<blob " + std::to_string(value->size()) + " bytes>";
  if (type == kStMemo && options.raw) return std::string(value->begin(), value->end());
  return MemoText(type, *value);
}

}  // namespace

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
    for (int i = 0; i < count; ++i) {
      const uint8_t type = fields.FieldDefs()[i].StorageType();
      try {
        values[size_t(i)] = IsBlobStorageType(type) ? BlobText(cursor, i, buffer.data(), options)
                                                    : FieldText(fields, i, buffer.data(), options.raw);
      } catch (const std::exception& e) {
        // The engine's words say what failed; where it failed is ours to say.
        throw std::runtime_error(
            UnreadableValueAt("table " + cursor.TableData().TableName(), written + 1, fields.FieldDefs()[i].Name) +
            ": the value cannot be read: " + e.what());
      }
      if (!options.csv && values[size_t(i)] && (type == kStBytes || type == kStVarBytes))
        values[size_t(i)]->insert(0, "0x");
    }
    if (options.csv) {
      csv.Write(values);
    } else {
      // A value that holds the separator, a quote or a line break is quoted
      // as CSV quotes it, so that every line reads back as one record.
      for (int i = 0; i < count; ++i) {
        if (i > 0) out << ',';
        if (values[size_t(i)]) out << CsvQuotedIfNeeded(*values[size_t(i)]);
      }
      out << '\n';
    }
    if (progress) progress->Update(++written);
    else ++written;
  }
  return written;
}

std::string RecordCountDifference(TZIDLocalCursor& cursor, const std::string& table, int64_t read) {
  const int64_t promised = cursor.TableData().RecordCount(cursor);
  if (read == promised) return {};
  return "table " + table + ": " + std::to_string(read) + " records read, the counters promise " +
         std::to_string(promised);
}

}  // namespace zid::tool
