// Binding a query: names to the tables, views, fields and indexes of the
// file, each WHERE and ON condition placed at the first source where its
// columns are all there, and the index seek or range each source is read by
// (along more than one field of an index where its conditions cover them);
// the join order and the order from an index are sql_planner.cpp's.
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

int TZIDSqlTableInfo::FieldNo(const std::string& field) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (SameNameIgnoringCase(fields[i], field)) return static_cast<int>(i);
  return -1;
}

namespace {

[[noreturn]] void BindFail(const TZIDSqlExpr& at, const std::string& what) {
  throw EZIDException(kSqlBindError, "%s at line %d, column %d", what, at.line, at.column);
}

[[noreturn]] void BindFailAt(const TZIDSqlToken& at, const std::string& what) {
  throw EZIDException(kSqlBindError, "%s at line %d, column %d", what, at.line, at.column);
}

// ---------------------------------------------------------------- binding

struct Binder {
  TZIDSqlSession& session;

  TZIDSqlExprPtr Bind(const TZIDSqlExpr& e, TZIDSqlScope& scope) {
    TZIDSqlExprPtr b = e.Clone();
    BindInPlace(*b, scope);
    return b;
  }

  void BindColumn(TZIDSqlExpr& e, TZIDSqlScope& scope) {
    int depth = 0;
    for (TZIDSqlScope* s = &scope; s; s = s->outer, ++depth) {
      int found = -1;
      for (size_t i = 0; i < s->columns.size(); ++i) {
        const TZIDSqlScope::Column& c = s->columns[i];
        if (!SameNameIgnoringCase(c.name, e.name)) continue;
        if (!e.table.empty() && !SameNameIgnoringCase(c.table, e.table)) continue;
        if (found >= 0) BindFail(e, "Ambiguous column name: " + e.name);
        found = static_cast<int>(i);
      }
      if (found >= 0) {
        e.depth = depth;
        e.slot = found;
        e.affinity = s->columns[static_cast<size_t>(found)].affinity;
        // Every query between here and the scope found reads an outer row.
        TZIDSqlScope* m = &scope;
        for (int k = 0; k < depth; ++k, m = m->outer)
          if (m->plan) m->plan->correlated = true;
        return;
      }
    }
    BindFail(e, "No such column: " + (e.table.empty() ? e.name : e.table + "." + e.name));
  }

  void BindInPlace(TZIDSqlExpr& e, TZIDSqlScope& scope) {
    switch (e.kind) {
      case TZIDSqlExpr::kColumn:
        BindColumn(e, scope);
        return;
      case TZIDSqlExpr::kFunction:
        if (IsSqlAggregateName(e.op) && !((e.op == "MIN" || e.op == "MAX") && e.args.size() > 1)) {
          if (!scope.core) BindFail(e, "Misuse of aggregate function " + e.op + "()");
          if (e.op == "COUNT" ? (e.star ? !e.args.empty() : e.args.size() != 1)
                              : (e.star || e.args.empty() || e.args.size() > (e.op == "GROUP_CONCAT" ? 2u : 1u)))
            BindFail(e, "Wrong number of arguments to function " + e.op + "()");
          if (e.distinct && e.args.size() != 1) BindFail(e, "DISTINCT aggregates must have exactly one argument");
          TZIDSqlCorePlan* core = scope.core;
          scope.core = nullptr;  // no aggregate inside an aggregate
          for (auto& a : e.args) BindInPlace(*a, scope);
          scope.core = core;
          e.kind = TZIDSqlExpr::kAggregate;
          e.slot = scope.width + static_cast<int>(core->aggregates.size());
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
        auto* select = static_cast<TZIDSqlSelect*>(e.subquery.get());
        select->plan = BindSelect(session, *select, &scope);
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
    for (auto& a : e.args) BindInPlace(*a, scope);
  }
};

}  // namespace

void SplitConjuncts(const TZIDSqlExpr& e, std::vector<const TZIDSqlExpr*>& out) {
  if (e.kind == TZIDSqlExpr::kBinary && e.op == "AND") {
    SplitConjuncts(*e.args[0], out);
    SplitConjuncts(*e.args[1], out);
  } else {
    out.push_back(&e);
  }
}

namespace {

// The highest slot of this scope a bound expression reads (-1: none);
// subqueries read the scope at depth one more.
void Usage(const TZIDSqlExpr& e, int depth, int& maxSlot, bool& subquery, bool& aggregate) {
  if (e.kind == TZIDSqlExpr::kColumn && e.depth == depth) maxSlot = std::max(maxSlot, e.slot);
  if (e.kind == TZIDSqlExpr::kAggregate) aggregate = true;
  if (e.subquery) subquery = true;
  for (const auto& a : e.args) Usage(*a, depth, maxSlot, subquery, aggregate);
}

bool IsAggregateCall(const TZIDSqlExpr& e) {
  if (e.kind == TZIDSqlExpr::kFunction && IsSqlAggregateName(e.op) &&
      !((e.op == "MIN" || e.op == "MAX") && e.args.size() > 1))
    return true;
  for (const auto& a : e.args)
    if (IsAggregateCall(*a)) return true;
  return false;
}

std::string ColumnName(const TZIDSqlResultColumn& c) {
  if (!c.alias.empty()) return c.alias;
  if (c.expr && c.expr->kind == TZIDSqlExpr::kColumn) return c.expr->name;
  return c.text;
}

// The output column an ORDER BY position (from 1) names.
int OrderPosition(const TZIDSqlExpr& e, const TZIDSqlSelectPlan& plan) {
  const int64_t k = SqlIntegerOf(e.value);
  if (k < 1 || k > static_cast<int64_t>(plan.names.size())) BindFail(e, "ORDER BY term out of range");
  return static_cast<int>(k - 1);
}

// An ORDER BY term under its COLLATE: the term itself, its collation noted
// in the order.
const TZIDSqlExpr& OrderTerm(const TZIDSqlExpr& term, TZIDSqlSelectPlan::Order& order) {
  const TZIDSqlExpr* e = &term;
  for (; e->kind == TZIDSqlExpr::kCollate; e = e->args[0].get())
    if (order.collation == TZIDSqlCollation::kNone) order.collation = e->collation;
  return *e;
}

// Whether an output column holds a text column's values (sorted in the
// fields' collation).
bool IsTextColumn(const TZIDSqlSelectPlan& plan, int column) {
  return static_cast<size_t>(column) < plan.affinities.size() && plan.affinities[static_cast<size_t>(column)] == 'T';
}

// With joinExists (a core's WHERE), a [NOT] EXISTS conjunct over one table
// may join it (JoinExists).
void PlaceWhere(Binder& binder, const TZIDSqlExpr& where, TZIDSqlCorePlan& core, TZIDSqlScope& scope,
                bool joinExists = false);

void BindSources(Binder& binder, const TZIDSqlSelectCore& ast, TZIDSqlCorePlan& core, TZIDSqlScope& scope,
                 TZIDSqlScope* outer) {
  for (const TZIDSqlTableRef& ref : ast.from) {
    TZIDSqlSourcePlan source;
    source.join = ref.join;
    source.offset = core.width;
    if (ref.select) {
      source.derived = BindSelect(binder.session, *ref.select, outer);
      source.alias = ref.alias;
      source.columns = source.derived->names;
      source.affinities = source.derived->affinities;
    } else if (auto table = binder.session.TableInfo(ref.name)) {
      source.table = table;
      source.alias = ref.alias.empty() ? table->name : ref.alias;
      source.columns = table->fields;
      for (uint8_t t : table->storage) source.affinities.push_back(SqlAffinityOfStorage(t));
    } else {
      std::string text;
      if (!binder.session.ViewText(ref.name, text)) BindFailAt(ref.at, "No such table: " + ref.name);
      // Views naming views: a cycle (made by dropping and making views
      // again) or a chain past the limit is refused, not followed forever.
      thread_local int viewDepth = 0;
      constexpr int kMaxViewDepth = 32;
      if (viewDepth >= kMaxViewDepth)
        BindFailAt(ref.at,
                   "View " + ref.name + " names views " + std::to_string(kMaxViewDepth) + " deep or in a cycle");
      struct Depth {
        Depth() { ++viewDepth; }
        ~Depth() { --viewDepth; }
      } depth;
      std::unique_ptr<TZIDSqlStatement> view = TZIDSqlParser::ParseOne(text);
      source.derived = BindSelect(binder.session, *view->select, nullptr);
      source.viewName = view->name;
      source.alias = ref.alias.empty() ? view->name : ref.alias;
      source.columns = view->columnNames.empty() ? source.derived->names : view->columnNames;
      if (source.columns.size() != source.derived->names.size())
        BindFailAt(ref.at, "View " + view->name + " names " + std::to_string(source.columns.size()) +
                               " columns for a query of " + std::to_string(source.derived->names.size()));
      source.affinities = source.derived->affinities;
    }
    for (const auto& other : core.sources)
      if (!source.alias.empty() && SameNameIgnoringCase(other.alias, source.alias))
        BindFailAt(ref.at, "Table name " + source.alias + " is used twice; give one an alias");
    for (size_t i = 0; i < source.columns.size(); ++i)
      scope.columns.push_back({source.alias, source.columns[i], source.affinities[i]});
    core.width += static_cast<int>(source.columns.size());
    core.sources.push_back(std::move(source));
  }
  scope.width = core.width;
  // ON conditions see the sources up to their own.
  for (size_t i = 0; i < ast.from.size(); ++i) {
    if (!ast.from[i].on) continue;
    TZIDSqlCorePlan* saved = scope.core;
    scope.core = nullptr;
    core.sources[i].on = binder.Bind(*ast.from[i].on, scope);
    scope.core = saved;
    int maxSlot = -1;
    bool sub = false, agg = false;
    Usage(*core.sources[i].on, 0, maxSlot, sub, agg);
    const int end = core.sources[i].offset + static_cast<int>(core.sources[i].columns.size());
    if (maxSlot >= end) BindFail(*ast.from[i].on, "An ON condition may only name the tables joined so far");
    // An inner join's condition means what it would in WHERE: placed as a
    // WHERE condition is, it leads an index seek or range on the joined
    // table instead of a scan of it for every row before. An outer join's
    // stays with its table.
    if (core.sources[i].join != TZIDSqlTableRef::kLeft) {
      core.sources[i].on.reset();
      PlaceWhere(binder, *ast.from[i].on, core, scope);
    } else if (core.sources[i].table) {
      // An outer join's condition picks the rows its table is matched
      // with: a seek or range by it reads just those (the rest would not
      // match), and a row before with none still gets its NULLs.
      PlaceAccess(*core.sources[i].on, core.sources[i]);
    }
  }
}

// Whether a range along an index position holds the field's values in
// the order its conditions compare them (ascending or descending): a
// number field, or an 8-bit text field whose letter case counts (its values
// compare in the collation its index orders them by).
bool RangeOrdered(const TZIDSqlTableInfo& table, const TZIDSqlTableInfo::Index& index, size_t position) {
  const uint8_t t = table.storage[static_cast<size_t>(index.fields[position])];
  return IsNumericStorageType(t) || (IsTextStorageType(t) && !IsWideTextStorageType(t) && !index.noCase[position]);
}

// The field of the source a bound column names when an index starts with
// it that holds a range of it (RangeOrdered); -1 otherwise.
int RangeField(const TZIDSqlExpr& col, const TZIDSqlSourcePlan& s, std::string& index) {
  if (col.kind != TZIDSqlExpr::kColumn || col.depth != 0 || col.slot < s.offset) return -1;
  const int field = col.slot - s.offset;
  if (field >= static_cast<int>(s.table->fields.size())) return -1;
  for (const auto& i : s.table->indexes) {
    if (i.fields.empty() || i.fields[0] != field || !RangeOrdered(*s.table, i, 0)) continue;
    index = i.name;
    return field;
  }
  return -1;
}

// Whether a bound expression is known before the source is read.
bool KnownBefore(const TZIDSqlExpr& key, const TZIDSqlSourcePlan& s) {
  int keyMax = -1;
  bool keySub = false, keyAgg = false;
  Usage(key, 0, keyMax, keySub, keyAgg);
  return !keySub && !keyAgg && keyMax < s.offset;
}

// A comparison of an indexed number field with a known value, or a
// BETWEEN, becomes the bounds of a range along the index.
void PlaceRange(const TZIDSqlExpr& c, TZIDSqlSourcePlan& s) {
  std::string index;
  auto setLow = [&](const TZIDSqlExpr& key, bool inclusive) {
    if (!s.rangeLow) s.rangeLow = key.Clone(), s.lowInclusive = inclusive;
  };
  auto setHigh = [&](const TZIDSqlExpr& key, bool inclusive) {
    if (!s.rangeHigh) s.rangeHigh = key.Clone(), s.highInclusive = inclusive;
  };
  if (c.kind == TZIDSqlExpr::kBetween && !c.negated) {
    const int field = RangeField(*c.args[0], s, index);
    if (field < 0 || (s.rangeField >= 0 && s.rangeField != field) || !KnownBefore(*c.args[1], s) ||
        !KnownBefore(*c.args[2], s))
      return;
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
    if (field < 0 || (s.rangeField >= 0 && s.rangeField != field) || !KnownBefore(*c.args[1 - side], s)) continue;
    // field OP key, or key OP field read the other way round.
    const bool greater = (op[0] == '>') == (side == 0);
    const bool inclusive = op.size() == 2;
    s.rangeField = field;
    s.rangeIndex = index;
    if (greater) setLow(*c.args[1 - side], inclusive);
    else setHigh(*c.args[1 - side], inclusive);
    return;
  }
}

// The field of the source a bound column names when an index whose
// letter case counts starts with it (an equality seek along it finds what
// the comparison finds); -1 otherwise.
int SeekField(const TZIDSqlExpr& col, const TZIDSqlSourcePlan& s, std::string& index) {
  if (col.kind != TZIDSqlExpr::kColumn || col.depth != 0 || col.slot < s.offset) return -1;
  const int field = col.slot - s.offset;
  if (field >= static_cast<int>(s.table->fields.size())) return -1;
  if (IsBlobStorageType(s.table->storage[static_cast<size_t>(field)])) return -1;
  for (const auto& i : s.table->indexes) {
    if (i.fields.empty() || i.fields[0] != field || i.noCase[0]) continue;
    index = i.name;
    return field;
  }
  return -1;
}

// Whether an expression carries a COLLATE (its comparison then follows
// another order than the index's, so no seek or range may stand for it).
bool HasCollate(const TZIDSqlExpr& e) {
  if (e.kind == TZIDSqlExpr::kCollate) return true;
  for (const auto& a : e.args)
    if (HasCollate(*a)) return true;
  return false;
}

// An uncorrelated IN (SELECT ...) whose rows are a column of values.
const std::shared_ptr<TZIDSqlSelectPlan>* InSelect(const TZIDSqlExpr& c) {
  if (c.kind != TZIDSqlExpr::kInSubquery || c.negated || !c.subquery) return nullptr;
  auto* select = static_cast<TZIDSqlSelect*>(c.subquery.get());
  if (!select->plan || select->plan->correlated || select->plan->names.size() != 1) return nullptr;
  return &select->plan;
}

}  // namespace

namespace {

// The field of the source a bound column of it names; -1 for any other
// expression.
int FieldOf(const TZIDSqlExpr& col, const TZIDSqlSourcePlan& s) {
  if (col.kind != TZIDSqlExpr::kColumn || col.depth != 0 || col.slot < s.offset ||
      col.slot >= s.offset + static_cast<int>(s.table->fields.size()))
    return -1;
  return col.slot - s.offset;
}

// Notes the equality or bound a condition puts on a field of the source
// with what is known before it, for a path along more than one field.
void NoteBounds(const TZIDSqlExpr& c, TZIDSqlSourcePlan& s) {
  using Bound = TZIDSqlSourcePlan::Bound;
  if (c.kind == TZIDSqlExpr::kBetween && !c.negated) {
    const int field = FieldOf(*c.args[0], s);
    if (field < 0 || !KnownBefore(*c.args[1], s) || !KnownBefore(*c.args[2], s)) return;
    s.bounds.push_back({field, Bound::kLow, true, c.args[1].get()});
    s.bounds.push_back({field, Bound::kHigh, true, c.args[2].get()});
    return;
  }
  if (c.kind == TZIDSqlExpr::kInList && !c.negated) {
    const int field = FieldOf(*c.args[0], s);
    if (field < 0) return;
    for (size_t i = 1; i < c.args.size(); ++i)
      if (!KnownBefore(*c.args[i], s)) return;
    s.bounds.push_back({field, Bound::kIn, true, &c});
    return;
  }
  if (c.kind != TZIDSqlExpr::kBinary) return;
  const std::string& op = c.op;
  if (op != "=" && op != "<" && op != "<=" && op != ">" && op != ">=") return;
  for (int side = 0; side < 2; ++side) {
    const int field = FieldOf(*c.args[side], s);
    if (field < 0 || !KnownBefore(*c.args[1 - side], s)) continue;
    const TZIDSqlExpr* key = c.args[1 - side].get();
    if (op == "=") {
      s.bounds.push_back({field, Bound::kEqual, true, key});
    } else {
      const bool greater = (op[0] == '>') == (side == 0);
      s.bounds.push_back({field, greater ? Bound::kLow : Bound::kHigh, op.size() == 2, key});
    }
    return;
  }
}

const TZIDSqlSourcePlan::Bound* BoundOn(const TZIDSqlSourcePlan& s, int field, TZIDSqlSourcePlan::Bound::Kind kind) {
  for (const auto& b : s.bounds)
    if (b.field == field && b.kind == kind) return &b;
  return nullptr;
}

// A seek or range along a multi-field index when the noted equalities and
// bounds cover more of one than the path chosen covers: equalities on its
// leading fields, then an equality, an IN list or a range on the next.
void SettleMultiField(TZIDSqlSourcePlan& s) {
  using Bound = TZIDSqlSourcePlan::Bound;
  // Four for each field held equal, three for an IN list, two for a range.
  int current = s.seekField >= 0 ? (s.seekKey || s.seekNull ? 4 : 3) : (s.rangeLow || s.rangeHigh) ? 2 : 0;
  const TZIDSqlTableInfo::Index* best = nullptr;
  size_t bestEqual = 0;
  bool bestRange = false, bestIn = false;
  auto seekable = [&](const TZIDSqlTableInfo::Index& index, size_t at) {
    return at < index.fields.size() && !index.noCase[at] &&
           !IsBlobStorageType(s.table->storage[static_cast<size_t>(index.fields[at])]);
  };
  for (const auto& index : s.table->indexes) {
    size_t equal = 0;
    while (seekable(index, equal) && BoundOn(s, index.fields[equal], Bound::kEqual)) ++equal;
    const bool in = equal > 0 && seekable(index, equal) && BoundOn(s, index.fields[equal], Bound::kIn);
    const bool range = !in && equal > 0 && equal < index.fields.size() && RangeOrdered(*s.table, index, equal) &&
                       (BoundOn(s, index.fields[equal], Bound::kLow) || BoundOn(s, index.fields[equal], Bound::kHigh));
    const int score = static_cast<int>(4 * equal) + (in ? 3 : range ? 2 : 0);
    if ((equal < 2 && !range && !in) || score <= current) continue;
    current = score;
    best = &index;
    bestEqual = equal;
    bestRange = range;
    bestIn = in;
  }
  if (!best) return;
  const size_t leads = bestRange || bestIn ? bestEqual : bestEqual - 1;
  s.seekKey.reset();
  s.seekKeys.clear();
  s.seekSelect.reset();
  s.seekNull = false;
  s.seekField = -1;
  s.rangeField = -1;
  s.rangeLow.reset();
  s.rangeHigh.reset();
  s.leadFields.clear();
  s.leadKeys.clear();
  for (size_t i = 0; i < leads; ++i) {
    s.leadFields.push_back(best->fields[i]);
    s.leadKeys.push_back(BoundOn(s, best->fields[i], Bound::kEqual)->key->Clone());
  }
  const int next = best->fields[leads];
  if (bestRange) {
    s.rangeIndex = best->name;
    s.rangeField = next;
    if (const Bound* low = BoundOn(s, next, Bound::kLow))
      s.rangeLow = low->key->Clone(), s.lowInclusive = low->inclusive;
    if (const Bound* high = BoundOn(s, next, Bound::kHigh))
      s.rangeHigh = high->key->Clone(), s.highInclusive = high->inclusive;
  } else {
    s.seekIndex = best->name;
    s.seekField = next;
    if (bestIn) {
      const TZIDSqlExpr& list = *BoundOn(s, next, Bound::kIn)->key;
      for (size_t i = 1; i < list.args.size(); ++i) s.seekKeys.push_back(list.args[i]->Clone());
    } else {
      s.seekKey = BoundOn(s, next, Bound::kEqual)->key->Clone();
    }
  }
}

}  // namespace

void ChooseAccess(const TZIDSqlExpr& c, TZIDSqlSourcePlan& s) {
  if (!s.table || HasCollate(c)) return;
  NoteBounds(c, s);
  std::string index;
  if (s.seekField < 0 && c.kind == TZIDSqlExpr::kBinary && c.op == "=") {
    // An equality of a field with what is known before the source is read.
    for (int side = 0; side < 2; ++side) {
      const int field = SeekField(*c.args[side], s, index);
      if (field < 0 || !KnownBefore(*c.args[1 - side], s)) continue;
      s.seekIndex = index;
      s.seekField = field;
      s.seekKey = c.args[1 - side]->Clone();
      return;
    }
  }
  if (s.seekField < 0 && c.kind == TZIDSqlExpr::kInList && !c.negated) {
    // field IN (known values): a seek for each.
    const int field = SeekField(*c.args[0], s, index);
    bool known = field >= 0;
    for (size_t i = 1; known && i < c.args.size(); ++i) known = KnownBefore(*c.args[i], s);
    if (known) {
      s.seekIndex = index;
      s.seekField = field;
      for (size_t i = 1; i < c.args.size(); ++i) s.seekKeys.push_back(c.args[i]->Clone());
      return;
    }
  }
  if (s.seekField < 0 && c.kind == TZIDSqlExpr::kIsNull && !c.negated) {
    // field IS NULL: a seek for the NULL key.
    const int field = SeekField(*c.args[0], s, index);
    if (field >= 0) {
      s.seekIndex = index;
      s.seekField = field;
      s.seekNull = true;
      return;
    }
  }
  if (s.seekField < 0) {
    if (const auto* select = InSelect(c)) {
      // field IN (SELECT ...) run once: a seek for each of its values.
      const int field = SeekField(*c.args[0], s, index);
      if (field >= 0) {
        s.seekIndex = index;
        s.seekField = field;
        s.seekSelect = *select;
        return;
      }
    }
  }
  if (s.seekField < 0) {
    int maxSlot = -1;
    bool sub = false, agg = false;
    Usage(c, 0, maxSlot, sub, agg);
    if (!sub) PlaceRange(c, s);
  }
}

void SettleAccess(TZIDSqlSourcePlan& s) {
  if (s.table) SettleMultiField(s);
  // An equality seek wins over a range.
  if (s.seekField >= 0) s.rangeLow.reset(), s.rangeHigh.reset();
}

void PlaceAccess(const TZIDSqlExpr& where, TZIDSqlSourcePlan& s) {
  std::vector<const TZIDSqlExpr*> conjuncts;
  SplitConjuncts(where, conjuncts);
  for (const TZIDSqlExpr* c : conjuncts) ChooseAccess(*c, s);
  SettleAccess(s);
  s.bounds.clear();  // they point into the conditions
}

namespace {

// Whether a bound expression reads a column of the source itself.
bool ReadsSource(const TZIDSqlExpr& e, const TZIDSqlSourcePlan& s) {
  if (e.kind == TZIDSqlExpr::kColumn && e.depth == 0 && e.slot >= s.offset &&
      e.slot < s.offset + static_cast<int>(s.columns.size()))
    return true;
  for (const auto& a : e.args)
    if (ReadsSource(*a, s)) return true;
  return false;
}

// Whether a bound expression could be a key or bound of the source's read:
// no subquery or aggregate, none of the source's own columns.
bool KeyFor(const TZIDSqlExpr& key, const TZIDSqlSourcePlan& s) {
  int maxSlot = -1;
  bool sub = false, agg = false;
  Usage(key, 0, maxSlot, sub, agg);
  return !sub && !agg && !ReadsSource(key, s);
}

bool UniqueOn(const TZIDSqlTableInfo& table, int field) {
  for (const auto& i : table.indexes)
    if (i.fields.size() == 1 && i.fields[0] == field && (i.unique || i.primary)) return true;
  return false;
}

}  // namespace

TZIDSqlAccessOffer OfferAccess(const TZIDSqlExpr& c, const TZIDSqlSourcePlan& s) {
  TZIDSqlAccessOffer offer;
  if (!s.table || HasCollate(c)) return offer;
  std::string index;
  auto seek = [&](int field) {
    offer.kind = TZIDSqlAccessOffer::kSeek;
    offer.index = index;
    offer.field = field;
    offer.unique = UniqueOn(*s.table, field);
  };
  if (c.kind == TZIDSqlExpr::kBinary && c.op == "=") {
    for (int side = 0; side < 2; ++side) {
      const int field = SeekField(*c.args[side], s, index);
      if (field < 0 || !KeyFor(*c.args[1 - side], s)) continue;
      seek(field);
      offer.known.push_back(c.args[1 - side].get());
      return offer;
    }
    return offer;
  }
  if (c.kind == TZIDSqlExpr::kInList && !c.negated) {
    const int field = SeekField(*c.args[0], s, index);
    if (field < 0) return offer;
    for (size_t i = 1; i < c.args.size(); ++i) {
      if (!KeyFor(*c.args[i], s)) return offer;
      offer.known.push_back(c.args[i].get());
    }
    seek(field);
    offer.keys = c.args.size() - 1;
    return offer;
  }
  if (InSelect(c)) {
    const int field = SeekField(*c.args[0], s, index);
    if (field < 0) return offer;
    seek(field);
    offer.keys = 10;  // unknown until it runs
    return offer;
  }
  if (c.kind == TZIDSqlExpr::kIsNull && !c.negated) {
    const int field = SeekField(*c.args[0], s, index);
    if (field >= 0) seek(field), offer.unique = false;
    return offer;
  }
  if (c.kind == TZIDSqlExpr::kBetween && !c.negated) {
    const int field = RangeField(*c.args[0], s, index);
    if (field < 0 || !KeyFor(*c.args[1], s) || !KeyFor(*c.args[2], s)) return offer;
    offer.kind = TZIDSqlAccessOffer::kRange;
    offer.index = index;
    offer.field = field;
    offer.between = true;
    offer.known = {c.args[1].get(), c.args[2].get()};
    return offer;
  }
  if (c.kind == TZIDSqlExpr::kBinary && (c.op == "<" || c.op == "<=" || c.op == ">" || c.op == ">=")) {
    for (int side = 0; side < 2; ++side) {
      const int field = RangeField(*c.args[side], s, index);
      if (field < 0 || !KeyFor(*c.args[1 - side], s)) continue;
      offer.kind = TZIDSqlAccessOffer::kRange;
      offer.index = index;
      offer.field = field;
      offer.known.push_back(c.args[1 - side].get());
      return offer;
    }
  }
  return offer;
}

void PlaceCondition(TZIDSqlExprPtr bound, TZIDSqlCorePlan& core) {
  int maxSlot = -1;
  bool sub = false, agg = false;
  Usage(*bound, 0, maxSlot, sub, agg);
  if (core.sources.empty() || (maxSlot < 0 && !sub)) {
    core.preFilters.push_back(std::move(bound));
    return;
  }
  size_t level = core.sources.size() - 1;
  if (!sub) {
    for (size_t i = 0; i < core.sources.size(); ++i) {
      if (maxSlot < core.sources[i].offset + static_cast<int>(core.sources[i].columns.size())) {
        level = i;
        break;
      }
    }
  }
  TZIDSqlSourcePlan& s = core.sources[level];
  if (s.table && s.join != TZIDSqlTableRef::kLeft && !s.MatchesOnly()) ChooseAccess(*bound, s);
  s.filters.push_back(std::move(bound));
}

namespace {

// Whether a condition taken out of a correlated subquery of one table may
// stand in the enclosing core: no subquery or aggregate, columns of the
// subquery's table (depth 0) or of the core (depth 1) alone.
bool Movable(const TZIDSqlExpr& e, const TZIDSqlSourcePlan& from) {
  if (e.subquery || e.kind == TZIDSqlExpr::kAggregate) return false;
  if (e.kind == TZIDSqlExpr::kColumn &&
      (e.depth > 1 ||
       (e.depth == 0 && (e.slot < from.offset || e.slot >= from.offset + static_cast<int>(from.columns.size())))))
    return false;
  for (const auto& a : e.args)
    if (!Movable(*a, from)) return false;
  return true;
}

// A condition moved from the subquery into the core: the subquery's table's
// columns to the slots it takes in the core's row, the core's own one scope
// nearer.
void MoveInto(TZIDSqlExpr& e, int fromOffset, int toOffset) {
  if (e.kind == TZIDSqlExpr::kColumn) {
    if (e.depth == 0) e.slot = e.slot - fromOffset + toOffset;
    else e.depth = 0;
  }
  for (auto& a : e.args) MoveInto(*a, fromOffset, toOffset);
}

// A WHERE conjunct [NOT] EXISTS (SELECT ... FROM t WHERE ...), or
// x IN (SELECT y FROM t WHERE ...), whose
// subquery reads one table, with no grouping, aggregate or limit, and
// whose conditions name only that table and this core, joins t to the core
// instead of running the subquery for each row: as a semi-join (a row goes
// on once at t's first row that meets the conditions) or, for NOT EXISTS,
// an anti-join (a row goes on only when none does), the conditions t's ON,
// so that t is read by the seek or range they give. Its columns are no
// names of the core: nothing else reads them. False (nothing changed) for
// any other condition.
bool JoinExists(TZIDSqlExpr& condition, TZIDSqlCorePlan& core) {
  TZIDSqlExpr* exists = &condition;
  bool negated = false;
  if (exists->kind == TZIDSqlExpr::kUnary && exists->op == "NOT" && exists->args.size() == 1) {
    exists = exists->args[0].get();
    negated = true;
  }
  // x IN (SELECT y ...) as a WHERE conjunct holds where EXISTS (SELECT ...
  // AND x = y) does (a NULL either way keeps no row): `=` compares as IN
  // does, with the same affinities, where neither side carries a COLLATE.
  const bool in = exists->kind == TZIDSqlExpr::kInSubquery && !negated && !exists->negated &&
                  exists->args.size() == 1 && !HasCollate(*exists->args[0]) && !exists->args[0]->subquery;
  if ((exists->kind != TZIDSqlExpr::kExists && !in) || !exists->subquery) return false;
  if (exists->negated) negated = !negated;
  auto* select = static_cast<TZIDSqlSelect*>(exists->subquery.get());
  TZIDSqlSelectPlan* plan = select->plan.get();
  if (!plan || !plan->correlated || plan->cores.size() != 1 || plan->limit || plan->offset || !plan->order.empty())
    return false;
  TZIDSqlCorePlan& inner = plan->cores[0];
  if (inner.aggregate || !inner.groupBy.empty() || inner.having || !inner.values.empty() || inner.sources.size() != 1 ||
      core.sources.empty() || core.sources.size() >= 63)
    return false;
  TZIDSqlSourcePlan& from = inner.sources[0];
  if (!from.table || from.derived || from.on) return false;
  for (const auto& f : inner.preFilters)
    if (!Movable(*f, from)) return false;
  for (const auto& f : from.filters)
    if (!Movable(*f, from)) return false;
  if (in) {
    if (inner.outputs.size() != 1 || !Movable(*inner.outputs[0], from) || HasCollate(*inner.outputs[0])) return false;
    int maxSlot = -1;
    bool sub = false, agg = false;
    Usage(*exists->args[0], 0, maxSlot, sub, agg);
    if (sub || agg) return false;
  }
  TZIDSqlSourcePlan joined;
  joined.join = negated ? TZIDSqlTableRef::kAnti : TZIDSqlTableRef::kSemi;
  joined.table = from.table;
  joined.alias = from.alias;
  joined.columns = from.columns;
  joined.affinities = from.affinities;
  joined.offset = core.width;
  std::vector<TZIDSqlExprPtr> conditions;
  for (auto& f : inner.preFilters) conditions.push_back(std::move(f));
  for (auto& f : from.filters) conditions.push_back(std::move(f));
  for (TZIDSqlExprPtr& c : conditions) MoveInto(*c, from.offset, joined.offset);
  if (in) {
    auto equal = std::make_unique<TZIDSqlExpr>();
    equal->kind = TZIDSqlExpr::kBinary;
    equal->op = "=";
    equal->line = exists->line;
    equal->column = exists->column;
    equal->args.push_back(std::move(exists->args[0]));  // bound in the core already
    equal->args.push_back(std::move(inner.outputs[0]));
    MoveInto(*equal->args[1], from.offset, joined.offset);
    conditions.push_back(std::move(equal));
  }
  for (TZIDSqlExprPtr& c : conditions) {
    if (!joined.on) {
      joined.on = std::move(c);
      continue;
    }
    auto both = std::make_unique<TZIDSqlExpr>();
    both->kind = TZIDSqlExpr::kBinary;
    both->op = "AND";
    both->line = joined.on->line;
    both->column = joined.on->column;
    both->args.push_back(std::move(joined.on));
    both->args.push_back(std::move(c));
    joined.on = std::move(both);
  }
  if (joined.on) PlaceAccess(*joined.on, joined);
  core.width += static_cast<int>(joined.columns.size());
  core.sources.push_back(std::move(joined));
  return true;
}

// Places WHERE's conditions at the first source where their columns are
// all there, and picks an index seek for a source with an equality on the
// first field of one of its indexes.
void PlaceWhere(Binder& binder, const TZIDSqlExpr& where, TZIDSqlCorePlan& core, TZIDSqlScope& scope, bool joinExists) {
  std::vector<const TZIDSqlExpr*> conjuncts;
  SplitConjuncts(where, conjuncts);
  TZIDSqlCorePlan* saved = scope.core;
  scope.core = nullptr;
  for (const TZIDSqlExpr* c : conjuncts) {
    TZIDSqlExprPtr bound = binder.Bind(*c, scope);
    if (!joinExists || !JoinExists(*bound, core)) PlaceCondition(std::move(bound), core);
  }
  for (TZIDSqlSourcePlan& s : core.sources) SettleAccess(s);
  scope.core = saved;
  scope.width = core.width;  // aggregates' slots after a table joined for EXISTS
}

void ExpandColumns(const TZIDSqlSelectCore& ast, TZIDSqlCorePlan& core, TZIDSqlScope& scope, Binder& binder,
                   TZIDSqlSelectPlan& plan) {
  for (const TZIDSqlResultColumn& c : ast.columns) {
    if (c.expr) {
      core.outputs.push_back(binder.Bind(*c.expr, scope));
      plan.names.push_back(ColumnName(c));
      plan.affinities.push_back(c.expr->kind == TZIDSqlExpr::kColumn ? core.outputs.back()->affinity : 0);
      continue;
    }
    bool any = false;
    for (const TZIDSqlSourcePlan& s : core.sources) {
      if (s.MatchesOnly()) continue;  // its columns are no names of the core
      if (!c.starTable.empty() && !SameNameIgnoringCase(s.alias, c.starTable)) continue;
      any = true;
      for (size_t i = 0; i < s.columns.size(); ++i) {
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
    if (!any) {
      if (c.starTable.empty()) throw EZIDException(kSqlBindError, "No tables specified for *");
      throw EZIDException(kSqlBindError, "No such table: %s", c.starTable);
    }
  }
}

}  // namespace

TZIDSqlExprPtr BindExpr(TZIDSqlSession& session, const TZIDSqlExpr& e, TZIDSqlScope& scope) {
  Binder binder{session};
  return binder.Bind(e, scope);
}

std::shared_ptr<TZIDSqlSelectPlan> BindSelect(TZIDSqlSession& session, TZIDSqlSelect& select, TZIDSqlScope* outer) {
  auto plan = std::make_shared<TZIDSqlSelectPlan>();
  Binder binder{session};
  plan->compounds = select.compounds;
  const bool single = select.cores.size() == 1;
  for (size_t ci = 0; ci < select.cores.size(); ++ci) {
    const TZIDSqlSelectCore& ast = select.cores[ci];
    plan->cores.emplace_back();
    TZIDSqlCorePlan& core = plan->cores.back();
    TZIDSqlScope scope;
    scope.outer = outer;
    scope.plan = plan.get();
    std::vector<std::string> names;
    std::vector<char> affinities;
    std::swap(names, plan->names);
    std::swap(affinities, plan->affinities);
    if (!ast.values.empty()) {
      for (const auto& row : ast.values) {
        std::vector<TZIDSqlExprPtr> bound;
        for (const auto& v : row) bound.push_back(binder.Bind(*v, scope));
        core.values.push_back(std::move(bound));
      }
      for (size_t i = 0; i < ast.values[0].size(); ++i) {
        plan->names.push_back("column" + std::to_string(i + 1));
        plan->affinities.push_back(0);
      }
    } else {
      BindSources(binder, ast, core, scope, outer);
      if (ast.where) PlaceWhere(binder, *ast.where, core, scope, true);
      bool aggregate = !ast.groupBy.empty() || (ast.having != nullptr);
      for (const auto& c : ast.columns)
        if (c.expr && IsAggregateCall(*c.expr)) aggregate = true;
      if (single)
        for (const auto& o : select.orderBy)
          if (IsAggregateCall(*o.expr)) aggregate = true;
      core.aggregate = aggregate;
      scope.core = aggregate ? &core : nullptr;
      ExpandColumns(ast, core, scope, binder, *plan);
      core.distinct = ast.distinct;
      {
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
      if (ast.having) core.having = binder.Bind(*ast.having, scope);
    }
    if (ci > 0 && plan->names.size() != names.size())
      throw EZIDException(kSqlBindError,
                          "SELECTs to the left and right of %s do not have the same number of result columns",
                          std::string(select.compounds[ci - 1] == TZIDSqlSelect::kUnion       ? "UNION"
                                      : select.compounds[ci - 1] == TZIDSqlSelect::kUnionAll  ? "UNION ALL"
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
        const TZIDSqlExpr& e = OrderTerm(*o.expr, order);
        if (e.kind == TZIDSqlExpr::kLiteral && SqlIsInteger(e.value)) {
          order.column = OrderPosition(e, *plan);
        } else {
          if (e.kind == TZIDSqlExpr::kColumn && e.table.empty()) {
            for (size_t i = 0; i < ast.columns.size() && i < plan->names.size(); ++i)
              if (!ast.columns[i].alias.empty() && SameNameIgnoringCase(ast.columns[i].alias, e.name)) {
                order.column = static_cast<int>(i);
                break;
              }
          }
          if (order.column < 0) {
            order.key = static_cast<int>(core.keys.size());
            core.keys.push_back(binder.Bind(e, scope));
            const TZIDSqlExpr& bound = *core.keys.back();
            order.collated = bound.kind == TZIDSqlExpr::kColumn && bound.affinity == 'T';
          }
        }
        if (order.column >= 0) order.collated = IsTextColumn(*plan, order.column);
        plan->order.push_back(order);
      }
    }
    // Every expression of the core is bound: its sources may now be
    // put in the order that costs least.
    if (ast.values.empty()) OrderSources(session, core);
  }
  if (!single) {
    for (const auto& o : select.orderBy) {
      TZIDSqlSelectPlan::Order order;
      order.descending = o.descending;
      const TZIDSqlExpr& e = OrderTerm(*o.expr, order);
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
  TZIDSqlScope constants;
  constants.outer = outer;
  constants.plan = plan.get();
  if (select.limit) plan->limit = binder.Bind(*select.limit, constants);
  if (select.offset) plan->offset = binder.Bind(*select.offset, constants);
  OrderFromIndex(*plan);
  return plan;
}

}  // namespace zid
