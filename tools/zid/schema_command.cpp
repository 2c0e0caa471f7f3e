// `zid schema FILE TABLE`: a table's definition, one item a line, fields
// separated by tabs: each field (name, type name, size, and for a BLOB
// field stored compressed its ALGORITHM:MODE as create-table takes it),
// then each index
// ("index", name, its columns with " desc" and " nocase" where they apply,
// and "primary" or "unique" when it is one), then each constraint
// ("constraint", name, kind, what it constrains).
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "command.h"
#include "compress/compression.h"
#include "open_database.h"
#include "table/constraint_def.h"
#include "table/field_types.h"

namespace zid::tool {
namespace {

// Joins the index's columns with "," and puts each column's flags after its name. For example,
// column A ascending and column B descending and case-insensitive give "A,B desc nocase". An index
// with no columns gives "".
std::string Columns(const TZIDIndexDef& index) {
  std::string text;
  for (const TZIDIndexColumn& c : index.Columns) {
    if (!text.empty()) text += ",";
    text += c.FieldName;
    if (c.Descending) text += " desc";
    if (c.CaseInsensitive) text += " nocase";
  }
  return text;
}

// Gives the kind and what the constraint covers, tab-separated; the constraint's name is written
// before this text. The casts rely on ConstraintType matching the definition's real type.
std::string Describe(const TZIDConstraintDef& c) {
  switch (c.ConstraintType) {
    case kConstraintPrimary:
    case kConstraintUnique: {
      std::string keys;
      for (const TZIDConstraintKeyColumn& k : static_cast<const TZIDConstraintDefUnique&>(c).KeyColumns)
        keys += (keys.empty() ? "" : ",") + k.FieldName;
      // ColumnName is printed as the index. For example, a primary key on ID whose ColumnName is
      // PK gives "primary key\tID (index PK)".
      return std::string(c.ConstraintType == kConstraintPrimary ? "primary key" : "unique") + "\t" + keys + " (index " +
             c.ColumnName + ")";
    }
    case kConstraintNotNull:
      return "not null\t" + c.ColumnName;
    case kConstraintCheck: {
      const auto& check = static_cast<const TZIDConstraintDefCheck&>(c);
      std::string range = c.ColumnName;
      // A bound is written only when it is set. For example, Qty with MinValue 0 and no MaxValue
      // gives "check\tQty >= 0", and with neither bound just "check\tQty".
      if (!check.MinValue.IsNull()) range += " >= " + check.MinValue.GetText();
      if (!check.MaxValue.IsNull()) range += " <= " + check.MaxValue.GetText();
      return "check\t" + range;
    }
    default:
      // A kind this code does not name is printed as its number.
      return "type " + std::to_string(c.ConstraintType);
  }
}

// Writes fields, then indexes, then constraints, one line each, all read through a read-only
// cursor on the table named by the second argument. The lambda's exit code is returned through
// RunReportingErrors.
int Schema(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  // Takes exactly two positional arguments and no options. Any other count returns the usage exit
  // code.
  if (!args.Parse("schema", argv, {}, 2, 2, err)) return kExitUsage;
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "schema", true);
    TZIDCursorOptions options;
    options.ReadOnly = true;
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], options);
    cursor.OpenTable();
    TZIDDiskTableData& table = cursor.TableData();
    const TZIDFieldDefs& fields = table.FieldManager()->FieldDefs();
    for (int i = 0; i < fields.Count(); ++i) {
      const TZIDFieldDef& field = fields[i];
      out << field.Name << "\t" << DataTypeName(field.DataType()) << "\t" << field.Size();
      // The compression suffix is written only for BLOB storage with an algorithm other than none.
      // The mode is printed as an integer.
      if (IsBlobStorageType(field.StorageType()) && field.BlobCompressionAlgorithm != kCompressionNone)
        out << "\t" << CompressionAlgorithmName(field.BlobCompressionAlgorithm) << ":"
            << int(field.BlobCompressionMode);
      out << "\n";
    }
    const TZIDIndexDefs& indexes = table.IndexManager()->IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i) {
      const TZIDIndexDef& index = indexes[i];
      // When an index is flagged both primary and unique, it prints as "primary".
      out << "index\t" << index.Name << "\t" << Columns(index)
          << (index.Primary  ? "\tprimary"
              : index.Unique ? "\tunique"
                             : "")
          << "\n";
    }
    const TZIDConstraintDefs& constraints = table.ConstraintManager()->ConstraintDefs();
    for (int i = 0; i < constraints.Count(); ++i)
      out << "constraint\t" << constraints[i].Name << "\t" << Describe(constraints[i]) << "\n";
    cursor.CloseTable();
    return kExitOk;
  });
}

// Registers the command under "schema", with its usage line, summary and the help text shown for
// it.
const ZidCommandRegistrar kSchema({"schema", "schema FILE TABLE", "list a table's fields, indexes and constraints",
                                   &Schema,
                                   "One line each, tab-separated: fields (name, type, size and, for a\n"
                                   "compressed BLOB field, ALGORITHM:MODE), then\n"
                                   "\"index\" lines (name, columns, primary/unique) and \"constraint\" lines\n"
                                   "(name, kind, what it constrains).\n"});

}  // namespace
}  // namespace zid::tool
