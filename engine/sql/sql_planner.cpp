// The join order of a query core. Each source's rows are estimated from its
// table's record count and the conditions that fall on it (an equality or
// IN list of constants on an indexed field by the records the index counts
// for its keys, others by fixed shares); reading a source
// after a set of others costs what its path costs for each row before it (a
// seek or range along an index by what those give, a probe of its rows
// hashed by an equality, or all its rows again), plus reading it once when
// it is kept. The cheapest order comes from dynamic programming over the
// subsets of sources up to kExhaustive of them, greedily past that. An
// outer join's table never moves before a table written before it, so its
// NULL rows stay what they mean. The order taken becomes the core's own:
// its sources in that order, every slot of its row renumbered (in the
// core's expressions and in its subqueries' references to it), and its
// conditions placed again, each source's access chosen anew. Then
// whether the outermost source's index gives the query's ORDER BY, so
// that no sort is needed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_set>

#include "access/local_cursor.h"
#include "common/exception.h"
#include "sql/sql_plan.h"
#include "table/field_types.h"

namespace zid {

namespace {

constexpr size_t kExhaustive = 8;
// Rows an equality on a field no unique index keeps finds, as a guess
// where nothing better is kept; and the share a range bound keeps.
constexpr double kRowsPerKey = 10;
constexpr double kRangeShare = 0.25, kBetweenShare = 0.1;
// A new order is taken when it costs less than this share of the written.
constexpr double kWorthMoving = 0.5;

using Mask = uint64_t;

// The sources of the core a bound expression reads (columns at depth
// `hops`, a subquery's one further out), and whether it runs a subquery.
void SourcesOf(const TZIDSqlExpr& e, const std::vector<int>& sourceOfSlot, int hops, Mask& mask, bool& subquery) {
  if (e.kind == TZIDSqlExpr::kColumn && e.depth == hops && e.slot >= 0 &&
      static_cast<size_t>(e.slot) < sourceOfSlot.size())
    mask |= Mask{1} << sourceOfSlot[static_cast<size_t>(e.slot)];
  if (e.subquery) subquery = true;
  for (const auto& a : e.args) SourcesOf(*a, sourceOfSlot, hops, mask, subquery);
}

// ---------------------------------------------------------------- renumbering

struct Renumber {
  const std::vector<int>& newSlot;
  std::unordered_set<const TZIDSqlExpr*> done;  // a node reached twice (a shared subquery) moves once

  void Expr(TZIDSqlExpr* e, int hops) {
    if (!e) return;
    if (e->kind == TZIDSqlExpr::kColumn && e->depth == hops && e->slot >= 0 &&
        static_cast<size_t>(e->slot) < newSlot.size() && done.insert(e).second)
      e->slot = newSlot[static_cast<size_t>(e->slot)];
    if (e->subquery) {
      auto* select = static_cast<TZIDSqlSelect*>(e->subquery.get());
      if (select->plan) Plan(*select->plan, hops + 1);
    }
    for (auto& a : e->args) Expr(a.get(), hops);
  }

  // As MarkCore walks a core: a derived table sees the enclosing query of
  // its core at the same count.
  void Core(TZIDSqlCorePlan& core, int hops) {
    for (TZIDSqlSourcePlan& s : core.sources) {
      Expr(s.on.get(), hops);
      for (auto& f : s.filters) Expr(f.get(), hops);
      Expr(s.seekKey.get(), hops);
      for (auto& k : s.seekKeys) Expr(k.get(), hops);
      Expr(s.rangeLow.get(), hops);
      Expr(s.rangeHigh.get(), hops);
      for (auto& k : s.leadKeys) Expr(k.get(), hops);
      if (s.derived && hops > 0) Plan(*s.derived, hops);
    }
    for (auto& f : core.preFilters) Expr(f.get(), hops);
    for (auto& values : core.values)
      for (auto& v : values) Expr(v.get(), hops);
    for (TZIDSqlExpr* a : core.aggregates)
      for (auto& arg : a->args) Expr(arg.get(), hops);
    for (auto& g : core.groupBy) Expr(g.get(), hops);
    Expr(core.having.get(), hops);
    for (auto& o : core.outputs) Expr(o.get(), hops);
    for (auto& k : core.keys) Expr(k.get(), hops);
  }

  void Plan(TZIDSqlSelectPlan& plan, int hops) {
    for (TZIDSqlCorePlan& core : plan.cores) Core(core, hops);
    Expr(plan.limit.get(), hops);
    Expr(plan.offset.get(), hops);
  }
};

// ---------------------------------------------------------------- estimates

// A condition of the core as the planner weighs it.
struct Condition {
  const TZIDSqlExpr* expr;
  Mask sources = 0;  // the sources it reads
  bool subquery = false;
  double share = 1;     // of the rows it keeps
  double keyRows = -1;  // the records a seek by its constant keys finds, counted in the index
};

// What reading a source after others costs, and the rows it adds.
struct Step {
  double perRow = 0;  // for each row before it
  double once = 0;    // reading it once (kept rows)
  double rows = 1;    // its rows for each row before it
};

class Planner {
 public:
  Planner(TZIDSqlSession& session, TZIDSqlCorePlan& core) : session_(session), core_(core) {
    const size_t n = core.sources.size();
    sourceOfSlot_.assign(static_cast<size_t>(core.width), 0);
    for (size_t i = 0; i < n; ++i) {
      const TZIDSqlSourcePlan& s = core.sources[i];
      for (size_t c = 0; c < s.columns.size(); ++c)
        if (static_cast<size_t>(s.offset) + c < sourceOfSlot_.size())
          sourceOfSlot_[static_cast<size_t>(s.offset) + c] = static_cast<int>(i);
      rows_.push_back(EstimateRows(s));
    }
    for (size_t i = 0; i < n; ++i) {
      for (const auto& f : core.sources[i].filters) Add(*f);
      if (core.sources[i].on) {
        // An outer join's condition decides its matches, not the rows.
        std::vector<const TZIDSqlExpr*> parts;
        Split(*core.sources[i].on, parts);
        for (const TZIDSqlExpr* p : parts) onOf_[i].push_back(p);
      }
    }
  }

  // The sources in the order of least cost (by their written position).
  std::vector<size_t> Order() {
    const size_t n = core_.sources.size();
    return n <= kExhaustive ? Exhaustive() : Greedy();
  }

 private:
  static void Split(const TZIDSqlExpr& e, std::vector<const TZIDSqlExpr*>& out) {
    if (e.kind == TZIDSqlExpr::kBinary && e.op == "AND") {
      Split(*e.args[0], out);
      Split(*e.args[1], out);
    } else {
      out.push_back(&e);
    }
  }

  double EstimateRows(const TZIDSqlSourcePlan& s) {
    if (!s.table) {
      // A derived table or view: its VALUES rows, or a guess.
      if (s.derived && s.derived->cores.size() == 1 && !s.derived->cores[0].values.empty())
        return static_cast<double>(s.derived->cores[0].values.size());
      return 100;
    }
    try {
      TZIDSqlTableCursor cursor(session_, *s.table, true);
      return static_cast<double>(std::max<int64_t>(1, cursor.Get().VisibleRecordCount()));
    } catch (const std::exception&) {
      return 1000;  // locked or gone: a guess; the run will say
    }
  }

  // The rows an equality on a column keeps of its source's (one when a
  // unique index holds the field alone).
  double EqualShare(const TZIDSqlExpr& e) const {
    if (e.kind != TZIDSqlExpr::kColumn || e.depth != 0 || e.slot < 0 ||
        static_cast<size_t>(e.slot) >= sourceOfSlot_.size())
      return 1;
    const size_t i = static_cast<size_t>(sourceOfSlot_[static_cast<size_t>(e.slot)]);
    const TZIDSqlSourcePlan& s = core_.sources[i];
    const double rows = rows_[i];
    if (s.table) {
      const int field = e.slot - s.offset;
      for (const auto& index : s.table->indexes)
        if (index.fields.size() == 1 && index.fields[0] == field && (index.unique || index.primary)) return 1 / rows;
    }
    return KeyShare(rows);
  }

  // The share of n rows an equality on a field no unique index keeps finds.
  static double KeyShare(double n) { return std::min(0.1, kRowsPerKey / n); }

  void Add(const TZIDSqlExpr& e) {
    Condition c{&e};
    SourcesOf(e, sourceOfSlot_, 0, c.sources, c.subquery);
    if (c.subquery) c.sources = AllSources();  // checked once the row is whole
    switch (e.kind) {
      case TZIDSqlExpr::kBinary:
        if (e.op == "=" || e.op == "==" || e.op == "IS")
          c.share = std::min({KeyShare(1), EqualShare(*e.args[0]), EqualShare(*e.args[1])});
        else if (e.op == "<>" || e.op == "!=" || e.op == "ISNOT") c.share = 0.9;
        else if (e.op == "<" || e.op == "<=" || e.op == ">" || e.op == ">=") c.share = kRangeShare;
        else c.share = 0.5;
        break;
      case TZIDSqlExpr::kBetween:
        c.share = e.negated ? 1 - kBetweenShare : kBetweenShare;
        break;
      case TZIDSqlExpr::kInList:
        c.share = e.negated ? 0.9 : std::min(1.0, static_cast<double>(e.args.size() - 1) * EqualShare(*e.args[0]));
        break;
      case TZIDSqlExpr::kIsNull:
        c.share = e.negated ? 0.9 : 0.1;
        break;
      default:
        c.share = 0.5;
        break;
    }
    CountKeys(c);
    conditions_.push_back(c);
  }

  // A seek by constant keys on one source: the index counts the records of
  // each key (the distance between the key's ends in the tree), and the
  // condition keeps that share.
  void CountKeys(Condition& c) {
    if (c.subquery || c.sources == 0 || (c.sources & (c.sources - 1))) return;
    size_t j = 0;
    while (!(c.sources & (Mask{1} << j))) ++j;
    const TZIDSqlSourcePlan& s = core_.sources[j];
    if (!s.table || s.join == TZIDSqlTableRef::kLeft || s.MatchesOnly()) return;
    const TZIDSqlAccessOffer offer = OfferAccess(*c.expr, s);
    if (offer.kind != TZIDSqlAccessOffer::kSeek || offer.known.empty()) return;
    for (const TZIDSqlExpr* k : offer.known)
      if (k->kind != TZIDSqlExpr::kLiteral) return;
    try {
      TZIDSqlTableCursor open(session_, *s.table, true);
      TZIDLocalCursor& cursor = open.Get();
      cursor.SetIndexName(offer.index);
      TZIDKeyBound bound;
      bound.Columns = 1;
      double rows = 0;
      for (const TZIDSqlExpr* k : offer.known) {
        if (k->value.IsNull()) continue;
        bound.Record = cursor.AllocRecordBuffer();
        cursor.InitRecordBuffer(bound.Record.data(), false);
        try {
          StoreValue(cursor, bound.Record.data(), offer.field, k->value);
        } catch (const EZIDException&) {
          continue;  // a key the field cannot hold equals none of its values
        }
        if (cursor.FieldManager().IsFieldNull(bound.Record.data(), offer.field)) continue;
        cursor.SetRange(&bound, &bound);
        rows += static_cast<double>(cursor.VisibleRecordCount());
      }
      c.keyRows = rows;
      c.share = std::max(rows, 0.5) / rows_[j];
    } catch (const std::exception&) {
      // Locked or gone: the guess stands.
    }
  }

  Mask AllSources() const { return (Mask{1} << core_.sources.size()) - 1; }

  // Whether source j may be read after the sources of `before`: an outer
  // join's table, and a semi- or anti-join's (written after all the
  // others), only after every table written before it.
  bool Allowed(size_t j, Mask before) const {
    if (core_.sources[j].join != TZIDSqlTableRef::kLeft && !core_.sources[j].MatchesOnly()) return true;
    const Mask earlier = (Mask{1} << j) - 1;
    return (before & earlier) == earlier;
  }

  // The sources a key expression reads.
  Mask Needs(const TZIDSqlExpr& e) const {
    Mask m = 0;
    bool sub = false;
    SourcesOf(e, sourceOfSlot_, 0, m, sub);
    return m;
  }

  // Reading source j after the sources of `before`.
  Step Cost(size_t j, Mask before) const {
    const TZIDSqlSourcePlan& s = core_.sources[j];
    const Mask bit = Mask{1} << j, with = before | bit;
    const double n = rows_[j];
    const double probe = std::log2(n + 1) + 1;  // a descent of the tree
    Step step;
    double share = 1;
    for (const Condition& c : conditions_)
      if ((c.sources & bit) && (c.sources & ~with) == 0) share *= c.share;
    step.rows = n * share;
    // An outer join's table, and a semi- or anti-join's, are matched by
    // their ON: the rows before go on (once each at most for the latter).
    const bool outer = s.join == TZIDSqlTableRef::kLeft || s.MatchesOnly();
    if (s.join == TZIDSqlTableRef::kLeft) step.rows = std::max(1.0, step.rows);
    else if (outer) step.rows = std::min(1.0, step.rows) * 0.5;
    // The best index path the conditions give with what comes before.
    double best = -1;
    auto consider = [&](const TZIDSqlExpr& e, const Condition* c) {
      const TZIDSqlAccessOffer offer = OfferAccess(e, s);
      if (offer.kind == TZIDSqlAccessOffer::kNone) return;
      for (const TZIDSqlExpr* k : offer.known)
        if (Needs(*k) & ~before) return;
      double cost;
      if (offer.kind == TZIDSqlAccessOffer::kSeek && c && c->keyRows >= 0)
        cost = static_cast<double>(offer.keys) * probe + c->keyRows;
      else if (offer.kind == TZIDSqlAccessOffer::kSeek)
        cost = static_cast<double>(offer.keys) * (probe + (offer.unique ? 1 : n * KeyShare(n)));
      else cost = probe + n * (offer.between ? kBetweenShare : kRangeShare);
      if (best < 0 || cost < best) best = cost;
    };
    if (s.table) {
      if (outer) {
        auto it = onOf_.find(j);
        if (it != onOf_.end())
          for (const TZIDSqlExpr* e : it->second) consider(*e, nullptr);
      } else {
        for (const Condition& c : conditions_)
          if ((c.sources & bit) && (c.sources & ~with) == 0 && !c.subquery) consider(*c.expr, &c);
      }
    }
    if (best >= 0) {
      step.perRow = best;
      return step;
    }
    if (before == 0) {
      step.perRow = n;  // the first source, read once
      return step;
    }
    // Read once and kept: each row before meets the rows of its key when an
    // equality hashes them, else them all.
    step.once = n;
    step.perRow = n;
    if (s.table && !outer) {
      for (const Condition& c : conditions_) {
        if (!(c.sources & bit) || (c.sources & ~with) || c.subquery) continue;
        const TZIDSqlExpr& e = *c.expr;
        if (e.kind != TZIDSqlExpr::kBinary || e.op != "=") continue;
        for (int side = 0; side < 2; ++side) {
          const TZIDSqlExpr& col = *e.args[static_cast<size_t>(side)];
          if (col.kind != TZIDSqlExpr::kColumn || col.depth != 0 || col.slot < s.offset ||
              col.slot >= s.offset + static_cast<int>(s.columns.size()) ||
              !IsNumericStorageType(s.table->storage[static_cast<size_t>(col.slot - s.offset)]))
            continue;
          const Mask other = Needs(*e.args[static_cast<size_t>(1 - side)]);
          if (other & ~before) continue;
          step.perRow = std::min(step.perRow, 1 + n * c.share);
        }
      }
    }
    return step;
  }

  struct State {
    double cost = -1, rows = 1;
    Mask from = 0;
    size_t last = 0;
  };

  std::vector<size_t> Exhaustive() {
    const size_t n = core_.sources.size();
    std::vector<State> best(size_t{1} << n);
    best[0].cost = 0;
    // Subsets in increasing order: on a tie the order found first, the
    // written one where it ties, stays.
    for (Mask m = 0; m < best.size(); ++m) {
      if (best[m].cost < 0) continue;
      for (size_t j = 0; j < n; ++j) {
        const Mask bit = Mask{1} << j;
        if ((m & bit) || !Allowed(j, m)) continue;
        const Step step = Cost(j, m);
        const double rows = best[m].rows * step.rows;
        const double cost = best[m].cost + step.once + best[m].rows * step.perRow + rows;
        State& next = best[m | bit];
        if (next.cost < 0 || cost < next.cost * (1 - 1e-9)) next = {cost, rows, m, j};
      }
    }
    std::vector<size_t> order;
    for (Mask m = AllSources(); m; m = best[m].from) order.push_back(best[m].last);
    std::reverse(order.begin(), order.end());
    return Worth(order, best[AllSources()].cost);
  }

  // The cost of reading the sources in this order.
  double CostOf(const std::vector<size_t>& order) const {
    double cost = 0, rows = 1;
    Mask m = 0;
    for (size_t j : order) {
      const Step step = Cost(j, m);
      cost += step.once + rows * step.perRow + rows * step.rows;
      rows *= step.rows;
      m |= Mask{1} << j;
    }
    return cost;
  }

  // The order found, when it saves enough over the written one to be worth
  // leaving what the query's author wrote: estimates are rough, and a near
  // tie is no reason to move.
  std::vector<size_t> Worth(std::vector<size_t> order, double cost) const {
    std::vector<size_t> written(order.size());
    for (size_t i = 0; i < written.size(); ++i) written[i] = i;
    return cost < CostOf(written) * kWorthMoving ? order : written;
  }

  std::vector<size_t> Greedy() {
    const size_t n = core_.sources.size();
    std::vector<size_t> order;
    Mask m = 0;
    double rows = 1;
    while (order.size() < n) {
      size_t pick = n;
      double pickCost = 0, pickRows = 0;
      for (size_t j = 0; j < n; ++j) {
        if ((m & (Mask{1} << j)) || !Allowed(j, m)) continue;
        const Step step = Cost(j, m);
        const double cost = step.once + rows * step.perRow + rows * step.rows;
        if (pick == n || cost < pickCost * (1 - 1e-9)) pick = j, pickCost = cost, pickRows = rows * step.rows;
      }
      order.push_back(pick);
      m |= Mask{1} << pick;
      rows = pickRows;
    }
    return Worth(order, CostOf(order));
  }

  TZIDSqlSession& session_;
  TZIDSqlCorePlan& core_;
  std::vector<int> sourceOfSlot_;
  std::vector<double> rows_;
  std::vector<Condition> conditions_;
  std::map<size_t, std::vector<const TZIDSqlExpr*>> onOf_;
};

thread_local bool gReorder = true;

}  // namespace

void SetSqlJoinReordering(bool on) { gReorder = on; }

namespace {

void Reorder(TZIDSqlSession& session, TZIDSqlCorePlan& core) {
  const size_t n = core.sources.size();
  // The bitmask of sources bounds how many a core may weigh; past it the
  // written order stands.
  if (n < 2 || n >= 64 || !gReorder) return;
  const std::vector<size_t> order = Planner(session, core).Order();
  bool same = true;
  for (size_t i = 0; i < n; ++i) same = same && order[i] == i;
  if (same) return;
  // The new slot of each old one.
  std::vector<int> newSlot(static_cast<size_t>(core.width), -1);
  int offset = 0;
  for (size_t i : order) {
    const TZIDSqlSourcePlan& s = core.sources[i];
    for (size_t c = 0; c < s.columns.size(); ++c)
      newSlot[static_cast<size_t>(s.offset) + c] = offset + static_cast<int>(c);
    offset += static_cast<int>(s.columns.size());
  }
  Renumber{newSlot, {}}.Core(core, 0);
  // The conditions come off their sources, in the order they were placed,
  // and every access goes: they are chosen again for the new order.
  std::vector<TZIDSqlExprPtr> conditions;
  std::vector<TZIDSqlSourcePlan> sources;
  for (TZIDSqlSourcePlan& s : core.sources)
    for (auto& f : s.filters) conditions.push_back(std::move(f));
  offset = 0;
  for (size_t k = 0; k < n; ++k) {
    TZIDSqlSourcePlan s = std::move(core.sources[order[k]]);
    s.filters.clear();
    s.seekIndex.clear();
    s.seekField = -1;
    s.seekKey.reset();
    s.seekKeys.clear();
    s.seekSelect.reset();
    s.seekNull = false;
    s.rangeIndex.clear();
    s.rangeField = -1;
    s.rangeLow.reset();
    s.rangeHigh.reset();
    s.leadFields.clear();
    s.leadKeys.clear();
    s.bounds.clear();
    s.scanIndex.clear();
    s.scanBackward = false;
    s.offset = offset;
    offset += static_cast<int>(s.columns.size());
    // The first source is no join; one written first and moved on joins
    // as an inner join (an outer join's table is never first).
    if (k == 0) s.join = TZIDSqlTableRef::kFirst;
    else if (s.join == TZIDSqlTableRef::kFirst) s.join = TZIDSqlTableRef::kInner;
    sources.push_back(std::move(s));
  }
  core.sources = std::move(sources);
  for (TZIDSqlSourcePlan& s : core.sources)
    if (s.table && s.on) PlaceAccess(*s.on, s);
  for (auto& c : conditions) PlaceCondition(std::move(c), core);
  for (TZIDSqlSourcePlan& s : core.sources) SettleAccess(s);
}

}  // namespace

namespace {

// The field of the outermost source an ORDER BY term names, when it sorts
// as an index orders the field: no COLLATE, a number field or a text one
// sorted in the fields' collation. -1 otherwise.
int OrderField(const TZIDSqlSelectPlan& plan, const TZIDSqlSelectPlan::Order& o) {
  const TZIDSqlCorePlan& core = plan.cores[0];
  const TZIDSqlSourcePlan& s = core.sources[0];
  if (o.collation != TZIDSqlCollation::kNone) return -1;
  const TZIDSqlExpr* e =
      o.column >= 0 ? core.outputs[static_cast<size_t>(o.column)].get() : core.keys[static_cast<size_t>(o.key)].get();
  if (e->kind != TZIDSqlExpr::kColumn || e->depth != 0 || e->slot < s.offset ||
      e->slot >= s.offset + static_cast<int>(s.columns.size()))
    return -1;
  const int field = e->slot - s.offset;
  const uint8_t t = s.table->storage[static_cast<size_t>(field)];
  if (IsNumericStorageType(t)) return field;
  if (IsTextStorageType(t) && !IsWideTextStorageType(t) && o.collated) return field;
  return -1;
}

// An ORDER BY term on a field: the field, and whether descending.
struct Term {
  int field;
  bool descending;
};

// Whether reading along the index, with the fields of `fixed` held to one
// value each and `from` its first field the path may move on, gives the
// terms' order: each term names a fixed field, or the index's next field
// not fixed, in the direction the index keeps it (its letter case counting
// when a text).
bool IndexGives(const TZIDSqlTableInfo::Index& index, const std::vector<int>& fixed, size_t from,
                const std::vector<Term>& terms) {
  auto isFixed = [&](int f) { return std::find(fixed.begin(), fixed.end(), f) != fixed.end(); };
  size_t at = from;
  for (const Term& t : terms) {
    if (isFixed(t.field)) continue;
    while (at < index.fields.size() && isFixed(index.fields[at])) ++at;
    if (at >= index.fields.size() || index.fields[at] != t.field || index.descending[at] != t.descending ||
        index.noCase[at])
      return false;
    ++at;
  }
  return true;
}

const TZIDSqlTableInfo::Index* IndexNamed(const TZIDSqlTableInfo& table, const std::string& name) {
  for (const auto& i : table.indexes)
    if (i.name == name) return &i;
  return nullptr;
}

}  // namespace

void OrderFromIndex(TZIDSqlSelectPlan& plan) {
  plan.orderedByIndex = false;
  if (plan.order.empty() || plan.cores.size() != 1) return;
  TZIDSqlCorePlan& core = plan.cores[0];
  // Groups come out in the order their first rows are met (each group's
  // row is its first): rows read in the order of the terms give the groups
  // in it. A query of one group has nothing to order.
  if ((core.aggregate && core.groupBy.empty()) || core.distinct || !core.values.empty() || core.sources.empty() ||
      !core.sources[0].table)
    return;
  TZIDSqlSourcePlan& s = core.sources[0];
  std::vector<Term> terms;
  for (const auto& o : plan.order) {
    const int f = OrderField(plan, o);
    if (f < 0) return;
    terms.push_back({f, o.descending});
  }
  std::vector<int> fixed = s.leadFields;
  if (s.seekField >= 0 || s.rangeLow || s.rangeHigh) {
    // A seek's keys come in the field's order, each key's records in the
    // index's order after it (one key holds the field to one value); a
    // range's records in the index's order from its field. Another index
    // that starts with the same fields serves the path as well, and may
    // give the order where the one chosen does not.
    const bool seek = s.seekField >= 0;
    const int field = seek ? s.seekField : s.rangeField;
    if (seek && (s.seekKey || s.seekNull)) fixed.push_back(field);
    const size_t at = s.leadFields.size();
    std::string& name = seek ? s.seekIndex : s.rangeIndex;
    const TZIDSqlTableInfo::Index* chosen = IndexNamed(*s.table, name);
    if (!chosen) return;
    std::vector<const TZIDSqlTableInfo::Index*> candidates{chosen};
    for (const auto& other : s.table->indexes) {
      bool same = &other != chosen && other.fields.size() > at;
      for (size_t i = 0; same && i <= at; ++i)
        same = other.fields[i] == chosen->fields[i] && other.noCase[i] == chosen->noCase[i] &&
               other.descending[i] == chosen->descending[i];
      if (same) candidates.push_back(&other);
    }
    // A list of keys is sought in ascending order of the values whatever
    // the direction the index keeps the field in.
    const bool list = seek && !s.seekKey && !s.seekNull;
    for (const TZIDSqlTableInfo::Index* index : candidates) {
      if ((list && index->descending[at]) || !IndexGives(*index, fixed, at, terms)) continue;
      name = index->name;
      plan.orderedByIndex = true;
      return;
    }
    return;
  }
  // A scan: along an index that gives the order when a LIMIT may stop the
  // reading early (a whole read in storage order and a sort costs less;
  // grouping reads every row whatever the limit).
  if (!plan.limit || core.aggregate) return;
  std::vector<Term> reversed = terms;
  for (Term& t : reversed) t.descending = !t.descending;
  // An index in the order asked, else one read from its end (the order
  // reversed, NULLs last where they were first, as a descending sort puts
  // them).
  for (const bool backward : {false, true}) {
    for (const auto& index : s.table->indexes) {
      if (!IndexGives(index, {}, 0, backward ? reversed : terms)) continue;
      s.scanIndex = index.name;
      s.scanBackward = backward;
      plan.orderedByIndex = true;
      return;
    }
  }
}

void OrderSources(TZIDSqlSession& session, TZIDSqlCorePlan& core) {
  Reorder(session, core);
  for (TZIDSqlSourcePlan& s : core.sources) s.bounds.clear();  // they point into the conditions
}

}  // namespace zid
