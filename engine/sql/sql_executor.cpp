// Running a bound query: the sources of each core joined in nested loops,
// each read record by record (a scan, or a seek or range along an index
// where the plan has one) with only the fields the query uses; grouping and
// aggregates (COUNT(*) of a whole table from its record count where exact),
// DISTINCT, the compound operators, the order (none to make when an index
// gave it) and the limit (a LIMIT with nothing to sort stops the reading).
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "sql/sql_plan.h"
#include "sql/sql_spill.h"
#include "table/collation.h"
#include "table/field_types.h"

namespace zid {

const TZIDVariant& TZIDSqlRowContext::Column(const TZIDSqlExpr& column) {
  const TZIDSqlRowContext* c = this;
  for (int d = 0; d < column.depth && c; ++d) c = c->outer_;
  if (!c || !c->row_ || column.slot < 0 || static_cast<size_t>(column.slot) >= c->row_->size())
    throw EZIDException(kSqlBindError, "Column %s has no value here", column.name);
  return (*c->row_)[static_cast<size_t>(column.slot)];
}

const TZIDVariant& TZIDSqlRowContext::Param(const TZIDSqlExpr& param) { return runtime_.Param(param.slot); }

const TZIDVariant& TZIDSqlRowContext::Aggregate(const TZIDSqlExpr& aggregate) {
  if (!row_ || aggregate.slot < 0 || static_cast<size_t>(aggregate.slot) >= row_->size())
    throw EZIDException(kSqlBindError, "Misuse of aggregate function %s()", aggregate.op);
  return (*row_)[static_cast<size_t>(aggregate.slot)];
}

// An uncorrelated subquery's rows are read where the run keeps them; a
// correlated one's are made for this row.
TZIDVariant TZIDSqlRowContext::ScalarSubquery(const TZIDSqlExpr& node) {
  TZIDSqlSelectPlan& plan = *static_cast<TZIDSqlSelect*>(node.subquery.get())->plan;
  if (!plan.correlated) {
    const std::vector<TZIDSqlRow>& rows = runtime_.SubqueryRows(plan, this);
    return rows.empty() ? SqlNull() : rows[0][0];
  }
  std::vector<TZIDSqlRow> rows = runtime_.RunSelect(plan, this, 1);
  if (rows.empty()) return SqlNull();
  return rows[0][0];
}

bool TZIDSqlRowContext::Exists(const TZIDSqlExpr& node) {
  TZIDSqlSelectPlan& plan = *static_cast<TZIDSqlSelect*>(node.subquery.get())->plan;
  if (!plan.correlated) return !runtime_.SubqueryRows(plan, this).empty();
  return !runtime_.RunSelect(plan, this, 1).empty();
}

namespace {

// The probe set of an uncorrelated subquery's rows for this run (see
// TZIDSqlSelectPlan::ProbeSet), made at its first probe.
const TZIDSqlSelectPlan::ProbeSet& ProbeSetOf(TZIDSqlSelectPlan& plan, const std::vector<TZIDSqlRow>& rows,
                                              uint64_t run) {
  TZIDSqlSelectPlan::ProbeSet& set = plan.probe;
  if (set.run == run) return set;
  set.numbers.clear();
  set.loose.clear();
  set.null = false;
  set.run = 0;
  set.numbers.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TZIDVariant& v = rows[i][0];
    if (v.IsNull()) set.null = true;
    else if ((SqlIsInteger(v) || SqlIsReal(v)) && !std::isnan(SqlRealOf(v))) set.numbers.emplace(SqlRealOf(v), i);
    else set.loose.push_back(i);
  }
  set.run = run;  // marked only once whole: a failure leaves it to be made again
  return set;
}

}  // namespace

// value IN (subquery): 1 when a row equals it, else NULL (-1) when the
// value is NULL or a row is NULL, else 0; an empty subquery gives 0 even
// for a NULL value. Each row compares as `value = row` would, with the
// left operand's affinity and the subquery column's. An uncorrelated
// subquery's number values are probed by hash; a value that is no number
// meets every row.
int TZIDSqlRowContext::InSubquery(const TZIDSqlExpr& node, const TZIDVariant& value) {
  auto* select = static_cast<TZIDSqlSelect*>(node.subquery.get());
  TZIDSqlSelectPlan& plan = *select->plan;
  std::vector<TZIDSqlRow> own;
  if (plan.correlated) own = runtime_.RunSelect(plan, this);
  const std::vector<TZIDSqlRow>& rows = plan.correlated ? own : runtime_.SubqueryRows(plan, this);
  if (rows.empty()) return 0;
  if (value.IsNull()) return -1;
  const char left = node.args[0]->kind == TZIDSqlExpr::kColumn ? node.args[0]->affinity : 0;
  const char right = plan.affinities.empty() ? 0 : plan.affinities[0];
  const TZIDSqlCollation collation = SqlCollationOf(*node.args[0], *node.args[0]);
  auto equal = [&](const TZIDSqlRow& r) { return SqlCompare(value, r[0], left, right, collation) == 0; };
  if (!plan.correlated && (SqlIsInteger(value) || SqlIsReal(value)) && !std::isnan(SqlRealOf(value))) {
    const TZIDSqlSelectPlan::ProbeSet& set = ProbeSetOf(plan, rows, runtime_.RunId());
    const auto range = set.numbers.equal_range(SqlRealOf(value));
    for (auto it = range.first; it != range.second; ++it)
      if (equal(rows[it->second])) return 1;
    for (const size_t i : set.loose)
      if (equal(rows[i])) return 1;
    return set.null ? -1 : 0;
  }
  int result = 0;
  for (const TZIDSqlRow& r : rows) {
    if (r[0].IsNull()) result = -1;
    else if (equal(r)) return 1;
  }
  return result;
}

namespace {

struct RowLess {
  bool operator()(const TZIDSqlRow& a, const TZIDSqlRow& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const int c = SqlOrderCompare(a[i], b[i]);
      if (c) return c < 0;
    }
    return a.size() < b.size();
  }
};

struct ValueLess {
  bool operator()(const TZIDVariant& a, const TZIDVariant& b) const { return SqlOrderCompare(a, b) < 0; }
};

using OutRow = TZIDSqlSortRow;

TZIDSqlSpillOptions SpillOptions(TZIDSqlRuntime& rt) {
  TZIDSqlSpillOptions options;
  options.memoryBudget = rt.Session().Database().TempMemoryBudget();
  options.memoryOnly = rt.Session().Database().DisableTempFiles();
  return options;
}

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

// A number into a running sum: integers exactly until a real comes (SUM
// of integers past the range fails), every value also as a real.
void AddToSum(const TZIDVariant& n, bool isSum, Accumulator& acc) {
  const bool integer = SqlIsInteger(n);
  if (!integer) acc.real = true;
  acc.rsum += SqlRealOf(n);
  if (integer && !acc.real) {
    if (__builtin_add_overflow(acc.isum, SqlIntegerOf(n), &acc.isum) && isSum)
      throw EZIDException(kSqlTypeError, "Integer overflow in SUM()");
  }
}

enum class AggregateKind : uint8_t { kCount, kSum, kAvg, kTotal, kMin, kMax, kGroupConcat, kOther };

// The aggregate a call names, told by its first letter before the whole
// name is compared; a core's run tells each of its aggregates once.
AggregateKind AggregateKindOf(const std::string& f) {
  switch (f.empty() ? 0 : f[0]) {
    case 'A':
      return f == "AVG" ? AggregateKind::kAvg : AggregateKind::kOther;
    case 'C':
      return f == "COUNT" ? AggregateKind::kCount : AggregateKind::kOther;
    case 'G':
      return f == "GROUP_CONCAT" ? AggregateKind::kGroupConcat : AggregateKind::kOther;
    case 'M':
      return f == "MIN" ? AggregateKind::kMin : f == "MAX" ? AggregateKind::kMax : AggregateKind::kOther;
    case 'S':
      return f == "SUM" ? AggregateKind::kSum : AggregateKind::kOther;
    case 'T':
      return f == "TOTAL" ? AggregateKind::kTotal : AggregateKind::kOther;
    default:
      return AggregateKind::kOther;
  }
}

// One row into an aggregate's accumulator, its argument read where it lives.
void Accumulate(const TZIDSqlExpr& agg, AggregateKind kind, Accumulator& acc, TZIDSqlRowContext& ctx) {
  if (agg.star) {
    ++acc.count;
    return;
  }
  std::optional<TZIDVariant> scratch;
  const TZIDVariant& v = EvaluateSqlOperand(*agg.args[0], ctx, scratch);
  if (v.IsNull()) return;
  if (agg.distinct && !acc.seen.insert(v).second) return;
  ++acc.count;
  switch (kind) {
    case AggregateKind::kSum:
    case AggregateKind::kAvg:
    case AggregateKind::kTotal: {
      const bool isSum = kind == AggregateKind::kSum;
      if (SqlIsInteger(v) || SqlIsReal(v)) {
        AddToSum(v, isSum, acc);
      } else if (v.Type() == kStString || v.Type() == kStBlob) {
        AddToSum(SqlNumericPrefix(SqlToText(v)), isSum, acc);
      } else {
        throw EZIDException(kSqlTypeError, "%s() cannot take %s", agg.op, SqlTypeName(v));
      }
      break;
    }
    case AggregateKind::kMin:
    case AggregateKind::kMax: {
      const int c = acc.best.IsNull() ? 0 : SqlOrderCompare(v, acc.best);
      if (acc.best.IsNull() || (kind == AggregateKind::kMin ? c < 0 : c > 0)) acc.best = v;
      break;
    }
    case AggregateKind::kGroupConcat: {
      std::string sep = ",";
      if (agg.args.size() > 1) sep = SqlToText(EvaluateSqlExpr(*agg.args[1], ctx));
      if (acc.anyConcat) acc.concat += sep;
      acc.concat += SqlToText(v);
      acc.anyConcat = true;
      break;
    }
    default:
      break;
  }
}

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

// Marks the slots of a core's row that expressions read: a column at depth
// `hops` names the core's row from where it stands (a subquery one level
// further out; a derived table sees the enclosing query of its core, as
// its core does, so it keeps the count).
void MarkPlan(const TZIDSqlSelectPlan& plan, int hops, std::vector<bool>& slots);

void MarkExpr(const TZIDSqlExpr* e, int hops, std::vector<bool>& slots) {
  if (!e) return;
  if (e->kind == TZIDSqlExpr::kColumn && e->depth == hops && e->slot >= 0 &&
      static_cast<size_t>(e->slot) < slots.size())
    slots[static_cast<size_t>(e->slot)] = true;
  if (e->subquery) {
    const auto* select = static_cast<const TZIDSqlSelect*>(e->subquery.get());
    if (select->plan) MarkPlan(*select->plan, hops + 1, slots);
  }
  for (const auto& a : e->args) MarkExpr(a.get(), hops, slots);
}

void MarkCore(const TZIDSqlCorePlan& core, int hops, std::vector<bool>& slots) {
  for (const TZIDSqlSourcePlan& s : core.sources) {
    MarkExpr(s.on.get(), hops, slots);
    for (const auto& f : s.filters) MarkExpr(f.get(), hops, slots);
    MarkExpr(s.seekKey.get(), hops, slots);
    for (const auto& k : s.seekKeys) MarkExpr(k.get(), hops, slots);
    MarkExpr(s.rangeLow.get(), hops, slots);
    MarkExpr(s.rangeHigh.get(), hops, slots);
    for (const auto& k : s.leadKeys) MarkExpr(k.get(), hops, slots);
    if (s.derived && hops > 0) MarkPlan(*s.derived, hops, slots);
  }
  for (const auto& f : core.preFilters) MarkExpr(f.get(), hops, slots);
  for (const auto& values : core.values)
    for (const auto& v : values) MarkExpr(v.get(), hops, slots);
  for (const TZIDSqlExpr* a : core.aggregates)
    for (const auto& arg : a->args) MarkExpr(arg.get(), hops, slots);
  for (const auto& g : core.groupBy) MarkExpr(g.get(), hops, slots);
  MarkExpr(core.having.get(), hops, slots);
  for (const auto& o : core.outputs) MarkExpr(o.get(), hops, slots);
  for (const auto& k : core.keys) MarkExpr(k.get(), hops, slots);
}

void MarkPlan(const TZIDSqlSelectPlan& plan, int hops, std::vector<bool>& slots) {
  for (const TZIDSqlCorePlan& core : plan.cores) MarkCore(core, hops, slots);
  MarkExpr(plan.limit.get(), hops, slots);
  MarkExpr(plan.offset.get(), hops, slots);
}

// The expression an order term compares: an output of the core, or one of
// its sort keys.
const TZIDSqlExpr* OrderTerm(const TZIDSqlCorePlan& core, const TZIDSqlSelectPlan::Order& o) {
  if (o.column >= 0)
    return static_cast<size_t>(o.column) < core.outputs.size() ? core.outputs[static_cast<size_t>(o.column)].get()
                                                               : nullptr;
  return o.key >= 0 && static_cast<size_t>(o.key) < core.keys.size() ? core.keys[static_cast<size_t>(o.key)].get()
                                                                     : nullptr;
}

// Fills each table source's `used` from what the core's expressions read,
// `early` from what its own conditions read, and, for a core whose rows
// go to the sort of `sorted`, `order` from what the sort compares.
void MarkUsed(TZIDSqlCorePlan& core, const TZIDSqlSelectPlan* sorted) {
  const size_t width = static_cast<size_t>(core.width);
  std::vector<bool> slots(width, false), ordered(width, false);
  MarkCore(core, 0, slots);
  if (sorted)
    for (const auto& o : sorted->order) MarkExpr(OrderTerm(core, o), 0, ordered);
  for (TZIDSqlSourcePlan& s : core.sources) {
    std::vector<bool> own(width, false);
    MarkExpr(s.on.get(), 0, own);
    for (const auto& f : s.filters) MarkExpr(f.get(), 0, own);
    s.used.assign(s.columns.size(), false);
    s.early.assign(s.columns.size(), false);
    s.order.assign(sorted ? s.columns.size() : 0, false);
    for (size_t i = 0; i < s.columns.size(); ++i) {
      const size_t slot = static_cast<size_t>(s.offset) + i;
      s.used[i] = slot < slots.size() && slots[slot];
      s.early[i] = slot < own.size() && own[slot];
      if (sorted) s.order[i] = ordered[slot];
    }
  }
  core.usedMarked = true;
}

// Whether an expression is a value that is there (a column, a parameter, a
// literal): one whose evaluation can neither fail nor cost.
bool PlainValue(const TZIDSqlExpr* e) {
  return e && (e->kind == TZIDSqlExpr::kColumn || e->kind == TZIDSqlExpr::kParam || e->kind == TZIDSqlExpr::kLiteral);
}

// Whether a bound expression reads nothing of the core's row from slot
// `from` on (nor runs a subquery or an aggregate).
bool ReadsOnlyBefore(const TZIDSqlExpr& e, int from) {
  if (e.subquery || e.kind == TZIDSqlExpr::kAggregate) return false;
  if (e.kind == TZIDSqlExpr::kColumn && e.depth == 0 && e.slot >= from) return false;
  for (const auto& a : e.args)
    if (!ReadsOnlyBefore(*a, from)) return false;
  return true;
}

}  // namespace

namespace {

// Whether an expression reads a column of the core's row outside an
// aggregate's arguments (or runs a subquery, which might).
bool BareColumn(const TZIDSqlExpr* e) {
  if (!e || e->kind == TZIDSqlExpr::kAggregate) return false;
  if (e->subquery || (e->kind == TZIDSqlExpr::kColumn && e->depth == 0)) return true;
  for (const auto& a : e->args)
    if (BareColumn(a.get())) return true;
  return false;
}

}  // namespace

std::string IndexEndsFor(const TZIDSqlCorePlan& core) {
  if (!core.aggregate || !core.groupBy.empty() || core.sources.size() != 1 || !core.preFilters.empty() ||
      core.aggregates.empty() || !core.values.empty())
    return {};
  const TZIDSqlSourcePlan& s = core.sources[0];
  if (!s.table || s.on || !s.filters.empty() || s.seekField >= 0 || s.rangeLow || s.rangeHigh) return {};
  int field = -1;
  for (const TZIDSqlExpr* a : core.aggregates) {
    if ((a->op != "MIN" && a->op != "MAX") || a->distinct || a->star || a->args.size() != 1) return {};
    const TZIDSqlExpr& c = *a->args[0];
    if (c.kind != TZIDSqlExpr::kColumn || c.depth != 0 || c.slot < s.offset ||
        c.slot >= s.offset + static_cast<int>(s.columns.size()))
      return {};
    if (field >= 0 && field != c.slot - s.offset) return {};
    field = c.slot - s.offset;
  }
  if (static_cast<size_t>(field) >= s.table->storage.size() ||
      !IsNumericStorageType(s.table->storage[static_cast<size_t>(field)]))
    return {};
  for (const auto& o : core.outputs)
    if (BareColumn(o.get())) return {};
  for (const auto& k : core.keys)
    if (BareColumn(k.get())) return {};
  if (BareColumn(core.having.get())) return {};
  for (const auto& i : s.table->indexes)
    if (!i.fields.empty() && i.fields[0] == field && !i.descending[0]) return i.name;
  return {};
}

bool CountsWholeTable(const TZIDSqlCorePlan& core) {
  if (!core.aggregate || !core.groupBy.empty() || core.sources.size() != 1 || !core.preFilters.empty() ||
      core.aggregates.empty() || !core.values.empty())
    return false;
  const TZIDSqlSourcePlan& s = core.sources[0];
  if (!s.table || s.on || !s.filters.empty() || s.seekField >= 0 || s.rangeLow || s.rangeHigh) return false;
  for (const TZIDSqlExpr* a : core.aggregates)
    if (a->op != "COUNT" || !a->star || a->distinct) return false;
  for (const auto& o : core.outputs)
    if (BareColumn(o.get())) return false;
  for (const auto& k : core.keys)
    if (BareColumn(k.get())) return false;
  return !BareColumn(core.having.get());
}

int HashJoinField(const TZIDSqlSourcePlan& s, const TZIDSqlExpr** probe) {
  if (!s.table || s.join == TZIDSqlTableRef::kLeft || s.seekField >= 0 || s.rangeLow || s.rangeHigh) return -1;
  const int end = s.offset + static_cast<int>(s.columns.size());
  // A semi- or anti-join's conditions are its ON.
  std::vector<const TZIDSqlExpr*> conditions;
  for (const auto& f : s.filters) conditions.push_back(f.get());
  if (s.MatchesOnly() && s.on) SplitConjuncts(*s.on, conditions);
  for (const TZIDSqlExpr* f : conditions) {
    if (f->kind != TZIDSqlExpr::kBinary || f->op != "=") continue;
    for (int side = 0; side < 2; ++side) {
      const TZIDSqlExpr& col = *f->args[static_cast<size_t>(side)];
      const TZIDSqlExpr& other = *f->args[static_cast<size_t>(1 - side)];
      if (col.kind != TZIDSqlExpr::kColumn || col.depth != 0 || col.slot < s.offset || col.slot >= end) continue;
      const int field = col.slot - s.offset;
      if (static_cast<size_t>(field) >= s.table->storage.size() ||
          !IsNumericStorageType(s.table->storage[static_cast<size_t>(field)]) || !ReadsOnlyBefore(other, s.offset))
        continue;
      if (probe) *probe = &other;
      return field;
    }
  }
  return -1;
}

namespace {

class CoreRun {
 public:
  // The core's rows go to `out`, or to `sorter` when one is given (rows
  // past `cap` are not wanted: the reading stops there).
  // `sorted` is the query whose order the sorter keeps, `least` whether the
  // sorter keeps only the least rows (a LIMIT).
  CoreRun(TZIDSqlRuntime& rt, TZIDSqlCorePlan& core, const TZIDSqlRowContext* outer, std::vector<OutRow>& out,
          TZIDSqlRowSorter* sorter, size_t cap, const TZIDSqlSelectPlan* sorted = nullptr, bool least = false)
      : rt_(rt),
        core_(core),
        outer_(outer),
        out_(out),
        sorter_(sorter),
        cap_(cap),
        row_(static_cast<size_t>(core.width) + core.aggregates.size(), SqlNull()),
        ctx_(rt, &row_, outer),
        readers_(core.sources.size()) {
    if (!core_.usedMarked) MarkUsed(core_, sorter ? sorted : nullptr);
    for (const TZIDSqlExpr* a : core_.aggregates) kinds_.push_back(AggregateKindOf(a->op));
    // One table's rows straight to a sorter that keeps the least: a row is
    // first weighed by the fields the order compares, and the rest of it
    // read only when the sorter would keep it. Only where the outputs and
    // keys are values that are there: any other is computed for every row,
    // as it may fail.
    if (sorter_ && sorted && least && !core_.distinct && !core_.aggregate && core_.sources.size() == 1 &&
        core_.sources[0].table && !core_.sources[0].order.empty()) {
      ordered_ = sorted;
      for (const auto& o : core_.outputs) ordered_ = PlainValue(o.get()) ? ordered_ : nullptr;
      for (const auto& k : core_.keys) ordered_ = PlainValue(k.get()) ? ordered_ : nullptr;
    }
  }

  // The rows go to `sink` one by one as they come, instead of to `out`;
  // the reading stops once the sink returns false.
  void SendTo(const std::function<bool(TZIDSqlRow&)>* sink) { sink_ = sink; }

  // Whether groups past the budget came out in the order of their keys,
  // after the others, rather than in the order they were first met.
  bool GroupsSpilled() const { return spill_ != nullptr; }

  ~CoreRun() {
    for (size_t i = 0; i < readers_.size(); ++i)
      if (readers_[i]) rt_.GiveBack(core_.sources[i], std::move(readers_[i]));
  }

  void Run() {
    if (!core_.values.empty()) {
      for (const auto& values : core_.values) {
        OutRow r;
        for (const auto& v : values) r.values.push_back(EvaluateSqlExpr(*v, ctx_));
        Deliver(std::move(r));
      }
      FlushDistinct();
      return;
    }
    const std::string ends = IndexEndsFor(core_);
    if (!ends.empty()) {
      // MIN and MAX read at the index's ends, not over the table.
      TZIDSqlSourcePlan& s = core_.sources[0];
      if (!readers_[0]) readers_[0] = rt_.TakeReader(s);
      std::vector<Accumulator> accs(core_.aggregates.size());
      for (size_t k = 0; k < core_.aggregates.size(); ++k) {
        const TZIDSqlExpr& a = *core_.aggregates[k];
        accs[k].best = readers_[0]->IndexEnd(ends, a.args[0]->slot - s.offset, a.op == "MAX");
      }
      FinishGroup(accs);
      FlushDistinct();
      return;
    }
    if (CountsWholeTable(core_)) {
      // COUNT(*) from the table's record count, where it is exact.
      if (!readers_[0]) readers_[0] = rt_.TakeReader(core_.sources[0]);
      int64_t count = 0;
      if (readers_[0]->ExactRecordCount(count)) {
        std::vector<Accumulator> accs(core_.aggregates.size());
        for (Accumulator& a : accs) a.count = count;
        FinishGroup(accs);
        FlushDistinct();
        return;
      }
    }
    bool pass = true;
    for (const auto& f : core_.preFilters)
      if (EvaluateSqlCondition(*f, ctx_) != 1) pass = false;
    if (pass) Join(0);
    JoinPartitions();
    if (core_.aggregate) Aggregates();
    FlushDistinct();
  }

 private:
  // The groups out, each with its aggregates.
  void Aggregates() {
    if (groups_.empty() && core_.groupBy.empty()) {
      groups_.push_back({TZIDSqlRow(row_.size(), SqlNull()), std::vector<Accumulator>(core_.aggregates.size())});
    }
    for (Group& g : groups_) {
      row_ = std::move(g.row);
      FinishGroup(g.accs);
    }
    if (spill_) {
      // The groups that did not fit, in the order of their keys: the rows of
      // one key in a stretch, aggregated as they come.
      OutRow r, first;
      bool has = spill_->Next(r);
      while (has) {
        first = std::move(r);
        std::vector<Accumulator> accs(core_.aggregates.size());
        row_ = first.values;
        AccumulateRow(accs);
        while ((has = spill_->Next(r)) && !RowLess()(first.keys, r.keys) && !RowLess()(r.keys, first.keys)) {
          row_ = std::move(r.values);
          AccumulateRow(accs);
        }
        row_ = std::move(first.values);
        FinishGroup(accs);
      }
    }
  }

  struct Group {
    TZIDSqlRow row;
    std::vector<Accumulator> accs;
  };

  void AccumulateRow(std::vector<Accumulator>& accs) {
    for (size_t k = 0; k < core_.aggregates.size(); ++k) Accumulate(*core_.aggregates[k], kinds_[k], accs[k], ctx_);
  }

  // A group's row with its aggregates, out when HAVING takes it.
  void FinishGroup(const std::vector<Accumulator>& accs) {
    for (size_t k = 0; k < core_.aggregates.size(); ++k)
      row_[static_cast<size_t>(core_.width) + k] = Finish(*core_.aggregates[k], accs[k]);
    if (core_.having && EvaluateSqlCondition(*core_.having, ctx_) != 1) return;
    Output();
  }

  void Output() {
    if (sink_ && !sorter_ && !core_.distinct) {
      // Into a row kept for the run: the caller's row takes no allocation
      // per row (a value's block is kept for the next), each value copied
      // once from where it lives. The keys are computed as for any row
      // (one may fail), though only a sorter looks at them.
      Send(core_.outputs, sent_);
      Probe(core_.keys, probe_.keys);
      if (done_) return;
      if (!(*sink_)(sent_)) done_ = true;
      if (++delivered_ >= cap_) done_ = true;
      return;
    }
    if (sorter_ && !core_.distinct) {
      // Into a row kept for the run, values borrowed where they live: a
      // row the sorter's limit turns away costs no copy; one it takes is
      // copied, and the copy owns its values.
      Probe(core_.outputs, probe_.values);
      Probe(core_.keys, probe_.keys);
      if (sorter_->Admits(probe_)) Pass(probe_);
      return;
    }
    OutRow r;
    r.values.reserve(core_.outputs.size());
    for (const auto& o : core_.outputs) r.values.push_back(EvaluateSqlExpr(*o, ctx_));
    for (const auto& k : core_.keys) r.keys.push_back(EvaluateSqlExpr(*k, ctx_));
    Deliver(std::move(r));
  }

  // The expressions' values into `into`: a column, parameter or literal
  // borrowed, anything else computed.
  void Probe(const std::vector<TZIDSqlExprPtr>& exprs, TZIDSqlRow& into) {
    into.resize(exprs.size());
    for (size_t i = 0; i < exprs.size(); ++i) ProbeOne(*exprs[i], into[i]);
  }

  // The expressions' values into `into`, each owning its value (the
  // caller may keep them or move them out).
  void Send(const std::vector<TZIDSqlExprPtr>& exprs, TZIDSqlRow& into) {
    if (into.size() != exprs.size()) into.resize(exprs.size());
    for (size_t i = 0; i < exprs.size(); ++i) {
      std::optional<TZIDVariant> scratch;
      const TZIDVariant& v = EvaluateSqlOperand(*exprs[i], ctx_, scratch);
      if (scratch) into[i] = std::move(*scratch);
      else into[i].Assign(v);
    }
  }

  void ProbeOne(const TZIDSqlExpr& e, TZIDVariant& into) {
    std::optional<TZIDVariant> scratch;
    const TZIDVariant& v = EvaluateSqlOperand(e, ctx_, scratch);
    if (scratch) into = std::move(*scratch);
    else into.Assign(v, true);
  }

  // Whether the sorter would keep the row by the values its order compares
  // (the row's other values are not read yet, and not looked at).
  bool OrderAdmits() {
    if (probe_.values.size() != core_.outputs.size()) probe_.values.resize(core_.outputs.size());
    if (probe_.keys.size() != core_.keys.size()) probe_.keys.resize(core_.keys.size());
    for (const auto& o : ordered_->order) {
      if (o.column >= 0)
        ProbeOne(*core_.outputs[static_cast<size_t>(o.column)], probe_.values[static_cast<size_t>(o.column)]);
      else ProbeOne(*core_.keys[static_cast<size_t>(o.key)], probe_.keys[static_cast<size_t>(o.key)]);
    }
    return sorter_->Admits(probe_);
  }

  // The values by which DISTINCT tells a row from another: each as its
  // output's COLLATE tells values apart.
  TZIDSqlRow DistinctKey(const TZIDSqlRow& values) const {
    TZIDSqlRow key = values;
    for (size_t i = 0; i < key.size() && i < core_.outputs.size(); ++i)
      key[i] = SqlGroupingValue(*core_.outputs[i], std::move(key[i]));
    return key;
  }

  // A row out of the core: DISTINCT drops one seen before.
  void Deliver(OutRow r) {
    if (core_.distinct) {
      TZIDSqlRow key = DistinctKey(r.values);
      if (seen_.count(key)) return;
      if (distinctSpill_) {
        // Past the budget a row not seen before waits in the sorter, to be
        // told apart from its equals at the end.
        distinctSpill_->Add(std::move(r));
        return;
      }
      seenBytes_ += SqlRowBytes(key) + 64;
      seen_.insert(std::move(key));
      const TZIDSqlSpillOptions options = SpillOptions(rt_);
      if (!options.memoryOnly && seenBytes_ > static_cast<uint64_t>(options.memoryBudget))
        distinctSpill_ = std::make_unique<TZIDSqlRowSorter>(options, [this](const OutRow& a, const OutRow& b) {
          return RowLess()(DistinctKey(a.values), DistinctKey(b.values));
        });
    }
    Pass(std::move(r));
  }

  void Pass(OutRow r) {
    if (done_) return;  // the cap or the sink took all it wants
    if (sorter_) sorter_->Add(std::move(r));
    else if (!sink_) out_.push_back(std::move(r));
    else if (!(*sink_)(r.values)) done_ = true;
    if (++delivered_ >= cap_) done_ = true;
  }

  // The rows DISTINCT held back past the budget, in the order of their
  // values, each once.
  void FlushDistinct() {
    if (!distinctSpill_) return;
    OutRow r;
    TZIDSqlRow last;
    bool any = false;
    while (!done_ && distinctSpill_->Next(r)) {
      TZIDSqlRow key = DistinctKey(r.values);
      if (any && !RowLess()(last, key) && !RowLess()(key, last)) continue;
      last = std::move(key);
      any = true;
      Pass(std::move(r));
    }
    distinctSpill_.reset();
  }

  void Emit() {
    if (!core_.aggregate) {
      Output();
      return;
    }
    // The key in a buffer kept for the run: a row of a known group takes
    // no allocation for it.
    TZIDSqlRow& key = groupKey_;
    key.resize(core_.groupBy.size());
    for (size_t i = 0; i < core_.groupBy.size(); ++i)
      key[i] = SqlGroupingValue(*core_.groupBy[i], EvaluateSqlExpr(*core_.groupBy[i], ctx_));
    auto it = groupIndex_.find(key);
    size_t gi;
    if (it != groupIndex_.end()) {
      gi = it->second;
    } else if (spill_) {
      // Past the budget a new group's rows go to the sorter, to be
      // aggregated in the order of their keys at the end.
      spill_->Add({row_, key});
      return;
    } else {
      groupBytes_ += SqlRowBytes(row_) + SqlRowBytes(key) + core_.aggregates.size() * sizeof(Accumulator) + 64;
      gi = groups_.size();
      groupIndex_.emplace(key, gi);
      groups_.push_back({row_, std::vector<Accumulator>(core_.aggregates.size())});
      const TZIDSqlSpillOptions options = SpillOptions(rt_);
      if (!options.memoryOnly && groupBytes_ > static_cast<uint64_t>(options.memoryBudget))
        spill_ = std::make_unique<TZIDSqlRowSorter>(
            options, [](const OutRow& a, const OutRow& b) { return RowLess()(a.keys, b.keys); });
    }
    AccumulateRow(groups_[gi].accs);
  }

  // A source's conditions where its seek decides a part of them: the
  // equality of the sought field with the seek's key expression, among the
  // conjuncts of its ON (the others kept in their order) or among its
  // filters (its place there).
  struct OnParts {
    bool made = false;
    const TZIDSqlExpr* implied = nullptr;
    std::vector<const TZIDSqlExpr*> rest;
    size_t impliedFilter = SIZE_MAX;
  };

  // Whether two bound expressions compute the same value from the same
  // rows: the same columns, parameters and integer literals under the same
  // arithmetic.
  static bool SameValue(const TZIDSqlExpr& a, const TZIDSqlExpr& b) {
    if (a.kind != b.kind || a.args.size() != b.args.size()) return false;
    switch (a.kind) {
      case TZIDSqlExpr::kColumn:
        return a.slot >= 0 && a.depth == b.depth && a.slot == b.slot;
      case TZIDSqlExpr::kParam:
        return a.slot >= 0 && a.slot == b.slot;
      case TZIDSqlExpr::kLiteral:
        return SqlIsInteger(a.value) && SqlIsInteger(b.value) && SqlIntegerOf(a.value) == SqlIntegerOf(b.value);
      case TZIDSqlExpr::kBinary:
        if (a.op != b.op || (a.op != "+" && a.op != "-" && a.op != "*")) return false;
        return SameValue(*a.args[0], *b.args[0]) && SameValue(*a.args[1], *b.args[1]);
      default:
        return false;
    }
  }

  const OnParts& OnPartsOf(size_t level) {
    OnParts& parts = level < on_.size() ? on_[level] : onNone_;
    if (parts.made) return parts;
    parts.made = true;
    const TZIDSqlSourcePlan& s = core_.sources[level];
    if (!s.table || s.seekField < 0 || !s.seekKey || !s.leadFields.empty()) return parts;
    const int column = s.offset + s.seekField;
    auto decided = [&](const TZIDSqlExpr& c) {
      if (c.kind != TZIDSqlExpr::kBinary || c.op != "=" || c.args.size() != 2) return false;
      for (size_t side = 0; side < 2; ++side) {
        const TZIDSqlExpr& f = *c.args[side];
        if (f.kind == TZIDSqlExpr::kColumn && f.depth == 0 && f.slot == column &&
            SameValue(*c.args[1 - side], *s.seekKey))
          return true;
      }
      return false;
    };
    for (size_t i = 0; i < s.filters.size() && parts.impliedFilter == SIZE_MAX; ++i)
      if (decided(*s.filters[i])) parts.impliedFilter = i;
    if (!s.on) return parts;
    std::vector<const TZIDSqlExpr*> conjuncts;
    std::vector<const TZIDSqlExpr*> pending{s.on.get()};
    while (!pending.empty()) {
      const TZIDSqlExpr* e = pending.back();
      pending.pop_back();
      if (e->kind == TZIDSqlExpr::kBinary && e->op == "AND" && e->args.size() == 2) {
        pending.push_back(e->args[1].get());
        pending.push_back(e->args[0].get());
      } else {
        conjuncts.push_back(e);
      }
    }
    for (const TZIDSqlExpr* c : conjuncts) {
      if (!parts.implied && decided(*c)) {
        parts.implied = c;
        continue;
      }
      parts.rest.push_back(c);
    }
    return parts;
  }

  // Whether the current row meets the source's ON: the part its seek
  // decided for every record it delivers is not weighed again.
  bool OnHolds(size_t level, const TZIDSqlSourcePlan& s, const TZIDSqlTableReader* reader) {
    if (reader && reader->SeeksInteger()) {
      const OnParts& parts = OnPartsOf(level);
      if (parts.implied) {
        // An AND is true when each part is: they are weighed in its order.
        for (const TZIDSqlExpr* c : parts.rest)
          if (EvaluateSqlCondition(*c, ctx_) != 1) return false;
        return true;
      }
    }
    return EvaluateSqlCondition(*s.on, ctx_) == 1;
  }

  bool Filters(const TZIDSqlSourcePlan& s) {
    for (const auto& f : s.filters)
      if (EvaluateSqlCondition(*f, ctx_) != 1) return false;
    return true;
  }

  // The same for a record the source's reader delivered: the filter its
  // seek decided is not weighed again.
  bool Filters(size_t level, const TZIDSqlSourcePlan& s, const TZIDSqlTableReader* reader) {
    const size_t skip = reader && reader->SeeksInteger() ? OnPartsOf(level).impliedFilter : SIZE_MAX;
    for (size_t i = 0; i < s.filters.size(); ++i)
      if (i != skip && EvaluateSqlCondition(*s.filters[i], ctx_) != 1) return false;
    return true;
  }

  // The rows of source `level` for the row so far, each joined on.
  void Join(size_t level) {
    if (done_) return;
    if (level == core_.sources.size()) {
      Emit();
      return;
    }
    TZIDSqlSourcePlan& s = core_.sources[level];
    const size_t offset = static_cast<size_t>(s.offset);
    const size_t width = s.columns.size();
    bool matched = false;
    TZIDSqlTableReader* reader = nullptr;
    // A semi- or anti-join reads its rows until the first match.
    const bool matchesOnly = s.MatchesOnly();
    auto joinRow = [&] {
      if (s.on && !OnHolds(level, s, reader)) return;
      matched = true;
      if (matchesOnly) return;
      if (!Filters(level, s, reader)) return;
      if (reader) {
        if (ordered_) {
          reader->CompleteOrder();
          if (!OrderAdmits()) return;
        }
        reader->Complete();
      }
      Join(level + 1);
    };
    Kept& kept = level < kept_.size() ? kept_[level] : keptNone_;
    if (s.table && level > 0 && s.seekField < 0 && !s.rangeLow && !s.rangeHigh && !kept.tried) Keep(level);
    if (kept.grace) {
      // The row so far waits in its key's partition (JoinPartitions).
      Grace& grace = *kept.grace;
      const TZIDVariant key = EvaluateSqlExpr(*kept.probe, ctx_);
      if (key.IsNull()) return;  // equal to nothing
      const TZIDSqlRow before(row_.begin(), row_.begin() + static_cast<std::ptrdiff_t>(offset));
      grace.outer[SqlIsInteger(key) || SqlIsReal(key) ? Grace::Partition(SqlRealOf(key)) : Grace::kLoose].PutRow(
          before);
      return;
    }
    if (kept.kept) {
      // The rows read once: those of the probe's key when hashed (a probe
      // that is no number may equal any of them), else all.
      auto load = [&](size_t i) {
        const TZIDSqlRow& r = kept.rows[i];
        for (size_t c = 0; c < width; ++c) row_[offset + c] = r[c];
        joinRow();
      };
      TZIDVariant key;
      if (kept.probe) key = EvaluateSqlExpr(*kept.probe, ctx_);
      if (kept.probe && key.IsNull()) {
        // equal to nothing
      } else if (kept.probe && (SqlIsInteger(key) || SqlIsReal(key))) {
        auto range = kept.byKey.equal_range(SqlRealOf(key));
        for (auto it = range.first; it != range.second && !done_ && !(matchesOnly && matched); ++it) load(it->second);
      } else {
        for (size_t i = 0; i < kept.rows.size() && !done_ && !(matchesOnly && matched); ++i) load(i);
      }
    } else if (s.table) {
      if (!readers_[level]) readers_[level] = rt_.TakeReader(s);
      reader = readers_[level].get();
      reader->Start(s, ctx_, rt_);
      if (ordered_ && !s.on && s.filters.empty() && !matchesOnly) {
        // Records weighed by their order's values alone, one after another
        // with nothing else read between them: those the sorter turns away
        // are read under one hold of the table's access guard, given back
        // for a record it takes.
        struct Hold {
          TZIDSqlTableReader& reader;
          ~Hold() { reader.ReleaseAccess(); }
        } hold{*reader};
        for (reader->HoldAccess(); !done_ && reader->Next(&row_[offset], width); reader->HoldAccess()) {
          matched = true;
          reader->CompleteOrder();
          if (!OrderAdmits()) continue;
          reader->ReleaseAccess();
          reader->Complete();
          Join(level + 1);
        }
      } else {
        while (!done_ && !(matchesOnly && matched) && reader->Next(&row_[offset], width)) joinRow();
      }
    } else {
      const std::vector<TZIDSqlRow> rows = rt_.RunSelect(*s.derived, outer_);
      for (const TZIDSqlRow& r : rows) {
        if (done_) break;
        for (size_t i = 0; i < width; ++i) row_[offset + i] = i < r.size() ? r[i] : SqlNull();
        joinRow();
      }
    }
    if (matched && !done_ && s.join == TZIDSqlTableRef::kSemi) {
      if (Filters(s)) Join(level + 1);
      return;
    }
    if (!matched && !done_ && (s.join == TZIDSqlTableRef::kLeft || s.join == TZIDSqlTableRef::kAnti)) {
      for (size_t i = 0; i < width; ++i) row_[offset + i] = SqlNull();
      if (Filters(s)) Join(level + 1);
    }
  }

  // An inner table past the budget, hashed by a key (a grace hash join):
  // its rows, and the rows before it as they come, split by their keys'
  // hash into partitions of a temporary file; each partition of the inner
  // side is then read into memory (in pieces within the budget when it is
  // larger) and joined with the same partition of the other side. Rows
  // whose key is no number go to a partition of their own: such a probe
  // may equal any row, such an inner row only such a probe.
  struct Grace {
    static constexpr size_t kPartitions = 64;
    static constexpr size_t kLoose = kPartitions;
    static size_t Partition(double key) {
      return static_cast<size_t>((std::hash<double>()(key) * 0x9E3779B97F4A7C15ull) >> 58);
    }
    explicit Grace(size_t chunk) {
      for (size_t i = 0; i <= kPartitions; ++i) {
        inner.emplace_back(file, chunk);
        outer.emplace_back(file, chunk);
      }
    }
    TZIDSqlSpillFile file;
    std::vector<TZIDSqlSpillStream> inner, outer;  // by partition, kLoose last
  };

  // An inner table read by a scan: its rows, read once for the core's run
  // while they fit the budget, hashed by the number field an equality ties
  // to the sources before. Past the budget, such a hashed table is
  // partitioned (Grace); one without such a key is read again for each row
  // before it.
  struct Kept {
    bool tried = false, kept = false;
    std::vector<TZIDSqlRow> rows;
    const TZIDSqlExpr* probe = nullptr;
    std::unordered_multimap<double, size_t> byKey;
    std::unique_ptr<Grace> grace;
  };

  void Keep(size_t level) {
    TZIDSqlSourcePlan& s = core_.sources[level];
    Kept& kept = kept_[level];
    kept.tried = true;
    const size_t offset = static_cast<size_t>(s.offset);
    const size_t width = s.columns.size();
    const int field = HashJoinField(s, &kept.probe);
    const TZIDSqlSpillOptions options = SpillOptions(rt_);
    const uint64_t budget = static_cast<uint64_t>(options.memoryBudget);
    uint64_t bytes = 0;
    if (!readers_[level]) readers_[level] = rt_.TakeReader(s);
    TZIDSqlTableReader& reader = *readers_[level];
    reader.Scan();
    // An inner row to its partition: by its key's hash, kLoose when the key
    // is no number; a NULL key equals nothing.
    auto partition = [&](TZIDSqlRow&& r) {
      const TZIDVariant& v = r[static_cast<size_t>(field)];
      if (v.IsNull()) return;
      kept.grace->inner[SqlIsInteger(v) || SqlIsReal(v) ? Grace::Partition(SqlRealOf(v)) : Grace::kLoose].PutRow(r);
    };
    while (reader.Next(&row_[offset], width)) {
      reader.Complete();
      TZIDSqlRow r(row_.begin() + static_cast<std::ptrdiff_t>(offset),
                   row_.begin() + static_cast<std::ptrdiff_t>(offset + width));
      if (kept.grace) {
        partition(std::move(r));
        continue;
      }
      bytes += SqlRowBytes(r);
      if (bytes > budget) {
        kept.byKey.clear();
        // Partitions meet their rows once each, not at a first match: a
        // semi- or anti-join past the budget reads its table for each row.
        if (field < 0 || options.memoryOnly || s.MatchesOnly()) {
          kept.rows.clear();
          return;
        }
        kept.grace = std::make_unique<Grace>(SqlSpillChunk(options.memoryBudget));
        for (TZIDSqlRow& k : kept.rows) partition(std::move(k));
        kept.rows = std::vector<TZIDSqlRow>();
        partition(std::move(r));
        continue;
      }
      if (field >= 0) {
        const TZIDVariant& v = r[static_cast<size_t>(field)];
        if (v.IsNull()) continue;  // equal to no key
        if (SqlIsInteger(v) || SqlIsReal(v)) kept.byKey.emplace(SqlRealOf(v), kept.rows.size());
      }
      kept.rows.push_back(std::move(r));
    }
    if (kept.grace) {
      for (TZIDSqlSpillStream& p : kept.grace->inner) p.Finish();
      return;
    }
    if (field < 0) kept.probe = nullptr;
    kept.kept = true;
  }

  // The partitioned levels joined, the shallowest first: joining one may
  // fill the partitions of a deeper one.
  void JoinPartitions() {
    for (size_t level = 1; level < kept_.size() && !done_; ++level)
      if (kept_[level].grace) JoinPartitions(level);
  }

  void JoinPartitions(size_t level) {
    TZIDSqlSourcePlan& s = core_.sources[level];
    Kept& kept = kept_[level];
    const std::unique_ptr<Grace> grace = std::move(kept.grace);  // rows that reach the level now are joined
    kept.kept = true;
    kept.rows.clear();
    kept.byKey.clear();
    const size_t offset = static_cast<size_t>(s.offset);
    const size_t width = s.columns.size();
    const auto field = static_cast<size_t>(HashJoinField(s, nullptr));
    const uint64_t budget = static_cast<uint64_t>(SpillOptions(rt_).memoryBudget) / 2;
    for (TZIDSqlSpillStream& p : grace->outer) p.Finish();
    std::vector<TZIDSqlRow> rows;
    std::unordered_multimap<double, size_t> byKey;
    TZIDSqlRow before;
    // The rows before the level of a partition, each joined with the inner
    // rows in memory that its key may equal.
    auto joinWith = [&](TZIDSqlSpillStream& outer, bool hashed) {
      outer.Rewind();
      while (!done_ && outer.GetRow(before)) {
        std::copy(before.begin(), before.end(), row_.begin());
        auto joinRow = [&](const TZIDSqlRow& r) {
          std::copy(r.begin(), r.end(), row_.begin() + static_cast<std::ptrdiff_t>(offset));
          if (s.on && SqlTruth(EvaluateSqlExpr(*s.on, ctx_)) != 1) return;
          if (Filters(s)) Join(level + 1);
        };
        if (hashed) {
          auto range = byKey.equal_range(SqlRealOf(EvaluateSqlExpr(*kept.probe, ctx_)));
          for (auto it = range.first; it != range.second && !done_; ++it) joinRow(rows[it->second]);
        } else {
          for (size_t i = 0; i < rows.size() && !done_; ++i) joinRow(rows[i]);
        }
      }
    };
    for (size_t p = 0; p <= Grace::kPartitions && !done_; ++p) {
      TZIDSqlSpillStream& inner = grace->inner[p];
      inner.Rewind();
      bool more = true;
      while (more && !done_) {
        // As many of the partition's rows as half the budget holds.
        rows.clear();
        byKey.clear();
        uint64_t bytes = 0;
        TZIDSqlRow r(width);
        while (bytes <= budget && (more = inner.GetRow(r))) {
          if (r.size() != width) throw EZIDException(kNativeTemporaryPageWrite, "Temporary sort file damaged");
          bytes += SqlRowBytes(r);
          if (p != Grace::kLoose) byKey.emplace(SqlRealOf(r[field]), rows.size());
          rows.push_back(std::move(r));
          r = TZIDSqlRow(width);
        }
        if (rows.empty()) break;
        if (p != Grace::kLoose) joinWith(grace->outer[p], true);
        joinWith(grace->outer[Grace::kLoose], false);
      }
    }
    for (size_t i = 0; i < width; ++i) row_[offset + i] = SqlNull();
  }

  TZIDSqlRuntime& rt_;
  TZIDSqlCorePlan& core_;
  const TZIDSqlRowContext* outer_;
  std::vector<OutRow>& out_;
  TZIDSqlRowSorter* sorter_;
  const std::function<bool(TZIDSqlRow&)>* sink_ = nullptr;
  const size_t cap_;
  size_t delivered_ = 0;
  bool done_ = false;
  std::set<TZIDSqlRow, RowLess> seen_;  // DISTINCT's rows so far
  uint64_t seenBytes_ = 0;
  std::unique_ptr<TZIDSqlRowSorter> distinctSpill_;  // DISTINCT's rows past the budget
  TZIDSqlRow row_;
  OutRow probe_;     // a row on its way to the sorter, its values borrowed
  TZIDSqlRow sent_;  // a row on its way to the sink
  // The query whose order the sorter keeps, when a row is weighed by its
  // order's values before the rest of it is read (see the constructor).
  const TZIDSqlSelectPlan* ordered_ = nullptr;
  std::vector<AggregateKind> kinds_;  // of core_.aggregates
  TZIDSqlRowContext ctx_;
  std::vector<std::unique_ptr<TZIDSqlTableReader>> readers_;
  // By level, made on first use; a core of one table makes no list of
  // them (its one level's are onNone_).
  std::vector<OnParts> on_ = std::vector<OnParts>(core_.sources.size() > 1 ? core_.sources.size() : 0);
  OnParts onNone_;
  // Only the tables after the first keep rows: a core of one table makes
  // no list of them (its one level reads keptNone_).
  std::vector<Kept> kept_ = std::vector<Kept>(core_.sources.size() > 1 ? core_.sources.size() : 0);
  Kept keptNone_;
  std::vector<Group> groups_;
  std::map<TZIDSqlRow, size_t, RowLess> groupIndex_;
  uint64_t groupBytes_ = 0;
  TZIDSqlRow groupKey_;
  std::unique_ptr<TZIDSqlRowSorter> spill_;  // the rows of groups past the budget
};

// The first of each set of equal rows; with the core's outputs, each
// value as its output's COLLATE tells values apart.
void Deduplicate(std::vector<OutRow>& rows, const std::vector<TZIDSqlExprPtr>* outputs = nullptr) {
  std::set<TZIDSqlRow, RowLess> seen;
  std::vector<OutRow> kept;
  for (OutRow& r : rows) {
    TZIDSqlRow key = r.values;
    for (size_t i = 0; outputs && i < key.size() && i < outputs->size(); ++i)
      key[i] = SqlGroupingValue(*(*outputs)[i], std::move(key[i]));
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(r));
  }
  rows = std::move(kept);
}

int64_t LimitValue(const TZIDSqlExpr& e, TZIDSqlRowContext& ctx, const char* what) {
  const TZIDVariant v = EvaluateSqlExpr(e, ctx);
  if (v.IsNull()) throw EZIDException(kSqlTypeError, "%s must be a number", what);
  const TZIDVariant i = SqlCast(v, "INTEGER");
  return SqlIntegerOf(i);
}

// A query's OFFSET (0 when none) and LIMIT (-1 when none).
void OffsetAndLimit(TZIDSqlRuntime& rt, const TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer, int64_t& offset,
                    int64_t& limit) {
  offset = 0;
  limit = -1;
  if (plan.limit || plan.offset) {
    TZIDSqlRowContext ctx(rt, nullptr, outer);
    if (plan.offset) offset = std::max<int64_t>(0, LimitValue(*plan.offset, ctx, "OFFSET"));
    if (plan.limit) limit = LimitValue(*plan.limit, ctx, "LIMIT");
  }
}

std::function<bool(const OutRow&, const OutRow&)> OrderLess(const TZIDSqlSelectPlan& plan) {
  return [&plan](const OutRow& a, const OutRow& b) {
    for (const auto& o : plan.order) {
      const TZIDVariant& x =
          o.column >= 0 ? a.values[static_cast<size_t>(o.column)] : a.keys[static_cast<size_t>(o.key)];
      const TZIDVariant& y =
          o.column >= 0 ? b.values[static_cast<size_t>(o.column)] : b.keys[static_cast<size_t>(o.key)];
      const int c = SqlOrderCompare(x, y, o.collated, o.collation);
      if (c) return o.descending ? c > 0 : c < 0;
    }
    return false;
  };
}

// One core's rows through the sorter, within the budget (keeping only the
// least OFFSET + LIMIT when there is a limit), handed out as the sorter's
// merge gives them: the sorted set is never whole in memory once spilled.
void SortedRows(TZIDSqlRuntime& rt, TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer, int64_t offset,
                int64_t limit, const std::function<bool(TZIDSqlRow&)>& each) {
  TZIDSqlRowSorter sorter(SpillOptions(rt), OrderLess(plan),
                          limit >= 0 ? static_cast<size_t>(offset) + static_cast<size_t>(limit) : SIZE_MAX);
  {
    std::vector<OutRow> none;
    CoreRun(rt, plan.cores[0], outer, none, &sorter, SIZE_MAX, &plan, limit >= 0).Run();
  }
  OutRow r;
  int64_t given = 0;
  for (int64_t skipped = 0; sorter.Next(r);) {
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    if (limit >= 0 && given >= limit) break;
    ++given;
    if (!each(r.values)) break;
  }
}

}  // namespace

std::vector<TZIDSqlRow> TZIDSqlRuntime::RunQuery(TZIDSqlSelectPlan& plan) { return Compute(plan, nullptr, SIZE_MAX); }

std::vector<TZIDSqlRow> TZIDSqlRuntime::RunSelect(TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer,
                                                  size_t maxRows) {
  if (plan.correlated) return Compute(plan, outer, maxRows);
  return SubqueryRows(plan, outer);
}

const std::vector<TZIDSqlRow>& TZIDSqlRuntime::SubqueryRows(TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer) {
  if (plan.correlated) throw EZIDException(kSqlBindError, "A correlated subquery has no rows of its own");
  if (plan.cachedRun != runId_) {
    // Run once and kept whole for the run. Marked only once made: a run
    // that failed leaves nothing taken for its rows.
    plan.cache = Compute(plan, outer, SIZE_MAX);
    plan.cachedRun = runId_;
  }
  return plan.cache;
}

std::vector<TZIDSqlRow> TZIDSqlRuntime::Compute(TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer,
                                                size_t maxRows) {
  int64_t offset = 0, limit = -1;
  OffsetAndLimit(*this, plan, outer, offset, limit);
  // One core whose rows go out as they come (in the order asked when an
  // index gives it): its reading stops once the rows the limit (or the
  // caller) takes are there.
  const bool sort = !plan.order.empty() && !plan.orderedByIndex;
  size_t cap = SIZE_MAX;
  if (plan.cores.size() == 1 && !sort && !plan.cores[0].aggregate) {
    const size_t off = static_cast<size_t>(offset);
    if (limit >= 0) cap = off + static_cast<size_t>(limit);
    if (maxRows != SIZE_MAX) cap = std::min(cap, off + maxRows);
    if (cap == 0) cap = 1;  // the pre-filters and the core still run once
  }
  const auto orderLess = OrderLess(plan);
  if (plan.cores.size() == 1 && sort) {
    std::vector<TZIDSqlRow> rows;
    SortedRows(*this, plan, outer, offset, limit, [&rows](TZIDSqlRow& row) {
      rows.push_back(std::move(row));
      return true;
    });
    return rows;
  }
  std::vector<OutRow> result;
  bool sortAfterAll = sort;
  for (size_t ci = 0; ci < plan.cores.size(); ++ci) {
    std::vector<OutRow> rows;
    CoreRun run(*this, plan.cores[ci], outer, rows, nullptr, cap);
    run.Run();
    // Groups met in the index's order come out in it, unless some spilled.
    if (plan.orderedByIndex && run.GroupsSpilled()) sortAfterAll = true;
    if (ci == 0) {
      result = std::move(rows);
      continue;
    }
    switch (plan.compounds[ci - 1]) {
      case TZIDSqlSelect::kUnionAll:
        for (OutRow& r : rows) result.push_back(std::move(r));
        break;
      case TZIDSqlSelect::kUnion:
        for (OutRow& r : rows) result.push_back(std::move(r));
        Deduplicate(result);
        std::stable_sort(result.begin(), result.end(),
                         [](const OutRow& a, const OutRow& b) { return RowLess()(a.values, b.values); });
        break;
      case TZIDSqlSelect::kIntersect:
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
  if (sortAfterAll) std::stable_sort(result.begin(), result.end(), orderLess);
  size_t end = result.size();
  const size_t begin = std::min<size_t>(end, static_cast<size_t>(offset));
  if (limit >= 0) end = std::min<size_t>(end, begin + static_cast<size_t>(limit));
  std::vector<TZIDSqlRow> rows;
  rows.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) rows.push_back(std::move(result[i].values));
  return rows;
}

void TZIDSqlRuntime::RunSelectEach(TZIDSqlSelectPlan& plan, const std::function<void(TZIDSqlRow&)>& each) {
  RunSelectRows(plan, [&each](TZIDSqlRow& row) {
    each(row);
    return true;
  });
}

void TZIDSqlRuntime::RunSelectRows(TZIDSqlSelectPlan& plan, const std::function<bool(TZIDSqlRow&)>& each) {
  const bool sort = !plan.order.empty() && !plan.orderedByIndex;
  // Groups met in an index's order may still need sorting when some
  // spilled, and a compound's rows meet each other first: those run whole.
  const bool streams = plan.cores.size() == 1 && (sort || plan.order.empty() || !plan.cores[0].aggregate);
  if (!streams) {
    std::vector<TZIDSqlRow> rows = RunQuery(plan);
    for (TZIDSqlRow& row : rows)
      if (!each(row)) return;
    return;
  }
  int64_t offset = 0, limit = -1;
  OffsetAndLimit(*this, plan, nullptr, offset, limit);
  if (sort) {
    SortedRows(*this, plan, nullptr, offset, limit, each);
    return;
  }
  // Rows out as the core makes them: OFFSET skipped, reading stopped at
  // LIMIT or when the caller wants no more.
  size_t cap = SIZE_MAX;
  if (limit >= 0 && !plan.cores[0].aggregate)
    cap = std::max<size_t>(1, static_cast<size_t>(offset) + static_cast<size_t>(limit));
  int64_t skipped = 0, given = 0;
  const std::function<bool(TZIDSqlRow&)> sink = [&](TZIDSqlRow& row) {
    if (skipped < offset) {
      ++skipped;
      return true;
    }
    if (limit >= 0 && given >= limit) return false;
    ++given;
    return each(row);
  };
  std::vector<OutRow> none;
  CoreRun run(*this, plan.cores[0], nullptr, none, nullptr, cap);
  run.SendTo(&sink);
  run.Run();
}

}  // namespace zid
