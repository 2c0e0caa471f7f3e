// `zid create-table FILE TABLE FIELD:TYPE[:SIZE][:required] ...
// [--index NAME:FIELD[,FIELD...][:primary|unique][:nocase][:desc]] ...`:
// a new table in an existing database. TYPE is any data type name the
// engine knows (STRING, INTEGER, DATE, ...); text and byte types need a
// SIZE; a BLOB type (BLOB, MEMO, WIDEMEMO, ...) may take its compression
// as FIELD:TYPE:ALGORITHM:MODE (ZLIB, BZIP or PPM, mode 1-9). required adds
// a not-null constraint; a primary or unique index brings its constraint.
// An existing table is never replaced.
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "command.h"
#include "compress/compression.h"
#include "disk/name_compare.h"
#include "field_text.h"
#include "index_argument.h"
#include "open_database.h"
#include "table/constraint_def.h"
#include "table/field_types.h"

namespace zid::tool {
namespace {

std::string TypeNames() {
  std::string names;
  for (int i = 0; i < kTypeNameCount; ++i) {
    const std::string name = TypeNameTable()[i].Name;
    if (names.find(" " + name + ",") != std::string::npos || names.find(" " + name + "\n") != std::string::npos)
      continue;
    names += (i % 8 == 0 ? "\n " : " ") + name + ",";
  }
  names.back() = '\n';
  return names;
}

// A BLOB field's ALGORITHM:MODE into field; "" or what is wrong.
std::string ParseCompression(const std::string& algorithm, const std::string& mode, TZIDFieldDef& field) {
  const uint8_t id = CompressionAlgorithmFromName(algorithm);
  if (!CanCompress(id))
    return "unknown compression '" + algorithm + "' for field " + field.Name + " (ZLIB, BZIP or PPM)";
  if (mode.size() != 1 || mode[0] < '1' || mode[0] > '9')
    return "the compression mode of " + field.Name + " is not a whole number from 1 to 9: '" + mode + "'";
  field.BlobCompressionAlgorithm = id;
  field.BlobCompressionMode = static_cast<uint8_t>(mode[0] - '0');
  return {};
}

// Fills field from FIELD:TYPE[:SIZE][:required] or, for a BLOB type,
// FIELD:TYPE[:ALGORITHM:MODE][:required]; "" or what is wrong.
std::string ParseField(const std::string& text, TZIDFieldDef& field, bool& required) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  required = !parts.empty() && parts.back() == "required";
  if (required) parts.pop_back();
  if (parts.size() < 2 || parts.size() > 4 || parts[0].empty())
    return "'" + text + "' is not FIELD:TYPE[:SIZE][:required] or FIELD:TYPE:ALGORITHM:MODE[:required]";
  const uint8_t type = DataTypeOfName(parts[1]);
  if (type == 0) return "unknown type '" + parts[1] + "' (zid help create-table lists them)";
  if (parts.size() == 4 || (parts.size() == 3 && IsBlobDataType(type))) {
    if (!IsBlobDataType(type) || parts.size() != 4)
      return "'" + text + "': only a BLOB type takes a compression, as FIELD:TYPE:ALGORITHM:MODE";
    field.Name = parts[0];
    field.SetType(type, 0);
    return ParseCompression(parts[2], parts[3], field);
  }
  int32_t size = 0;
  if (parts.size() == 3) {
    try {
      size_t used = 0;
      size = std::stoi(parts[2], &used);
      if (used != parts[2].size() || size <= 0) throw std::invalid_argument(parts[2]);
    } catch (const std::exception&) {
      return "the size of " + parts[0] + " is not a whole number above 0: '" + parts[2] + "'";
    }
  }
  if (IsSizedDataType(type) && size <= 0) return "field " + parts[0] + " of type " + parts[1] + " needs a size";
  if (!IsSizedDataType(type) && size > 0) return "field " + parts[0] + " of type " + parts[1] + " takes no size";
  // A GUID is kept as its text in braces, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  if (type == kDtGuid) size = kGuidTextLength;
  field.Name = parts[0];
  field.SetType(type, size);
  return {};
}

// What keeps index i from being built on the new table's fields, found
// before the table is made (a table made and deleted again would leave the
// file changed): "" or the reason.
std::string IndexProblem(const std::vector<TZIDIndexDef>& indexes, size_t i, const TZIDFieldDefs& fields) {
  const TZIDIndexDef& index = indexes[i];
  for (size_t other = 0; other < i; ++other)
    if (SameNameIgnoringCase(indexes[other].Name, index.Name)) return "two indexes are named " + index.Name;
  for (const TZIDIndexColumn& column : index.Columns) {
    const int no = fields.IndexOfName(column.FieldName);
    if (no < 0) return "index " + index.Name + " names no field of the table: " + column.FieldName;
    if (IsBlobStorageType(fields[no].StorageType()))
      return "index " + index.Name + ": the BLOB field " + column.FieldName + " cannot be indexed";
  }
  return {};
}

int CreateTable(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("create-table", argv, {{"--index", true}}, 3, -1, err)) return kExitUsage;
  TZIDFieldDefs fields;
  TZIDConstraintDefs constraints;
  for (size_t i = 2; i < args.Positional().size(); ++i) {
    bool required = false;
    TZIDFieldDef& field = fields.InternalAddCreated();
    const std::string problem = ParseField(args[i], field, required);
    if (!problem.empty()) {
      err << "zid create-table: " << problem << "\n";
      return kExitUsage;
    }
    if (required) {
      auto notNull = std::make_unique<TZIDConstraintDefNotNull>();
      notNull->ColumnName = field.Name;
      constraints.Add(std::move(notNull));
    }
  }
  std::vector<TZIDIndexDef> indexes(args.Values("--index").size());
  for (size_t i = 0; i < indexes.size(); ++i) {
    std::string problem = ParseIndexArgument(args.Values("--index")[i], indexes[i]);
    if (problem.empty()) problem = IndexProblem(indexes, i, fields);
    if (!problem.empty()) {
      err << "zid create-table: " << problem << "\n";
      return kExitUsage;
    }
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "create-table", false);
    if (db.TableExists(args[1])) {
      err << "Error: table " << args[1] << " already exists\n";
      return kExitFailed;
    }
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], TZIDCursorOptions{});
    cursor.CreateTable(fields, TZIDIndexDefs{}, constraints);
    try {
      // Through add-index, so that primary and unique indexes bring their
      // constraints.
      cursor.OpenTable();
      for (TZIDIndexDef& index : indexes) cursor.AddIndex(index);
      cursor.CloseTable();
    } catch (...) {
      if (cursor.IsOpen()) cursor.CloseTable();
      cursor.DeleteTable();
      throw;
    }
    out << "created table " << args[1] << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kCreateTable(
    {"create-table",
     "create-table FILE TABLE FIELD:TYPE[:SIZE|:ALGORITHM:MODE][:required] ... [--index "
     "NAME:FIELD[,FIELD...][:primary|unique][:nocase][:desc]] ...",
     "create a table with its fields and indexes", &CreateTable,
     "Text types (CHAR, STRING, WIDECHAR, WIDESTRING) and byte types (BYTES,\n"
     "VARBYTES) need a SIZE. A BLOB type (BLOB, MEMO, WIDEMEMO, ...) may be stored\n"
     "compressed: NAME:BLOB:ALGORITHM:MODE, ALGORITHM one of ZLIB, BZIP, PPM and\n"
     "MODE 1 (fastest) to 9 (smallest), e.g. Photo:BLOB:PPM:6, Doc:MEMO:ZLIB:9.\n"
     "required adds a not-null constraint. --index may be given several times; a\n"
     "primary or unique index also makes its constraint.\n"
     "Type names:" +
         TypeNames()});

}  // namespace
}  // namespace zid::tool
