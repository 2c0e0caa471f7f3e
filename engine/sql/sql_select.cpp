// Binding, planning, running and explaining queries.
#include <algorithm>
#include <set>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "sql/sql_plan.h"
#include "table/collation.h"
#include "table/field_types.h"

namespace zid {

// Compares names without regard to case and returns the first match, so for fields "Id" and
// "name", "ID" gives 0 and "age" gives -1.
int TZIDSqlTableInfo::FieldNo(const std::string& field) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (SameNameIgnoringCase(fields[i], field)) return static_cast<int>(i);
  return -1;
}

namespace {

// Reports a binding error at the expression's own line and column and never returns, so callers
// can use it as the last step of a branch.
[[noreturn]] void BindFail(const TZIDSqlExpr& at, const std::string& what) {
  throw EZIDException(kSqlBindError, "%s at line %d, column %d", what, at.line, at.column);
}

// Same as BindFail but placed at a token; FROM entries carry a token rather than an expression, so
// table, view and alias errors go through here.
[[noreturn]] void BindFailAt(const TZIDSqlToken& at, const std::string& what) {
  throw EZIDException(kSqlBindError, "%s at line %d, column %d", what, at.line, at.column);
}

// ---------------------------------------------------------------- binding

struct Binder {
  // Used for table and view lookups and for binding nested queries, which each get a new Binder on
  // the same session.
  TZIDSqlSession& session;

  // Binds a clone, leaving the parsed tree untouched so the same statement can be bound again;
  // only the clone has its kinds, depths and slots rewritten.
  TZIDSqlExprPtr Bind(const TZIDSqlExpr& e, TZIDSqlScope& scope) {
    TZIDSqlExprPtr b = e.Clone();
    BindInPlace(*b, scope);
    return b;
  }

  // Searches the innermost scope first, then each outer one, counting steps in depth. The first
  // scope with a match wins, so an inner column hides an outer one of the same name, and ambiguity
  // is checked only within that one scope.
  void BindColumn(TZIDSqlExpr& e, TZIDSqlScope& scope) {
    int depth = 0;
    for (TZIDSqlScope* s = &scope; s; s = s->outer, ++depth) {
      int found = -1;
      for (size_t i = 0; i < s->columns.size(); ++i) {
        const TZIDSqlScope::Column& c = s->columns[i];
        if (!SameNameIgnoringCase(c.name, e.name)) continue;
        // A qualified name such as t.a must also match the source's alias, which is the table name
        // when no alias is given.
        if (!e.table.empty() && !SameNameIgnoringCase(c.table, e.table)) continue;
        // A second match in the same scope is an error, e.g. an unqualified "id" when two joined
        // tables both have one.
        if (found >= 0) BindFail(e, "Ambiguous column name: " + e.name);
        found = static_cast<int>(i);
      }
      if (found >= 0) {
        e.depth = depth;
        e.slot = found;
        e.affinity = s->columns[static_cast<size_t>(found)].affinity;
        // Every query between here and the scope found reads an outer row.
        TZIDSqlScope* m = &scope;
        // Marks the plans from the current scope outward, stopping short of the scope where the
        // column was found; e.g. depth 2 marks this query and the one around it. RunSelect never
        // caches a correlated plan.
        for (int k = 0; k < depth; ++k, m = m->outer)
          if (m->plan) m->plan->correlated = true;
        return;
      }
    }
    BindFail(e, "No such column: " + (e.table.empty() ? e.name : e.table + "." + e.name));
  }

  // Rewrites a bound tree in place: columns get depth, slot and affinity, aggregate calls become
  // kAggregate nodes with a row slot, and subqueries get plans.
  void BindInPlace(TZIDSqlExpr& e, TZIDSqlScope& scope) {
    switch (e.kind) {
      case TZIDSqlExpr::kColumn:
        BindColumn(e, scope);
        return;
      case TZIDSqlExpr::kFunction:
        // MIN and MAX with two or more arguments are the scalar forms and are bound as ordinary
        // functions.
        if (IsSqlAggregateName(e.op) && !((e.op == "MIN" || e.op == "MAX") && e.args.size() > 1)) {
          // A null core means aggregates are not allowed here: in WHERE, ON, GROUP BY, inside
          // another aggregate, or in a core that is not aggregating.
          if (!scope.core) BindFail(e, "Misuse of aggregate function " + e.op + "()");
          // COUNT takes * with no arguments or exactly one argument; the others refuse * and take
          // one argument, or up to two for GROUP_CONCAT.
          if (e.op == "COUNT" ? (e.star ? !e.args.empty() : e.args.size() != 1)
                              : (e.star || e.args.empty() || e.args.size() > (e.op == "GROUP_CONCAT" ? 2u : 1u)))
            BindFail(e, "Wrong number of arguments to function " + e.op + "()");
          if (e.distinct && e.args.size() != 1)
            BindFail(e, "DISTINCT aggregates must have exactly one argument");
          // The core is cleared while the arguments bind so a nested aggregate fails, then
          // restored for the rest of the expression.
          TZIDSqlCorePlan* core = scope.core;
          scope.core = nullptr;  // no aggregate inside an aggregate
          for (auto& a : e.args) BindInPlace(*a, scope);
          scope.core = core;
          e.kind = TZIDSqlExpr::kAggregate;
          // The row holds every source column, then one slot per aggregate; with width 3 and two
          // aggregates already found, this one gets slot 5.
          e.slot = scope.width + static_cast<int>(core->aggregates.size());
          // Stores a pointer to the bound node itself, so CoreRun::Emit, Finish and EXPLAIN read
          // this same node from the tree that holds it.
          core->aggregates.push_back(&e);
          core->aggregate = true;
          return;
        }
        if (e.star) BindFail(e, "Only COUNT takes *");
        if (e.distinct) BindFail(e, "DISTINCT only in an aggregate");
        break;
      case TZIDSqlExpr::kScalarSubquery:
      case TZIDSqlExpr::kExists:
      case TZIDSqlExpr::kInSubquery: {
        // The subquery is bound with this scope as its outer one so it can read this query's
        // columns; its plan is kept on the parsed node.
        auto* select = static_cast<TZIDSqlSelect*>(e.subquery.get());
        select->plan = BindSelect(session, *select, &scope);
        // Scalar and IN subqueries must give exactly one column; EXISTS may give any number.
        if (e.kind != TZIDSqlExpr::kExists && select->plan->names.size() != 1)
          BindFail(e, "A subquery here must give one column, not " + std::to_string(select->plan->names.size()));
        break;
      }
      case TZIDSqlExpr::kCast: {
        // The type must be one a CAST knows; the check is SqlCast's own.
        break;
      }
      default:
        break;
    }
    // Children are bound after the node's own checks; the aggregate branch returns early because
    // it has already bound its arguments.
    for (auto& a : e.args) BindInPlace(*a, scope);
  }
};

// Flattens a tree of ANDs into its terms, so a AND (b AND c) gives a, b, c; an OR stays one term.
void SplitConjuncts(const TZIDSqlExpr& e, std::vector<const TZIDSqlExpr*>& out) {
  if (e.kind == TZIDSqlExpr::kBinary && e.op == "AND") {
    SplitConjuncts(*e.args[0], out);
    SplitConjuncts(*e.args[1], out);
  } else {
    out.push_back(&e);
  }
}

// The highest slot of this scope a bound expression reads (-1: none);
// subqueries read the scope at depth one more.
void Usage(const TZIDSqlExpr& e, int depth, int& maxSlot, bool& subquery, bool& aggregate) {
  // Only columns at the given depth count; callers pass 0, so columns of outer queries leave
  // maxSlot at -1.
  if (e.kind == TZIDSqlExpr::kColumn && e.depth == depth) maxSlot = std::max(maxSlot, e.slot);
  if (e.kind == TZIDSqlExpr::kAggregate) aggregate = true;
  if (e.subquery) subquery = true;
  for (const auto& a : e.args) Usage(*a, depth, maxSlot, subquery, aggregate);
}

// Works on the unbound tree, so a core can be known to aggregate before its outputs are bound; the
// scalar MIN and MAX forms do not count.
bool IsAggregateCall(const TZIDSqlExpr& e) {
  if (e.kind == TZIDSqlExpr::kFunction && IsSqlAggregateName(e.op) &&
      !((e.op == "MIN" || e.op == "MAX") && e.args.size() > 1))
    return true;
  for (const auto& a : e.args)
    if (IsAggregateCall(*a)) return true;
  return false;
}

// An alias wins, then a bare column's name, then the text kept for the expression.
std::string ColumnName(const TZIDSqlResultColumn& c) {
  if (!c.alias.empty()) return c.alias;
  if (c.expr && c.expr->kind == TZIDSqlExpr::kColumn) return c.expr->name;
  return c.text;
}

// The output column an ORDER BY position (from 1) names.
int OrderPosition(const TZIDSqlExpr& e, const TZIDSqlSelectPlan& plan) {
  // Positions count from 1: with three output columns ORDER BY 2 gives index 1, while 0 or 4
  // fails.
  const int64_t k = SqlIntegerOf(e.value);
  if (k < 1 || k > static_cast<int64_t>(plan.names.size())) BindFail(e, "ORDER BY term out of range");
  return static_cast<int>(k - 1);
}

// Whether an output column holds a text column's values (sorted in the
// fields' collation).
bool IsTextColumn(const TZIDSqlSelectPlan& plan, int column) {
  // Affinity 'T' marks a text column; positions beyond the known affinities count as not text.
  return static_cast<size_t>(column) < plan.affinities.size() && plan.affinities[static_cast<size_t>(column)] == 'T';
}

// Declared ahead because BindSources hands inner-join ON conditions to it.
void PlaceWhere(Binder& binder, const TZIDSqlExpr& where, TZIDSqlCorePlan& core, TZIDSqlScope& scope);

// Each FROM entry becomes a source whose columns are appended to the scope in order, so a column's
// slot is the source's offset plus its field index; FROM t(a, b), u(c) gives t offset 0, u offset
// 2, width 3.
void BindSources(Binder& binder, const TZIDSqlSelectCore& ast, TZIDSqlCorePlan& core, TZIDSqlScope& scope,
                 TZIDSqlScope* outer) {
  for (const TZIDSqlTableRef& ref : ast.from) {
    TZIDSqlSourcePlan source;
    source.join = ref.join;
    // The offset is the width before this source's columns are added.
    source.offset = core.width;
    if (ref.select) {
      // A derived table is bound against the outer scope, not this one, so it cannot read the
      // other tables in this FROM.
      source.derived = BindSelect(binder.session, *ref.select, outer);
      source.alias = ref.alias;
      source.columns = source.derived->names;
      source.affinities = source.derived->affinities;
    } else if (auto table = binder.session.TableInfo(ref.name)) {
      source.table = table;
      source.alias = ref.alias.empty() ? table->name : ref.alias;
      source.columns = table->fields;
      // Each stored field type maps to an affinity, which later decides comparisons and whether
      // sorting uses the collation.
      for (uint8_t t : table->storage) source.affinities.push_back(SqlAffinityOfStorage(t));
    } else {
      std::string text;
      // A name that is neither a table nor a view fails here, before any view parsing.
      if (!binder.session.ViewText(ref.name, text)) BindFailAt(ref.at, "No such table: " + ref.name);
      // Views naming views: a cycle (made by dropping and making views
      // again) or a chain past the limit is refused, not followed forever.
      thread_local int viewDepth = 0;
      constexpr int kMaxViewDepth = 32;
      if (viewDepth >= kMaxViewDepth)
        BindFailAt(ref.at, "View " + ref.name + " names views " + std::to_string(kMaxViewDepth) + " deep or in a cycle");
      struct Depth {
        Depth() { ++viewDepth; }
        ~Depth() { --viewDepth; }
      } depth;
      std::unique_ptr<TZIDSqlStatement> view = TZIDSqlParser::ParseOne(text);
      // A view's query is bound with no outer scope, so it never reads columns of the query that
      // names it.
      source.derived = BindSelect(binder.session, *view->select, nullptr);
      source.viewName = view->name;
      source.alias = ref.alias.empty() ? view->name : ref.alias;
      // A view's own column list renames its query's columns and must have the same count.
      source.columns = view->columnNames.empty() ? source.derived->names : view->columnNames;
      if (source.columns.size() != source.derived->names.size())
        BindFailAt(ref.at, "View " + view->name + " names " + std::to_string(source.columns.size()) +
                               " columns for a query of " + std::to_string(source.derived->names.size()));
      source.affinities = source.derived->affinities;
    }
    // Two sources with the same alias are refused: FROM t, t fails, FROM t, t AS t2 does not.
    for (const auto& other : core.sources)
      if (!source.alias.empty() && SameNameIgnoringCase(other.alias, source.alias))
        BindFailAt(ref.at, "Table name " + source.alias + " is used twice; give one an alias");
    for (size_t i = 0; i < source.columns.size(); ++i)
      scope.columns.push_back({source.alias, source.columns[i], source.affinities[i]});
    core.width += static_cast<int>(source.columns.size());
    core.sources.push_back(std::move(source));
  }
  // Set after all sources so aggregate slots start after the last source column.
  scope.width = core.width;
  // ON conditions see the sources up to their own.
  for (size_t i = 0; i < ast.from.size(); ++i) {
    if (!ast.from[i].on) continue;
    TZIDSqlCorePlan* saved = scope.core;
    // Clearing the core refuses aggregates in ON conditions.
    scope.core = nullptr;
    core.sources[i].on = binder.Bind(*ast.from[i].on, scope);
    scope.core = saved;
    int maxSlot = -1;
    bool sub = false, agg = false;
    // Every source's columns are already in scope, so this check stops an ON naming a later table;
    // in a JOIN b ON b.x = c.y JOIN c, c's slot lies past b's end and fails.
    Usage(*core.sources[i].on, 0, maxSlot, sub, agg);
    const int end = core.sources[i].offset + static_cast<int>(core.sources[i].columns.size());
    if (maxSlot >= end) BindFail(*ast.from[i].on, "An ON condition may only name the tables joined so far");
    // An inner join's condition means what it would in WHERE: placed as a
    // WHERE condition is, it leads an index seek or range on the joined
    // table instead of a scan of it for every row before. An outer join's
    // stays with its table.
    if (core.sources[i].join != TZIDSqlTableRef::kLeft) {
      // The bound copy is dropped and the parsed condition is placed again by PlaceWhere; a LEFT
      // join keeps its ON, which Join tests per row before counting a match.
      core.sources[i].on.reset();
      PlaceWhere(binder, *ast.from[i].on, core, scope);
    }
  }
}

// The field of the source a bound column names when an ascending index on
// a number field starts with it; -1 otherwise.
int RangeField(const TZIDSqlExpr& col, const TZIDSqlSourcePlan& s, std::string& index) {
  // Only a column of this query that lies at or past this source's offset qualifies.
  if (col.kind != TZIDSqlExpr::kColumn || col.depth != 0 || col.slot < s.offset) return -1;
  const int field = col.slot - s.offset;
  // A field past the table's end is a column of a later source.
  if (field >= static_cast<int>(s.table->fields.size())) return -1;
  const uint8_t t = s.table->storage[static_cast<size_t>(field)];
  if (!IsNumericStorageType(t)) return -1;
  // One range field per source; a bound on a second field stays just a filter.
  if (s.rangeField >= 0 && s.rangeField != field) return -1;
  // The index must lead with the field and be ascending.
  for (const auto& i : s.table->indexes) {
    if (i.fields.empty() || i.fields[0] != field || i.descending[0]) continue;
    index = i.name;
    return field;
  }
  return -1;
}

// Whether a bound expression is known before the source is read.
bool KnownBefore(const TZIDSqlExpr& key, const TZIDSqlSourcePlan& s) {
  // True for literals and parameters (no slots read) and for columns of earlier sources, since
  // those are filled before this source is read; subqueries and aggregates never qualify.
  int keyMax = -1;
  bool keySub = false, keyAgg = false;
  Usage(key, 0, keyMax, keySub, keyAgg);
  return !keySub && !keyAgg && keyMax < s.offset;
}

// A comparison of an indexed number field with a known value, or a
// BETWEEN, becomes the bounds of a range along the index.
void PlaceRange(const TZIDSqlExpr& c, TZIDSqlSourcePlan& s) {
  std::string index;
  // The first bound on each side is kept; a later one does not replace it but remains a filter, so
  // x > 1 AND x > 5 ranges from 1 exclusive and the filter drops 2 to 5.
  auto setLow = [&](const TZIDSqlExpr& key, bool inclusive) {
    if (!s.rangeLow) s.rangeLow = key.Clone(), s.lowInclusive = inclusive;
  };
  auto setHigh = [&](const TZIDSqlExpr& key, bool inclusive) {
    if (!s.rangeHigh) s.rangeHigh = key.Clone(), s.highInclusive = inclusive;
  };
  // NOT BETWEEN gives no range.
  if (c.kind == TZIDSqlExpr::kBetween && !c.negated) {
    const int field = RangeField(*c.args[0], s, index);
    if (field < 0 || !KnownBefore(*c.args[1], s) || !KnownBefore(*c.args[2], s)) return;
    s.rangeField = field;
    s.rangeIndex = index;
    setLow(*c.args[1], true);
    setHigh(*c.args[2], true);
    return;
  }
  if (c.kind != TZIDSqlExpr::kBinary) return;
  const std::string& op = c.op;
  if (op != "<" && op != "<=" && op != ">" && op != ">=") return;
  for (int side = 0; side < 2; ++side) {
    const int field = RangeField(*c.args[side], s, index);
    if (field < 0 || !KnownBefore(*c.args[1 - side], s)) continue;
    // field OP key, or key OP field read the other way round.
    const bool greater = (op[0] == '>') == (side == 0);
    // Two-character operators, <= and >=, include the bound.
    const bool inclusive = op.size() == 2;
    s.rangeField = field;
    s.rangeIndex = index;
    if (greater) setLow(*c.args[1 - side], inclusive);
    else setHigh(*c.args[1 - side], inclusive);
    return;
  }
}

// Places WHERE's conditions at the first source where their columns are
// all there, and picks an index seek for a source with an equality on the
// first field of one of its indexes.
void PlaceWhere(Binder& binder, const TZIDSqlExpr& where, TZIDSqlCorePlan& core, TZIDSqlScope& scope) {
  std::vector<const TZIDSqlExpr*> conjuncts;
  SplitConjuncts(where, conjuncts);
  TZIDSqlCorePlan* saved = scope.core;
  // Aggregates are refused in WHERE.
  scope.core = nullptr;
  for (const TZIDSqlExpr* c : conjuncts) {
    TZIDSqlExprPtr bound = binder.Bind(*c, scope);
    int maxSlot = -1;
    bool sub = false, agg = false;
    Usage(*bound, 0, maxSlot, sub, agg);
    // A term reading no column of this query and holding no subquery, such as ?1 = 1 or one on
    // outer columns only, is tested once before any join; with no sources every term goes here.
    if (core.sources.empty() || (maxSlot < 0 && !sub)) {
      core.preFilters.push_back(std::move(bound));
      continue;
    }
    // A term with a subquery goes to the last source, since the subquery may read this query's
    // columns at depth 1, which Usage does not count.
    size_t level = core.sources.size() - 1;
    if (!sub) {
      // Picks the first source whose columns end past the highest slot read; with a at 0–1 and b
      // at 2–4, a term reading slot 3 lands on b.
      for (size_t i = 0; i < core.sources.size(); ++i) {
        if (maxSlot < core.sources[i].offset + static_cast<int>(core.sources[i].columns.size())) {
          level = i;
          break;
        }
      }
    }
    // An equality of a field with what is known before the source is read.
    TZIDSqlSourcePlan& s = core.sources[level];
    // A seek needs a table, no seek already chosen, an inner or plain join, and a term of the form
    // col = key.
    if (!sub && s.table && s.seekField < 0 && s.join != TZIDSqlTableRef::kLeft && bound->kind == TZIDSqlExpr::kBinary &&
        bound->op == "=") {
      for (int side = 0; side < 2; ++side) {
        const TZIDSqlExpr& col = *bound->args[side];
        const TZIDSqlExpr& key = *bound->args[1 - side];
        // The column side must be a column of this source, and the key must be known before the
        // source is read.
        if (col.kind != TZIDSqlExpr::kColumn || col.depth != 0 || col.slot < s.offset) continue;
        int keyMax = -1;
        bool keySub = false, keyAgg = false;
        Usage(key, 0, keyMax, keySub, keyAgg);
        if (keySub || keyAgg || keyMax >= s.offset) continue;
        const int field = col.slot - s.offset;
        // Blob fields are never seeked.
        if (IsBlobStorageType(s.table->storage[static_cast<size_t>(field)])) continue;
        for (const auto& index : s.table->indexes) {
          // An index whose first field compares without case is skipped.
          if (index.fields.empty() || index.fields[0] != field || index.noCase[0]) continue;
          s.seekIndex = index.name;
          s.seekField = field;
          s.seekKey = key.Clone();
          break;
        }
        // One side matching is enough; the other is not tried.
        if (s.seekField >= 0) break;
      }
    }
    // Without a seek, the same term may still set a range bound.
    if (!sub && s.table && s.seekField < 0 && s.join != TZIDSqlTableRef::kLeft) PlaceRange(*bound, s);
    // Every term stays a filter even when it drives a seek or range, so the rows those return are
    // checked again.
    s.filters.push_back(std::move(bound));
  }
  // An equality seek wins over a range.
  for (TZIDSqlSourcePlan& s : core.sources)
    if (s.seekField >= 0) s.rangeLow.reset(), s.rangeHigh.reset();
  // Restores the caller's core so later binding can allow aggregates again.
  scope.core = saved;
}

// Binds each output, or expands * and t.* into one output per source column, keeping plan names
// and affinities parallel to the outputs.
void ExpandColumns(const TZIDSqlSelectCore& ast, TZIDSqlCorePlan& core, TZIDSqlScope& scope, Binder& binder,
                   TZIDSqlSelectPlan& plan) {
  for (const TZIDSqlResultColumn& c : ast.columns) {
    if (c.expr) {
      core.outputs.push_back(binder.Bind(*c.expr, scope));
      plan.names.push_back(ColumnName(c));
      // Only a plain column keeps an affinity; computed outputs get 0 and so are never sorted by
      // the collation.
      plan.affinities.push_back(c.expr->kind == TZIDSqlExpr::kColumn ? core.outputs.back()->affinity : 0);
      continue;
    }
    bool any = false;
    for (const TZIDSqlSourcePlan& s : core.sources) {
      // t.* matches the source's alias, not its table name when an alias is given.
      if (!c.starTable.empty() && !SameNameIgnoringCase(s.alias, c.starTable)) continue;
      any = true;
      for (size_t i = 0; i < s.columns.size(); ++i) {
        // Star columns are built already bound, skipping BindColumn, so no ambiguity check applies
        // to them.
        auto col = std::make_unique<TZIDSqlExpr>();
        col->kind = TZIDSqlExpr::kColumn;
        col->name = s.columns[i];
        col->table = s.alias;
        col->slot = s.offset + static_cast<int>(i);
        col->affinity = s.affinities[i];
        core.outputs.push_back(std::move(col));
        plan.names.push_back(s.columns[i]);
        plan.affinities.push_back(s.affinities[i]);
      }
    }
    // A star that matched no source fails: a bare * with no FROM, or t.* naming no alias.
    if (!any) {
      if (c.starTable.empty()) throw EZIDException(kSqlBindError, "No tables specified for *");
      throw EZIDException(kSqlBindError, "No such table: %s", c.starTable);
    }
  }
}

}  // namespace

// Binds one expression with a fresh Binder against a scope the caller supplies.
TZIDSqlExprPtr BindExpr(TZIDSqlSession& session, const TZIDSqlExpr& e, TZIDSqlScope& scope) {
  Binder binder{session};
  return binder.Bind(e, scope);
}

std::shared_ptr<TZIDSqlSelectPlan> BindSelect(TZIDSqlSession& session, TZIDSqlSelect& select, TZIDSqlScope* outer) {
  auto plan = std::make_shared<TZIDSqlSelectPlan>();
  Binder binder{session};
  plan->compounds = select.compounds;
  // With one core, ORDER BY binds against that core's scope and may use any expression; with
  // compounds it may only name result columns.
  const bool single = select.cores.size() == 1;
  for (size_t ci = 0; ci < select.cores.size(); ++ci) {
    const TZIDSqlSelectCore& ast = select.cores[ci];
    plan->cores.emplace_back();
    TZIDSqlCorePlan& core = plan->cores.back();
    // Each core gets its own scope, all sharing the same outer scope and plan.
    TZIDSqlScope scope;
    scope.outer = outer;
    scope.plan = plan.get();
    std::vector<std::string> names;
    std::vector<char> affinities;
    // The swap leaves plan->names empty for this core to fill and keeps earlier cores' names
    // aside; from the second core on those are put back, so a compound's names are the first
    // core's.
    std::swap(names, plan->names);
    std::swap(affinities, plan->affinities);
    if (!ast.values.empty()) {
      for (const auto& row : ast.values) {
        std::vector<TZIDSqlExprPtr> bound;
        for (const auto& v : row) bound.push_back(binder.Bind(*v, scope));
        core.values.push_back(std::move(bound));
      }
      // VALUES columns take their names from the first row's width: VALUES (1,2),(3,4) gives
      // column1, column2.
      for (size_t i = 0; i < ast.values[0].size(); ++i) {
        plan->names.push_back("column" + std::to_string(i + 1));
        plan->affinities.push_back(0);
      }
    } else {
      // Sources must be bound before WHERE, which needs their offsets and scope columns.
      BindSources(binder, ast, core, scope, outer);
      if (ast.where) PlaceWhere(binder, *ast.where, core, scope);
      // A core aggregates with GROUP BY, HAVING, an aggregate call in its columns, or, for a
      // single core, one in ORDER BY.
      bool aggregate = !ast.groupBy.empty() || (ast.having != nullptr);
      for (const auto& c : ast.columns)
        if (c.expr && IsAggregateCall(*c.expr)) aggregate = true;
      if (single)
        for (const auto& o : select.orderBy)
          if (IsAggregateCall(*o.expr)) aggregate = true;
      core.aggregate = aggregate;
      // Only an aggregating core accepts aggregate calls; elsewhere they fail as misuse.
      scope.core = aggregate ? &core : nullptr;
      ExpandColumns(ast, core, scope, binder, *plan);
      core.distinct = ast.distinct;
      {
        // GROUP BY refuses aggregates.
        TZIDSqlCorePlan* saved = scope.core;
        scope.core = nullptr;
        for (const auto& g : ast.groupBy) {
          // A position or an output alias names an output column.
          if (g->kind == TZIDSqlExpr::kLiteral && SqlIsInteger(g->value)) {
            const int64_t k = SqlIntegerOf(g->value);
            if (k < 1 || k > static_cast<int64_t>(ast.columns.size()) || !ast.columns[static_cast<size_t>(k - 1)].expr)
              BindFail(*g, "GROUP BY term out of range");
            core.groupBy.push_back(binder.Bind(*ast.columns[static_cast<size_t>(k - 1)].expr, scope));
            continue;
          }
          core.groupBy.push_back(binder.Bind(*g, scope));
        }
        scope.core = saved;
      }
      // HAVING binds with the core restored, so it may use aggregates; its presence already made
      // the core aggregate.
      if (ast.having) core.having = binder.Bind(*ast.having, scope);
    }
    // Each later core must give as many columns as the previous one, and the message names the
    // operator between them.
    if (ci > 0 && plan->names.size() != names.size())
      throw EZIDException(kSqlBindError, "SELECTs to the left and right of %s do not have the same number of result columns",
                          std::string(select.compounds[ci - 1] == TZIDSqlSelect::kUnion      ? "UNION"
                                      : select.compounds[ci - 1] == TZIDSqlSelect::kUnionAll ? "UNION ALL"
                                      : select.compounds[ci - 1] == TZIDSqlSelect::kIntersect ? "INTERSECT"
                                                                                              : "EXCEPT"));
    if (ci > 0) {
      plan->names = std::move(names);
      plan->affinities = std::move(affinities);
    }
    // ORDER BY of a single query: positions, output aliases, or expressions.
    if (single) {
      for (const auto& o : select.orderBy) {
        TZIDSqlSelectPlan::Order order;
        order.descending = o.descending;
        const TZIDSqlExpr& e = *o.expr;
        // An integer literal is a position, checked against the output count.
        if (e.kind == TZIDSqlExpr::kLiteral && SqlIsInteger(e.value)) {
          order.column = OrderPosition(e, *plan);
        } else {
          // An unqualified name matching an output alias picks that output, ahead of any source
          // column of the same name.
          if (e.kind == TZIDSqlExpr::kColumn && e.table.empty()) {
            for (size_t i = 0; i < ast.columns.size() && i < plan->names.size(); ++i)
              if (!ast.columns[i].alias.empty() && SameNameIgnoringCase(ast.columns[i].alias, e.name)) {
                order.column = static_cast<int>(i);
                break;
              }
          }
          // Anything else becomes a sort key evaluated with each output row; it binds with the
          // aggregate scope, so ORDER BY COUNT(*) works.
          if (order.column < 0) {
            order.key = static_cast<int>(core.keys.size());
            core.keys.push_back(binder.Bind(e, scope));
            const TZIDSqlExpr& bound = *core.keys.back();
            // Only a plain text column sorts in the collation.
            order.collated = bound.kind == TZIDSqlExpr::kColumn && bound.affinity == 'T';
          }
        }
        if (order.column >= 0) order.collated = IsTextColumn(*plan, order.column);
        plan->order.push_back(order);
      }
    }
  }
  // A compound's ORDER BY may use positions or names of the result columns only.
  if (!single) {
    for (const auto& o : select.orderBy) {
      TZIDSqlSelectPlan::Order order;
      order.descending = o.descending;
      const TZIDSqlExpr& e = *o.expr;
      if (e.kind == TZIDSqlExpr::kLiteral && SqlIsInteger(e.value)) {
        order.column = OrderPosition(e, *plan);
      } else if (e.kind == TZIDSqlExpr::kColumn) {
        for (size_t i = 0; i < plan->names.size(); ++i)
          if (SameNameIgnoringCase(plan->names[i], e.name)) {
            order.column = static_cast<int>(i);
            break;
          }
      }
      if (order.column < 0) BindFail(e, "ORDER BY term does not match any column in the result set");
      order.collated = IsTextColumn(*plan, order.column);
      plan->order.push_back(order);
    }
  }
  // LIMIT and OFFSET bind in a scope with no columns of their own, so they may read parameters and
  // outer columns but not this query's.
  TZIDSqlScope constants;
  constants.outer = outer;
  constants.plan = plan.get();
  if (select.limit) plan->limit = binder.Bind(*select.limit, constants);
  if (select.offset) plan->offset = binder.Bind(*select.offset, constants);
  return plan;
}

// ---------------------------------------------------------------- running

const TZIDVariant& TZIDSqlRowContext::Column(const TZIDSqlExpr& column) {
  // Walks out depth contexts, then checks that the slot falls inside that context's row; an
  // unbound context or a short row fails.
  const TZIDSqlRowContext* c = this;
  for (int d = 0; d < column.depth && c; ++d) c = c->outer_;
  if (!c || !c->row_ || column.slot < 0 || static_cast<size_t>(column.slot) >= c->row_->size())
    throw EZIDException(kSqlBindError, "Column %s has no value here", column.name);
  return (*c->row_)[static_cast<size_t>(column.slot)];
}

const TZIDVariant& TZIDSqlRowContext::Param(const TZIDSqlExpr& param) { return runtime_.Param(param.slot); }

// Aggregate slots are filled by CoreRun::Run just before HAVING and outputs are evaluated.
const TZIDVariant& TZIDSqlRowContext::Aggregate(const TZIDSqlExpr& aggregate) {
  if (!row_ || aggregate.slot < 0 || static_cast<size_t>(aggregate.slot) >= row_->size())
    throw EZIDException(kSqlBindError, "Misuse of aggregate function %s()", aggregate.op);
  return (*row_)[static_cast<size_t>(aggregate.slot)];
}

// Gives the first column of the first row, NULL when there are none; further rows are ignored.
TZIDVariant TZIDSqlRowContext::ScalarSubquery(const TZIDSqlExpr& node) {
  auto* select = static_cast<TZIDSqlSelect*>(node.subquery.get());
  std::vector<TZIDSqlRow> rows = runtime_.RunSelect(*select->plan, this);
  if (rows.empty()) return SqlNull();
  return rows[0][0];
}

bool TZIDSqlRowContext::Exists(const TZIDSqlExpr& node) {
  auto* select = static_cast<TZIDSqlSelect*>(node.subquery.get());
  return !runtime_.RunSelect(*select->plan, this).empty();
}

// Returns 1 for true, 0 for false, -1 for unknown. An empty subquery gives 0 even for a NULL
// value; otherwise a NULL value gives -1.
int TZIDSqlRowContext::InSubquery(const TZIDSqlExpr& node, const TZIDVariant& value) {
  auto* select = static_cast<TZIDSqlSelect*>(node.subquery.get());
  const std::vector<TZIDSqlRow> rows = runtime_.RunSelect(*select->plan, this);
  if (rows.empty()) return 0;
  if (value.IsNull()) return -1;
  // A plain column on the left lends its affinity; the subquery's first result column lends the
  // right one.
  const char left = node.args[0]->kind == TZIDSqlExpr::kColumn ? node.args[0]->affinity : 0;
  const char right = select->plan->affinities.empty() ? 0 : select->plan->affinities[0];
  int result = 0;
  for (const TZIDSqlRow& r : rows) {
    const int c = SqlCompare(value, r[0], left, right);
    if (c == 0) return 1;
    // A result of 2 makes the answer unknown unless a later row matches: 3 IN (1, NULL) gives -1,
    // 3 IN (1, 3) gives 1.
    if (c == 2) result = -1;
  }
  return result;
}

namespace {

// Orders rows column by column, the shorter row first when one is a prefix of the other; it keys
// the group map and the sets used for DISTINCT and compounds.
struct RowLess {
  bool operator()(const TZIDSqlRow& a, const TZIDSqlRow& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const int c = SqlOrderCompare(a[i], b[i]);
      if (c) return c < 0;
    }
    return a.size() < b.size();
  }
};

// Orders values for the per-aggregate DISTINCT set.
struct ValueLess {
  bool operator()(const TZIDVariant& a, const TZIDVariant& b) const { return SqlOrderCompare(a, b) < 0; }
};

// values are the output columns; keys are the extra ORDER BY keys, parallel to the core's keys,
// and are dropped after sorting.
struct OutRow {
  TZIDSqlRow values;
  TZIDSqlRow keys;
};

// count counts accepted values; real turns on at the first real; isum is the exact integer sum
// until then; rsum is always kept as a double; best serves MIN and MAX; seen serves DISTINCT;
// concat and anyConcat serve GROUP_CONCAT.
struct Accumulator {
  int64_t count = 0;
  bool real = false;
  int64_t isum = 0;
  double rsum = 0;
  TZIDVariant best;
  std::set<TZIDVariant, ValueLess> seen;
  std::string concat;
  bool anyConcat = false;
};

void Accumulate(const TZIDSqlExpr& agg, Accumulator& acc, TZIDSqlRowContext& ctx) {
  // COUNT(*) counts every row, whatever it holds.
  if (agg.star) {
    ++acc.count;
    return;
  }
  const TZIDVariant v = EvaluateSqlExpr(*agg.args[0], ctx);
  // NULLs are skipped by every other aggregate and are not counted.
  if (v.IsNull()) return;
  // With DISTINCT, a value equal under SqlOrderCompare to one seen before is skipped before it is
  // counted.
  if (agg.distinct && !acc.seen.insert(v).second) return;
  ++acc.count;
  const std::string& f = agg.op;
  if (f == "SUM" || f == "AVG" || f == "TOTAL") {
    TZIDVariant n = v;
    // Text and blobs are reduced to their numeric prefix; any other non-number fails.
    if (!SqlIsInteger(n) && !SqlIsReal(n)) {
      if (n.Type() == kStString || n.Type() == kStBlob) n = SqlNumericPrefix(SqlToText(n));
      else throw EZIDException(kSqlTypeError, "%s() cannot take %s", f, SqlTypeName(v));
    }
    if (SqlIsReal(n)) acc.real = true;
    // The double sum always runs, so a switch to real needs no recount.
    acc.rsum += SqlRealOf(n);
    if (SqlIsInteger(n) && !acc.real) {
      // Integer overflow fails only for SUM; AVG and TOTAL go on and finish from rsum.
      if (__builtin_add_overflow(acc.isum, SqlIntegerOf(n), &acc.isum) && f == "SUM")
        throw EZIDException(kSqlTypeError, "Integer overflow in SUM()");
    }
  } else if (f == "MIN" || f == "MAX") {
    // The first non-NULL value becomes best; later values replace it only when strictly smaller or
    // larger.
    const int c = acc.best.IsNull() ? 0 : SqlOrderCompare(v, acc.best);
    if (acc.best.IsNull() || (f == "MIN" ? c < 0 : c > 0)) acc.best = v;
  } else if (f == "GROUP_CONCAT") {
    std::string sep = ",";
    // The separator is evaluated on the current row each time, "," when absent.
    if (agg.args.size() > 1) sep = SqlToText(EvaluateSqlExpr(*agg.args[1], ctx));
    if (acc.anyConcat) acc.concat += sep;
    acc.concat += SqlToText(v);
    acc.anyConcat = true;
  }
}

// COUNT is 0 with no values, SUM and AVG are NULL, TOTAL is 0.0 and GROUP_CONCAT is NULL.
TZIDVariant Finish(const TZIDSqlExpr& agg, const Accumulator& acc) {
  const std::string& f = agg.op;
  if (f == "COUNT") return SqlInteger(acc.count);
  if (f == "SUM") {
    if (acc.count == 0) return SqlNull();
    return acc.real ? SqlReal(acc.rsum) : SqlInteger(acc.isum);
  }
  if (f == "TOTAL") return SqlReal(acc.rsum);
  if (f == "AVG") return acc.count == 0 ? SqlNull() : SqlReal(acc.rsum / static_cast<double>(acc.count));
  if (f == "MIN" || f == "MAX") return acc.best.IsNull() ? SqlNull() : acc.best;
  if (f == "GROUP_CONCAT") return acc.anyConcat ? SqlText(acc.concat) : SqlNull();
  return SqlNull();
}

// Runs one core: Join fills row_ source by source, Emit either outputs rows directly or folds them
// into groups, and Run finishes groups once all rows are read. ctx_ points at row_ itself, so
// replacing row_ changes what expressions read.
class CoreRun {
 public:
  CoreRun(TZIDSqlRuntime& rt, TZIDSqlCorePlan& core, const TZIDSqlRowContext* outer, std::vector<OutRow>& out)
      : rt_(rt), core_(core), outer_(outer), out_(out),
        row_(static_cast<size_t>(core.width) + core.aggregates.size(), SqlNull()), ctx_(rt, &row_, outer) {}

  void Run() {
    if (!core_.values.empty()) {
      for (const auto& values : core_.values) {
        OutRow r;
        for (const auto& v : values) r.values.push_back(EvaluateSqlExpr(*v, ctx_));
        out_.push_back(std::move(r));
      }
      return;
    }
    // Every pre-filter is evaluated; if any is not true no source is read, though an aggregate
    // still finishes below.
    bool pass = true;
    for (const auto& f : core_.preFilters)
      if (SqlTruth(EvaluateSqlExpr(*f, ctx_)) != 1) pass = false;
    if (pass) Join(0);
    if (!core_.aggregate) return;
    // With no GROUP BY and no rows, one all-NULL group is made, so COUNT(*) over nothing gives one
    // row with 0; with GROUP BY and no rows nothing is output.
    if (groups_.empty() && core_.groupBy.empty()) {
      groups_.push_back({TZIDSqlRow(row_.size(), SqlNull()), std::vector<Accumulator>(core_.aggregates.size())});
    }
    for (Group& g : groups_) {
      // Each group's saved row holds its first row's columns, so bare columns in an aggregate
      // query take those values.
      row_ = std::move(g.row);
      for (size_t k = 0; k < core_.aggregates.size(); ++k)
        row_[static_cast<size_t>(core_.width) + k] = Finish(*core_.aggregates[k], g.accs[k]);
      if (core_.having && SqlTruth(EvaluateSqlExpr(*core_.having, ctx_)) != 1) continue;
      Output();
    }
  }

 private:
  struct Group {
    TZIDSqlRow row;
    std::vector<Accumulator> accs;
  };

  void Output() {
    OutRow r;
    r.values.reserve(core_.outputs.size());
    for (const auto& o : core_.outputs) r.values.push_back(EvaluateSqlExpr(*o, ctx_));
    for (const auto& k : core_.keys) r.keys.push_back(EvaluateSqlExpr(*k, ctx_));
    out_.push_back(std::move(r));
  }

  // Groups are keyed by the GROUP BY values; with no GROUP BY the key is empty and every row falls
  // into one group.
  void Emit() {
    if (!core_.aggregate) {
      Output();
      return;
    }
    TZIDSqlRow key;
    for (const auto& g : core_.groupBy) key.push_back(EvaluateSqlExpr(*g, ctx_));
    auto it = groupIndex_.find(key);
    size_t gi;
    if (it == groupIndex_.end()) {
      gi = groups_.size();
      groupIndex_.emplace(std::move(key), gi);
      // A new group saves a copy of the row as it stands, used later by bare columns and HAVING.
      groups_.push_back({row_, std::vector<Accumulator>(core_.aggregates.size())});
    } else {
      gi = it->second;
    }
    for (size_t k = 0; k < core_.aggregates.size(); ++k) Accumulate(*core_.aggregates[k], groups_[gi].accs[k], ctx_);
  }

  bool Filters(const TZIDSqlSourcePlan& s) {
    for (const auto& f : s.filters)
      if (SqlTruth(EvaluateSqlExpr(*f, ctx_)) != 1) return false;
    return true;
  }

  // Nested loops: each level fills its source's slots and recurses, and past the last level the
  // row is emitted.
  void Join(size_t level) {
    if (level == core_.sources.size()) {
      Emit();
      return;
    }
    TZIDSqlSourcePlan& s = core_.sources[level];
    const std::vector<TZIDSqlRow>* rows;
    // local owns rows produced by a seek, a range or a derived query; otherwise rows points at the
    // runtime's own table rows.
    std::vector<TZIDSqlRow> local;
    if (s.table) {
      if (s.seekKey) {
        // The seek key is evaluated on the current row, whose earlier sources are already filled.
        local = rt_.Seek(*s.table, s.seekIndex, s.seekField, EvaluateSqlExpr(*s.seekKey, ctx_));
        rows = &local;
      } else if (s.rangeLow || s.rangeHigh) {
        TZIDVariant low, high;
        if (s.rangeLow) low = EvaluateSqlExpr(*s.rangeLow, ctx_);
        if (s.rangeHigh) high = EvaluateSqlExpr(*s.rangeHigh, ctx_);
        // A bound the field's type cannot hold: the filters decide on a scan.
        const bool ranged = rt_.Range(*s.table, s.rangeIndex, s.rangeField, s.rangeLow ? &low : nullptr, s.lowInclusive,
                                      s.rangeHigh ? &high : nullptr, s.highInclusive, local);
        // A false result means the range could not be used, so the whole table is scanned and the
        // filters decide.
        rows = ranged ? &local : &rt_.Rows(*s.table).rows;
      } else {
        rows = &rt_.Rows(*s.table).rows;
      }
    } else {
      // A derived table runs with the outer context, not this row, matching how it was bound.
      local = rt_.RunSelect(*s.derived, outer_);
      rows = &local;
    }
    const size_t offset = static_cast<size_t>(s.offset);
    bool matched = false;
    const size_t width = s.columns.size();
    for (const TZIDSqlRow& r : *rows) {
      // A table another process changed since the plan was made may read
      // wider or narrower: the plan's columns are what is filled.
      for (size_t i = 0; i < width; ++i) row_[offset + i] = i < r.size() ? r[i] : SqlNull();
      // ON is tested before counting a match, so rows failing ON do not stop the NULL row of a
      // LEFT join.
      if (s.on && SqlTruth(EvaluateSqlExpr(*s.on, ctx_)) != 1) continue;
      // Set before filters: a row matching ON but failing WHERE still suppresses the NULL row.
      matched = true;
      if (Filters(s)) Join(level + 1);
    }
    // A LEFT join with no match gives one row of NULLs for its columns, still subject to its
    // filters.
    if (!matched && s.join == TZIDSqlTableRef::kLeft) {
      for (size_t i = 0; i < s.columns.size(); ++i) row_[offset + i] = SqlNull();
      if (Filters(s)) Join(level + 1);
    }
  }

  TZIDSqlRuntime& rt_;
  TZIDSqlCorePlan& core_;
  const TZIDSqlRowContext* outer_;
  std::vector<OutRow>& out_;
  TZIDSqlRow row_;
  TZIDSqlRowContext ctx_;
  // Groups in order of first appearance; groupIndex_ maps each key to its position.
  std::vector<Group> groups_;
  std::map<TZIDSqlRow, size_t, RowLess> groupIndex_;
};

// Keeps the first of each run of equal rows and preserves order; only values count, not sort keys.
void Deduplicate(std::vector<OutRow>& rows) {
  std::set<TZIDSqlRow, RowLess> seen;
  std::vector<OutRow> kept;
  for (OutRow& r : rows)
    if (seen.insert(r.values).second) kept.push_back(std::move(r));
  rows = std::move(kept);
}

// NULL fails; anything else is cast to INTEGER with SqlCast.
int64_t LimitValue(const TZIDSqlExpr& e, TZIDSqlRowContext& ctx, const char* what) {
  const TZIDVariant v = EvaluateSqlExpr(e, ctx);
  if (v.IsNull()) throw EZIDException(kSqlTypeError, "%s must be a number", what);
  const TZIDVariant i = SqlCast(v, "INTEGER");
  return SqlIntegerOf(i);
}

}  // namespace

std::vector<TZIDSqlRow> TZIDSqlRuntime::RunSelect(TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer) {
  // A plan with no outer reads runs once per runId_ and returns a copy of its cache after that.
  if (!plan.correlated && plan.cachedRun == runId_) return plan.cache;
  std::vector<OutRow> result;
  for (size_t ci = 0; ci < plan.cores.size(); ++ci) {
    std::vector<OutRow> rows;
    // DISTINCT is applied per core, before the compound step.
    CoreRun(*this, plan.cores[ci], outer, rows).Run();
    if (plan.cores[ci].distinct) Deduplicate(rows);
    if (ci == 0) {
      result = std::move(rows);
      continue;
    }
    switch (plan.compounds[ci - 1]) {
      case TZIDSqlSelect::kUnionAll:
        for (OutRow& r : rows) result.push_back(std::move(r));
        break;
      // UNION deduplicates the whole result so far and sorts it by its values.
      case TZIDSqlSelect::kUnion:
        for (OutRow& r : rows) result.push_back(std::move(r));
        Deduplicate(result);
        std::stable_sort(result.begin(), result.end(),
                         [](const OutRow& a, const OutRow& b) { return RowLess()(a.values, b.values); });
        break;
      case TZIDSqlSelect::kIntersect:
      // The right side's rows become a set; the left is deduplicated, then rows in the set are
      // kept for INTERSECT or dropped for EXCEPT, and the result is sorted.
      case TZIDSqlSelect::kExcept: {
        std::set<TZIDSqlRow, RowLess> right;
        for (OutRow& r : rows) right.insert(std::move(r.values));
        const bool keepIn = plan.compounds[ci - 1] == TZIDSqlSelect::kIntersect;
        Deduplicate(result);
        std::vector<OutRow> kept;
        for (OutRow& r : result)
          if ((right.count(r.values) > 0) == keepIn) kept.push_back(std::move(r));
        result = std::move(kept);
        std::stable_sort(result.begin(), result.end(),
                         [](const OutRow& a, const OutRow& b) { return RowLess()(a.values, b.values); });
        break;
      }
    }
  }
  if (!plan.order.empty()) {
    // The sort is stable, so rows equal on every term keep their earlier order.
    std::stable_sort(result.begin(), result.end(), [&](const OutRow& a, const OutRow& b) {
      for (const auto& o : plan.order) {
        const TZIDVariant& x = o.column >= 0 ? a.values[static_cast<size_t>(o.column)] : a.keys[static_cast<size_t>(o.key)];
        const TZIDVariant& y = o.column >= 0 ? b.values[static_cast<size_t>(o.column)] : b.keys[static_cast<size_t>(o.key)];
        const int c = SqlOrderCompare(x, y, o.collated);
        if (c) return o.descending ? c > 0 : c < 0;
      }
      return false;
    });
  }
  // With ten rows, OFFSET 3 LIMIT 4 keeps rows 3 to 6; a negative OFFSET is ignored, a negative
  // LIMIT means none, and an OFFSET past the end leaves nothing.
  size_t begin = 0, end = result.size();
  if (plan.limit || plan.offset) {
    // The context has no row, only the outer one, matching how LIMIT and OFFSET were bound.
    TZIDSqlRowContext ctx(*this, nullptr, outer);
    if (plan.offset) {
      const int64_t off = LimitValue(*plan.offset, ctx, "OFFSET");
      if (off > 0) begin = std::min<size_t>(end, static_cast<size_t>(off));
    }
    if (plan.limit) {
      const int64_t lim = LimitValue(*plan.limit, ctx, "LIMIT");
      if (lim >= 0) end = std::min<size_t>(end, begin + static_cast<size_t>(lim));
    }
  }
  std::vector<TZIDSqlRow> rows;
  rows.reserve(end - begin);
  // Only output values are returned; the sort keys are dropped.
  for (size_t i = begin; i < end; ++i) rows.push_back(std::move(result[i].values));
  // Only plans with no outer reads are cached, since their rows cannot differ within a run.
  if (!plan.correlated) {
    plan.cache = rows;
    plan.cachedRun = runId_;
  }
  return rows;
}

// ---------------------------------------------------------------- EXPLAIN

namespace {

std::string ExprText(const TZIDSqlExpr& e);

// Joins arguments from index from; IN lists start at 1 to skip the tested value.
std::string ArgsText(const TZIDSqlExpr& e, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < e.args.size(); ++i) s += (i > from ? ", " : "") + ExprText(*e.args[i]);
  return s;
}

// Renders a bound expression for EXPLAIN lines: binaries fully bracketed, outer columns prefixed
// "outer.", and CASE cut short.
std::string ExprText(const TZIDSqlExpr& e) {
  switch (e.kind) {
    case TZIDSqlExpr::kLiteral:
      if (e.value.IsNull()) return "NULL";
      if (SqlIsText(e.value)) return "'" + SqlToText(e.value) + "'";
      return SqlToText(e.value);
    case TZIDSqlExpr::kColumn:
      return (e.depth > 0 ? "outer." : "") + (e.table.empty() ? "" : e.table + ".") + e.name;
    case TZIDSqlExpr::kParam:
      // Positional parameters print as ?N with N one more than the slot; named ones as :name.
      return e.name.empty() ? "?" + std::to_string(e.slot + 1) : ":" + e.name;
    case TZIDSqlExpr::kUnary:
      // Only NOT takes a space before its operand, so "NOT x" but "-x".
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
      return std::string(e.negated ? "NOT " : "") + "EXISTS (subquery)";
    case TZIDSqlExpr::kScalarSubquery:
      return "(subquery)";
    case TZIDSqlExpr::kLike:
      return ExprText(*e.args[0]) + (e.negated ? " NOT" : "") + " LIKE " + ExprText(*e.args[1]);
    case TZIDSqlExpr::kCase:
      return "CASE ... END";
    case TZIDSqlExpr::kCast:
      return "CAST(" + ExprText(*e.args[0]) + " AS " + e.castTypeName + ")";
    case TZIDSqlExpr::kFunction:
    case TZIDSqlExpr::kAggregate:
      return e.op + "(" + (e.distinct ? "DISTINCT " : "") + (e.star ? "*" : ArgsText(e)) + ")";
  }
  return "?";
}

// Two spaces per level.
std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

// Each subquery found anywhere in the tree prints under its own head, marked correlated or run
// once, as RunSelect's cache treats it.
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

// Prints top-down in the order steps wrap each other: projection, aggregation, one-time filters,
// then the sources, each nested step one level deeper.
void ExplainCore(const TZIDSqlCorePlan& core, int depth, std::vector<std::string>& lines) {
  if (!core.values.empty()) {
    lines.push_back(Indent(depth) + "VALUES " + std::to_string(core.values.size()) + " row(s)");
    return;
  }
  std::string project = "PROJECT";
  for (size_t i = 0; i < core.outputs.size(); ++i) project += (i ? ", " : " ") + ExprText(*core.outputs[i]);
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
  // A core with no FROM reads a single row.
  if (core.sources.empty()) {
    lines.push_back(Indent(depth) + "ONE ROW");
    return;
  }
  if (core.sources.size() > 1) lines.push_back(Indent(depth++) + "NESTED LOOP JOIN");
  for (const TZIDSqlSourcePlan& s : core.sources) {
    int d = depth;
    std::string head = s.join == TZIDSqlTableRef::kLeft ? "LEFT JOIN " : s.join == TZIDSqlTableRef::kInner ? "INNER JOIN " : "";
    // A source's filters print above its access line, which moves one level deeper; the join word
    // goes on the first line printed.
    if (!s.filters.empty()) {
      std::string filter = "FILTER";
      for (size_t i = 0; i < s.filters.size(); ++i) filter += (i ? " AND " : " ") + ExprText(*s.filters[i]);
      lines.push_back(Indent(d) + head + filter);
      for (const auto& f : s.filters) ExplainSubqueries(*f, d + 1, lines);
      head.clear();
      ++d;
    }
    // Only LEFT joins keep an ON by now; inner ones were placed as filters.
    if (s.on) lines.push_back(Indent(d) + head + "ON " + ExprText(*s.on)), head.clear(), ++d;
    if (s.table && s.seekField >= 0) {
      lines.push_back(Indent(d) + head + "INDEX SEEK " + s.table->name + (s.alias != s.table->name ? " AS " + s.alias : "") +
                      " USING INDEX " + s.seekIndex + " (" + s.table->fields[static_cast<size_t>(s.seekField)] +
                      " = " + ExprText(*s.seekKey) + ")");
    } else if (s.table && (s.rangeLow || s.rangeHigh)) {
      // Bounds print as field comparisons, e.g. "x >= 1 AND x < 10" for a BETWEEN-free pair.
      const std::string field = s.table->fields[static_cast<size_t>(s.rangeField)];
      std::string bounds;
      if (s.rangeLow) bounds = field + (s.lowInclusive ? " >= " : " > ") + ExprText(*s.rangeLow);
      if (s.rangeHigh)
        bounds += (bounds.empty() ? "" : " AND ") + field + (s.highInclusive ? " <= " : " < ") + ExprText(*s.rangeHigh);
      lines.push_back(Indent(d) + head + "INDEX RANGE " + s.table->name + (s.alias != s.table->name ? " AS " + s.alias : "") +
                      " USING INDEX " + s.rangeIndex + " (" + bounds + ")");
    } else if (s.table) {
      lines.push_back(Indent(d) + head + "SCAN " + s.table->name + (s.alias != s.table->name ? " AS " + s.alias : "") +
                      " (storage order)");
    } else {
      // Views print their name and alias, derived tables just the alias, with their plans nested
      // below.
      lines.push_back(Indent(d) + head + (s.viewName.empty() ? "DERIVED TABLE " : "VIEW " + s.viewName + " AS ") + s.alias);
      ExplainSelect(*s.derived, d + 1, lines);
    }
  }
}

}  // namespace

// Prints outer steps first: LIMIT, then SORT, then the compound operators, then each core,
// indenting one level per step.
void ExplainSelect(const TZIDSqlSelectPlan& plan, int depth, std::vector<std::string>& lines) {
  if (plan.limit || plan.offset)
    lines.push_back(Indent(depth++) + "LIMIT" + (plan.limit ? " " + ExprText(*plan.limit) : "") +
                    (plan.offset ? " OFFSET " + ExprText(*plan.offset) : ""));
  if (!plan.order.empty()) {
    std::string sort = "SORT";
    for (size_t i = 0; i < plan.order.size(); ++i) {
      const auto& o = plan.order[i];
      // Expression keys come from the first core, the only one with keys, since a compound's ORDER
      // BY uses positions or names only.
      sort += (i ? ", " : " ") +
              (o.column >= 0 ? "column " + std::to_string(o.column + 1)
                             : ExprText(*plan.cores[0].keys[static_cast<size_t>(o.key)])) +
              (o.descending ? " DESC" : "");
    }
    lines.push_back(Indent(depth++) + sort);
  }
  if (plan.cores.size() > 1) {
    std::string ops = "COMPOUND";
    for (auto c : plan.compounds)
      ops += c == TZIDSqlSelect::kUnion ? " UNION" : c == TZIDSqlSelect::kUnionAll ? " UNION ALL"
                                                   : c == TZIDSqlSelect::kIntersect ? " INTERSECT" : " EXCEPT";
    lines.push_back(Indent(depth++) + ops);
  }
  for (const TZIDSqlCorePlan& core : plan.cores) {
    int d = depth;
    // DISTINCT wraps its own core only, as Deduplicate runs per core.
    if (core.distinct) lines.push_back(Indent(d++) + "DISTINCT");
    ExplainCore(core, d, lines);
  }
}

}  // namespace zid
