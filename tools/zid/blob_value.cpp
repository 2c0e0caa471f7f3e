// Reading BLOB values for the zid commands, and `zid blob FILE TABLE FIELD
// RECNO [OUT]`: one value written out whole (to OUT, or to standard
// output), the record counted from 1 in the table's storage order as `zid
// dump` lists it; a memo or wide memo as UTF-8 (--raw: the stored bytes).
// A NULL value writes nothing and exits 1. OUT is written
// whole or not at all, and refused when it is a file of the database
// (output_file.h); "-" is standard output.
#include "blob_value.h"

#include <cstring>
#include <ostream>

#include "access/database.h"
#include "access/local_cursor.h"
#include "command.h"
#include "common/code_page.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "field_text.h"
#include "open_database.h"
#include "output_file.h"
#include "table/field_types.h"

namespace zid::tool {

// The null flag in the buffer is checked first, so a NULL value opens no stream. Otherwise the
// vector is sized from the stream and filled in one Read; a short read throws. A non-NULL empty
// value gives an empty vector.
std::optional<std::vector<uint8_t>> ZidBlobValue(TZIDLocalCursor& cursor, int fieldNo, const uint8_t* buffer) {
  if (cursor.FieldManager().IsFieldNull(buffer, fieldNo)) return std::nullopt;
  std::unique_ptr<TZIDCursorBlobStream> stream = cursor.OpenBlob(fieldNo, buffer);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
  if (stream->Read(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    throw EZIDException(kNativeBlobValue, "Cannot read BLOB field value");
  return bytes;
}

// The text is converted by the field's storage type. A non-empty reason returns at once and leaves
// the buffer untouched. Empty bytes set the null flag instead of writing a stream; otherwise every
// byte must be written, or the call throws before Close.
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
    throw EZIDException(kNativeStreamWrite,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        int64_t{0}, stream->Size(), size, int64_t{0});
  stream->Close();
  return {};
}

std::string UnreadableValueAt(const std::string& where, int64_t recordNo, const std::string& field) {
  return where + ", record " + std::to_string(recordNo) + ", field " + field;
}

// A wide memo takes value.size() / 2 code units, so an odd trailing byte is dropped. The bytes are
// copied as they stand, in host byte order.
std::string MemoText(uint8_t storageType, const std::vector<uint8_t>& value) {
  if (storageType == kStWideMemo) {
    std::u16string wide(value.size() / 2, u'\0');
    std::memcpy(wide.data(), value.data(), wide.size() * 2);
    return Utf16ToUtf8(wide);
  }
  return Utf16ToUtf8(DecodeCp1252(std::string(value.begin(), value.end())));
}

namespace {

// Exits with kExitUsage on bad arguments and kExitFailed when OUT conflicts with the database,
// checked before the database opens. It returns 2 for a bad RECNO, and 1 for a missing field or
// record, a NULL value or an output failure.
int Blob(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("blob", argv, {{"--raw"}}, 4, 5, err)) return kExitUsage;
  const std::string output = args.Positional().size() == 5 ? args[4] : "-";
  if (const std::string conflict = OutputConflict(args[0], output); !conflict.empty()) {
    err << "Error: " << conflict << "\n";
    return kExitFailed;
  }
  return RunReportingErrors(err, [&] {
    // stoll stops at the first non-digit, so "3x" reads as 3. Text with no number, or a value
    // below 1, is refused.
    long long recNo = 0;  // RECNO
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
    std::optional<std::vector<uint8_t>> value = ZidBlobValue(cursor, fieldNo, buffer.data());
    // The storage type is taken before CloseTable; the value has already been copied out of the
    // stream.
    const uint8_t type = cursor.CursorFields()[fieldNo].StorageType();
    cursor.CloseTable();
    if (!value) {
      err << args[2] << " is NULL in record " << recNo << "\n";
      return 1;
    }
    // Only memo and wide-memo values are converted, and only without --raw. Every other BLOB is
    // written as stored.
    if ((type == kStMemo || type == kStWideMemo) && !args.Has("--raw")) {
      const std::string text = MemoText(type, *value);
      value->assign(text.begin(), text.end());
    }
    // The value is written only when Open succeeds. A failure text from Open or from Commit gives
    // exit 1.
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

const ZidCommandRegistrar kBlob({"blob", "blob FILE TABLE FIELD RECNO [OUT] [--raw]",
                                 "write one BLOB, memo or wide-memo value (record counted from 1) to OUT or stdout",
                                 &Blob,
                                 "The record is counted from 1 in the order `zid dump` lists them. A memo or\n"
                                 "wide memo is written as UTF-8 text, as dump shows it; --raw writes the stored\n"
                                 "bytes (Windows-1252, UTF-16LE). Any other BLOB is written as stored. OUT is\n"
                                 "written whole or not at all; \"-\" or no OUT is standard output.\n"});

}  // namespace
}  // namespace zid::tool
