// A condition over a cursor's fields (an SQL condition in the dialect of
// docs/sql.md) parsed once and bound to the fields, then tested record by
// record: the machinery of the dataset's Filter and of the cursor's
// CompileFilter and FindByExpression. It owns the binding of names to
// fields and the filter options' rewriting of text comparisons
// (docs/memory-tables.md); parsing and evaluation are the SQL
// expression's (table/sql_expression.h).
#pragma once

#include <memory>
#include <string>

#include "access/cursor.h"
#include "table/sql_expression.h"

namespace zid {

// The text parsed as one condition, unbound; null for a blank text. A text
// that does not parse raises the SQL error naming its place.
std::shared_ptr<const TZIDSqlExpr> ParseRecordCondition(const std::string& text);

class TZIDRecordCondition {
 public:
  // Binds a copy of the parsed condition to the cursor's fields with the
  // options; a name that is no field's, or what needs a statement around
  // it (subquery, aggregate, parameter), raises 11950 with its place.
  TZIDRecordCondition(const TZIDSqlExpr& parsed, const TZIDCursor& cursor, const TZIDFilterOptions& options);

  // Whether the condition is true for a memory record of the cursor (NULL
  // is not true).
  bool Passes(const uint8_t* record) const;

  // A range on the index outside which the condition accepts no record,
  // from the terms of its top-level AND: equalities on the index's leading
  // fields, then an equality, a prefix (field = 'Ab*'), or bounds (<, <=,
  // >, >=, BETWEEN) on the next one. Only terms whose value the field holds
  // exactly and whose comparison orders as the index does count: integer
  // fields with integer values, text fields with texts (not when the
  // options compare without letter case). False when no term serves; an
  // end left open is not set.
  bool IndexRange(const TZIDIndexDef& index, TZIDKeyBound& start, bool& hasStart, TZIDKeyBound& end,
                  bool& hasEnd) const;

 private:
  std::shared_ptr<const TZIDSqlExpr> condition_;
  const TZIDCursor& cursor_;
  bool caseInsensitive_;
};

}  // namespace zid
