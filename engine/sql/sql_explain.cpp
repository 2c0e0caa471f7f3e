// EXPLAIN: the lines that show a query's plan, source by source.
#include <string>
#include <vector>

#include "sql/sql_plan.h"

namespace zid {

namespace {

// Declared ahead because ArgsText and ExprText call each other while walking nested arguments.
std::string ExprText(const TZIDSqlExpr& e);

// Joins the arguments from index `from` onward with ", ". An IN list passes 1 because args[0] is
// the tested value, so for x IN (1, 2) this gives "1, 2". It returns an empty string when `from`
// is at or past the end.
std::string ArgsText(const TZIDSqlExpr& e, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < e.args.size(); ++i) s += (i > from ? ", " : "") + ExprText(*e.args[i]);
  return s;
}

// Renders an expression tree as SQL-like text by recursing into its arguments. Binary operations
// are wrapped in parentheses so that nesting stays visible: a = 1 AND b = 2 becomes "((a = 1) AND
// (b = 2))".
std::string ExprText(const TZIDSqlExpr& e) {
  switch (e.kind) {
    case TZIDSqlExpr::kLiteral:
      if (e.value.IsNull()) return "NULL";
      if (SqlIsText(e.value)) return "'" + SqlToText(e.value) + "'";
      return SqlToText(e.value);
    case TZIDSqlExpr::kColumn:
      // A positive depth marks a column of an enclosing query, and the table qualifier appears
      // only when one is set. For example, depth 1, table t and name x give "outer.t.x".
      return (e.depth > 0 ? "outer." : "") + (e.table.empty() ? "" : e.table + ".") + e.name;
    case TZIDSqlExpr::kParam:
      // Unnamed parameters show their zero-based slot plus one, so slot 0 prints "?1". Named
      // parameters print as ":name".
      return e.name.empty() ? "?" + std::to_string(e.slot + 1) : ":" + e.name;
    case TZIDSqlExpr::kUnary:
      // Only NOT gets a space after it, so other unary operators stick to their operand, as in
      // "-x".
      return e.op + (e.op == "NOT" ? " " : "") + ExprText(*e.args[0]);
    case TZIDSqlExpr::kBinary:
      return "(" + ExprText(*e.args[0]) + " " + (e.op == "ISNOT" ? "IS NOT" : e.op) + " " + ExprText(*e.args[1]) + ")";
    case TZIDSqlExpr::kIsNull:
      return ExprText(*e.args[0]) + (e.negated ? " IS NOT NULL" : " IS NULL");
    case TZIDSqlExpr::kBetween:
      return ExprText(*e.args[0]) + (e.negated ? " NOT" : "") + " BETWEEN " + ExprText(*e.args[1]) + " AND " +
             ExprText(*e.args[2]);
    case TZIDSqlExpr::kInList:
      return ExprText(*e.args[0]) + (e.negated ? " NOT" : "") + " IN (" + ArgsText(e, 1) + ")";
    case TZIDSqlExpr::kInSubquery:
      return ExprText(*e.args[0]) + (e.negated ? " NOT" : "") + " IN (subquery)";
    case TZIDSqlExpr::kExists:
      // Subquery bodies are abbreviated here; ExplainSubqueries lists their plans as separate
      // lines.
      return std::string(e.negated ? "NOT " : "") + "EXISTS (subquery)";
    case TZIDSqlExpr::kScalarSubquery:
      return "(subquery)";
    case TZIDSqlExpr::kLike:
      return ExprText(*e.args[0]) + (e.negated ? " NOT" : "") + " LIKE " + ExprText(*e.args[1]);
    case TZIDSqlExpr::kCase:
      return "CASE ... END";
    case TZIDSqlExpr::kCast:
      return "CAST(" + ExprText(*e.args[0]) + " AS " + e.castTypeName + ")";
    case TZIDSqlExpr::kCollate:
      return ExprText(*e.args[0]) + (e.collation == TZIDSqlCollation::kNoCase ? " COLLATE NOCASE" : " COLLATE BINARY");
    case TZIDSqlExpr::kFunction:
    case TZIDSqlExpr::kAggregate:
      return e.op + "(" + (e.distinct ? "DISTINCT " : "") + (e.star ? "*" : ArgsText(e)) + ")";
  }
  // Reached only when the kind matches none of the cases above.
  return "?";
}

// Each depth level indents two spaces.
std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

// Walks the expression depth-first. Each node whose subquery has a plan gets a header line and
// then that plan one level deeper. A subquery without a plan adds nothing, but its node's
// arguments are still searched.
void ExplainSubqueries(const TZIDSqlExpr& e, int depth, std::vector<std::string>& lines) {
  if (e.subquery) {
    auto* select = static_cast<TZIDSqlSelect*>(e.subquery.get());
    if (select->plan) {
      lines.push_back(Indent(depth) + (select->plan->correlated ? "CORRELATED SUBQUERY" : "SUBQUERY (run once)"));
      ExplainSelect(*select->plan, depth + 1, lines);
    }
  }
  for (const auto& a : e.args) ExplainSubqueries(*a, depth, lines);
}

// Emits the core from the outside in: projection, aggregate, one-time filters, then the sources.
// Each present layer raises the depth for everything after it. A VALUES core is a single line on
// its own.
void ExplainCore(const TZIDSqlCorePlan& core, int depth, std::vector<std::string>& lines) {
  if (!core.values.empty()) {
    lines.push_back(Indent(depth) + "VALUES " + std::to_string(core.values.size()) + " row(s)");
    return;
  }
  std::string project = "PROJECT";
  for (size_t i = 0; i < core.outputs.size(); ++i) project += (i ? ", " : " ") + ExprText(*core.outputs[i]);
  // Post-increment: the PROJECT line sits at the incoming depth and everything below it goes one
  // level deeper.
  lines.push_back(Indent(depth++) + project);
  for (const auto& o : core.outputs) ExplainSubqueries(*o, depth, lines);
  if (core.aggregate) {
    std::string agg = "AGGREGATE";
    for (size_t i = 0; i < core.aggregates.size(); ++i) agg += (i ? ", " : " ") + ExprText(*core.aggregates[i]);
    if (!core.groupBy.empty()) {
      agg += " GROUP BY";
      for (size_t i = 0; i < core.groupBy.size(); ++i) agg += (i ? ", " : " ") + ExprText(*core.groupBy[i]);
    }
    if (core.having) agg += " HAVING " + ExprText(*core.having);
    lines.push_back(Indent(depth++) + agg);
  }
  for (const auto& f : core.preFilters) {
    lines.push_back(Indent(depth) + "FILTER " + ExprText(*f) + " (once)");
    ExplainSubqueries(*f, depth + 1, lines);
  }
  // With no sources, the core reads a single row.
  if (core.sources.empty()) {
    lines.push_back(Indent(depth) + "ONE ROW");
    return;
  }
  // When IndexEndsFor or CountsWholeTable applies, one line describing sources[0] replaces the
  // whole source list.
  const std::string ends = IndexEndsFor(core);
  if (!ends.empty()) {
    const TZIDSqlSourcePlan& s = core.sources[0];
    lines.push_back(Indent(depth) + "INDEX ENDS " + s.table->name + (s.alias != s.table->name ? " AS " + s.alias : "") +
                    " USING INDEX " + ends);
    return;
  }
  if (CountsWholeTable(core)) {
    const TZIDSqlSourcePlan& s = core.sources[0];
    lines.push_back(Indent(depth) + "RECORD COUNT " + s.table->name +
                    (s.alias != s.table->name ? " AS " + s.alias : "") +
                    " (a scan where another connection may hold uncommitted records)");
    return;
  }
  // The join header appears only with two or more sources, and all sources are then indented
  // beneath it.
  if (core.sources.size() > 1) lines.push_back(Indent(depth++) + "NESTED LOOP JOIN");
  for (const TZIDSqlSourcePlan& s : core.sources) {
    // Each source restarts at the same depth. Its FILTER line and ON line each push the next line
    // one level deeper, and the join kind in `head` is printed only on the first line written for
    // that source.
    int d = depth;
    std::string head = s.join == TZIDSqlTableRef::kLeft    ? "LEFT JOIN "
                       : s.join == TZIDSqlTableRef::kInner ? "INNER JOIN "
                       : s.join == TZIDSqlTableRef::kSemi  ? "SEMI JOIN (EXISTS) "
                       : s.join == TZIDSqlTableRef::kAnti  ? "ANTI JOIN (NOT EXISTS) "
                                                           : "";
    if (!s.filters.empty()) {
      std::string filter = "FILTER";
      for (size_t i = 0; i < s.filters.size(); ++i) filter += (i ? " AND " : " ") + ExprText(*s.filters[i]);
      lines.push_back(Indent(d) + head + filter);
      for (const auto& f : s.filters) ExplainSubqueries(*f, d + 1, lines);
      head.clear();
      ++d;
    }
    if (s.on) lines.push_back(Indent(d) + head + "ON " + ExprText(*s.on)), head.clear(), ++d;
    // How an inner source meets each row before it: along an index by
    // what the earlier sources give, or read whole again.
    const bool inner = &s != &core.sources.front();
    // The first source gets no method tag. An inner source is labelled "index nested loop" if it
    // has a table and a seek or range, otherwise "hash join" if HashJoinField returns a field,
    // otherwise plain "nested loop".
    const std::string method = !inner                                                         ? ""
                               : (s.table && (s.seekField >= 0 || s.rangeLow || s.rangeHigh)) ? " [index nested loop]"
                               : HashJoinField(s, nullptr) >= 0                               ? " [hash join]"
                                                                                              : " [nested loop]";
    if (s.table) {
      lines.push_back(Indent(d) + head + ExplainAccess(s) + method);
    } else {
      // A source without a table is a derived table or view. It is labelled, then its own plan is
      // listed one level deeper.
      lines.push_back(Indent(d) + head + (s.viewName.empty() ? "DERIVED TABLE " : "VIEW " + s.viewName + " AS ") +
                      s.alias + method);
      ExplainSelect(*s.derived, d + 1, lines);
    }
  }
}

}  // namespace

// Chooses the access description in priority order: index seek, index range, ordered index scan,
// then plain storage-order scan. It dereferences s.table, so it is called only for sources that
// have one.
std::string ExplainAccess(const TZIDSqlSourcePlan& s) {
  const std::string name = s.table->name + (s.alias != s.table->name ? " AS " + s.alias : "");
  // The equalities on a multi-field index's leading fields come first.
  std::string lead;
  // Pairs leadFields with leadKeys up to the shorter list. Each pair ends in " AND " so the seek
  // or range condition follows: lead a = 1 with seek b = 2 gives "(a = 1 AND b = 2)".
  for (size_t i = 0; i < s.leadFields.size() && i < s.leadKeys.size(); ++i)
    lead += s.table->fields[static_cast<size_t>(s.leadFields[i])] + " = " + ExprText(*s.leadKeys[i]) + " AND ";
  if (s.seekField >= 0) {
    std::string keys;
    // The seek forms are checked in this order: IS NULL, a single key, a subquery, and finally a
    // key list. For example, keys 1 and 2 give " IN (1, 2)".
    if (s.seekNull) {
      keys = " IS NULL";
    } else if (s.seekKey) {
      keys = " = " + ExprText(*s.seekKey);
    } else if (s.seekSelect) {
      keys = " IN (subquery)";
    } else {
      for (size_t i = 0; i < s.seekKeys.size(); ++i) keys += (i ? ", " : " IN (") + ExprText(*s.seekKeys[i]);
      keys += ")";
    }
    return "INDEX SEEK " + name + " USING INDEX " + s.seekIndex + " (" + lead +
           s.table->fields[static_cast<size_t>(s.seekField)] + keys + ")";
  }
  if (s.rangeLow || s.rangeHigh) {
    const std::string field = s.table->fields[static_cast<size_t>(s.rangeField)];
    std::string bounds;
    // Either bound may be missing. A low bound of 5 inclusive and a high bound of 10 exclusive
    // give "f >= 5 AND f < 10".
    if (s.rangeLow) bounds = field + (s.lowInclusive ? " >= " : " > ") + ExprText(*s.rangeLow);
    if (s.rangeHigh)
      bounds += (bounds.empty() ? "" : " AND ") + field + (s.highInclusive ? " <= " : " < ") + ExprText(*s.rangeHigh);
    return "INDEX RANGE " + name + " USING INDEX " + s.rangeIndex + " (" + lead + bounds + ")";
  }
  if (!s.scanIndex.empty())
    return "INDEX SCAN " + name + " USING INDEX " + s.scanIndex +
           (s.scanBackward ? " (from its end)" : " (in its order)");
  return "SCAN " + name + " (storage order)";
}

// Wrappers are nested in this order: LIMIT outermost, then SORT, then COMPOUND, then each core.
// Each wrapper that is present indents what follows by one level.
void ExplainSelect(const TZIDSqlSelectPlan& plan, int depth, std::vector<std::string>& lines) {
  if (plan.limit || plan.offset)
    lines.push_back(Indent(depth++) + "LIMIT" + (plan.limit ? " " + ExprText(*plan.limit) : "") +
                    (plan.offset ? " OFFSET " + ExprText(*plan.offset) : ""));
  // No sort line is written when an index already yields the requested order. A column reference
  // prints one-based, so column 0 shows as "column 1"; otherwise the key expression is taken from
  // the first core's keys.
  if (!plan.order.empty() && !plan.orderedByIndex) {
    std::string sort = "SORT";
    for (size_t i = 0; i < plan.order.size(); ++i) {
      const auto& o = plan.order[i];
      sort += (i ? ", " : " ") +
              (o.column >= 0 ? "column " + std::to_string(o.column + 1)
                             : ExprText(*plan.cores[0].keys[static_cast<size_t>(o.key)])) +
              (o.descending ? " DESC" : "");
    }
    lines.push_back(Indent(depth++) + sort);
  }
  if (plan.cores.size() > 1) {
    std::string ops = "COMPOUND";
    // Each entry names the operator between one core and the next.
    for (auto c : plan.compounds)
      ops += c == TZIDSqlSelect::kUnion       ? " UNION"
             : c == TZIDSqlSelect::kUnionAll  ? " UNION ALL"
             : c == TZIDSqlSelect::kIntersect ? " INTERSECT"
                                              : " EXCEPT";
    lines.push_back(Indent(depth++) + ops);
  }
  for (const TZIDSqlCorePlan& core : plan.cores) {
    int d = depth;
    // DISTINCT applies per core, and that core's lines are indented under it.
    if (core.distinct) lines.push_back(Indent(d++) + "DISTINCT");
    ExplainCore(core, d, lines);
  }
}

}  // namespace zid
