// Reading BLOB values for the zid commands, and `zid blob FILE TABLE FIELD
// RECNO [OUT]`: one value written out whole (to OUT, or to standard
// output), the record counted from 1 in the table's storage order as `zid
// dump` lists it. A NULL value writes nothing and exits 1. OUT is written
// whole or not at all, and refused when it is a file of the database
// (output_file.h); "-" is standard output.
#include "blob_value.h"

#include <ostream>

#include "access/database.h"
#include "access/local_cursor.h"
#include "command.h"
#include "field_text.h"
#include "open_database.h"
#include "output_file.h"
#include "common/exception.h"
#include "table/field_types.h"

namespace zid::tool {

std::optional<std::vector<uint8_t>> ZidBlobValue(TZIDLocalCursor& cursor, int fieldNo, const uint8_t* buffer) {
  if (cursor.FieldManager().IsFieldNull(buffer, fieldNo)) return std::nullopt;
  std::unique_ptr<TZIDCursorBlobStream> stream = cursor.OpenBlob(fieldNo, buffer);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
  if (stream->Read(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    throw EZIDException(20162, "Cannot read BLOB field value");
  return bytes;
}

std::string ZidSetBlobText(TZIDLocalCursor& cursor, int fieldNo, uint8_t* buffer, std::string_view text) {
  std::string bytes;
  const std::string reason = BlobBytesOfText(cursor.CursorFields()[fieldNo].StorageType(), text, bytes);
  if (!reason.empty()) return reason;
  if (bytes.empty()) {
    cursor.FieldManager().SetFieldNull(buffer, fieldNo, true);
    return {};
  }
  std::unique_ptr<TZIDCursorBlobStream> stream = cursor.OpenBlob(fieldNo, buffer, TZIDBlobStreamMode::Write);
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (stream->Write(bytes.data(), size) != size)
    throw EZIDException(10147, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        int64_t{0}, stream->Size(), size, int64_t{0});
  stream->Close();
  return {};
}

std::string UnreadableValueAt(const std::string& where, int64_t recordNo, const std::string& field) {
  return where + ", record " + std::to_string(recordNo) + ", field " + field;
}

namespace {

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 little-endian to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes) {
  std::string out;
  const size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const uint32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::string ZidBlobDumpText(TZIDLocalCursor& cursor, int fieldNo, const uint8_t* buffer, bool hex) {
  const std::optional<std::vector<uint8_t>> value = ZidBlobValue(cursor, fieldNo, buffer);
  if (!value) return {};
  const uint8_t type = cursor.CursorFields()[fieldNo].StorageType();
  if (hex) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : *value) {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
    return out;
  }
  if (type == kStMemo) return std::string(value->begin(), value->end());
  if (type == kStWideMemo) return Utf16ToUtf8(*value);
  return "<blob " + std::to_string(value->size()) + " bytes>";
}

namespace {

int Blob(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 4 && args.size() != 5) {
    err << "usage: zid blob FILE TABLE FIELD RECNO [OUT]\n";
    return 2;
  }
  const std::string output = args.size() == 5 ? args[4] : "-";
  if (const std::string conflict = OutputConflict(args[0], output); !conflict.empty()) {
    err << "Error: " << conflict << "\n";
    return kExitFailed;
  }
  return RunReportingErrors(err, [&] {
    long long recNo = 0;
    try {
      recNo = std::stoll(args[3]);
    } catch (const std::exception&) {
      recNo = 0;
    }
    if (recNo < 1) {
      err << "Error: RECNO must be a record number from 1\n";
      return 2;
    }
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "blob", true);
    TZIDCursorOptions options;
    options.ReadOnly = true;
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], options);
    cursor.OpenTable();
    cursor.BuildFieldLists();
    const int fieldNo = cursor.CursorFields().IndexOfName(args[2]);
    if (fieldNo < 0 || !IsBlobStorageType(cursor.CursorFields()[fieldNo].StorageType())) {
      err << "Error: " << args[1] << " has no BLOB field " << args[2] << "\n";
      return 1;
    }
    std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
    cursor.GoToBeginning();
    long long at = 0;
    bool found = false;
    while (!found && cursor.ReadRecord(buffer.data(), 1) == 0) found = ++at == recNo;
    if (!found) {
      err << "Error: " << args[1] << " has no record " << recNo << "\n";
      return 1;
    }
    const std::optional<std::vector<uint8_t>> value = ZidBlobValue(cursor, fieldNo, buffer.data());
    cursor.CloseTable();
    if (!value) {
      err << args[2] << " is NULL in record " << recNo << "\n";
      return 1;
    }
    OutputFile file(output, out);
    std::string problem = file.Open();
    if (problem.empty()) {
      file.Stream().write(reinterpret_cast<const char*>(value->data()), static_cast<std::streamsize>(value->size()));
      problem = file.Commit();
    }
    if (!problem.empty()) {
      err << "Error: " << problem << "\n";
      return 1;
    }
    return 0;
  });
}

const ZidCommandRegistrar kBlob({"blob", "blob FILE TABLE FIELD RECNO [OUT]",
                                 "write one BLOB, memo or wide-memo value (record counted from 1) to OUT or stdout",
                                 &Blob});

}  // namespace
}  // namespace zid::tool
