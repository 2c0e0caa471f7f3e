// The bound form of a query and the machinery that runs it, shared by the
// query executor (sql_binder.cpp, sql_executor.cpp) and the statements that change data or
// schema (sql_session.cpp). A SELECT becomes a TZIDSqlSelectPlan: for each
// core its sources (tables, views and derived tables, each read by a scan in
// storage order or along an index, or a seek or range along one) in the
// join order chosen by cost (sql_planner.cpp), with the conditions checked
// as soon as their columns are there, grouping and aggregates, the output
// expressions and the sort keys; then the compound operators, the order
// (or the index order that stands for it) and the limit. Column references
// are bound to slots of the row a core builds (its sources side by side in
// the join order, then its aggregates); a reference to an enclosing query
// counts its depth outwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/record_id.h"
#include "sql/sql_session.h"

namespace zid {

class TZIDCursor;
class TZIDLocalCursor;
class TZIDSqlRuntime;
using TZIDSqlRow = std::vector<TZIDVariant>;

struct TZIDSqlTableInfo {
  struct Index {
    std::string name;
    std::vector<int> fields;
    std::vector<bool> descending, noCase;
    bool unique = false, primary = false;
  };
  std::string name;  // as the file has it, or as CREATE TEMPORARY TABLE named it
  // The database the table lives in and its name there: the connection's
  // file, or for a temporary table the memory database (through the
  // connection's own session) under a stored name of its own. Every cursor
  // on it opens through OpenTableCursor, which picks the database at the
  // moment (a plan may outlive a connection that closed and opened again).
  bool temporary = false;
  std::string storedName;
  std::vector<std::string> fields;
  std::vector<uint8_t> storage;
  std::vector<uint8_t> dataType;
  std::vector<int32_t> size;
  std::vector<bool> required;
  std::vector<Index> indexes;
  int FieldNo(const std::string& name) const;  // -1 when none
};

struct TZIDSqlSourcePlan {
  TZIDSqlTableRef::Join join = TZIDSqlTableRef::kFirst;
  // A semi- or anti-join's table (an EXISTS joined): a row before goes on
  // once at its first match, or only when it has none.
  bool MatchesOnly() const { return join == TZIDSqlTableRef::kSemi || join == TZIDSqlTableRef::kAnti; }
  std::shared_ptr<TZIDSqlTableInfo> table;     // a stored table
  std::shared_ptr<TZIDSqlSelectPlan> derived;  // a view or derived table
  std::string alias;                           // the name its columns are qualified with
  std::string viewName;                        // for EXPLAIN
  std::vector<std::string> columns;
  std::vector<char> affinities;
  int offset = 0;  // first slot in the core's row
  TZIDSqlExprPtr on;
  std::vector<TZIDSqlExprPtr> filters;  // conditions checked once this source is joined
  // An index seek: the index, its first field, and the key (bound over the
  // sources before this one and the enclosing queries).
  std::string seekIndex;
  int seekField = -1;
  TZIDSqlExprPtr seekKey;
  // Or a seek for each value of an IN list, or of an uncorrelated
  // IN (SELECT ...) (run once).
  std::vector<TZIDSqlExprPtr> seekKeys;
  std::shared_ptr<TZIDSqlSelectPlan> seekSelect;
  // Or a seek for the records whose field is NULL (the index keeps them).
  bool seekNull = false;
  // Or a range along an index whose field ascends (a number field, or a
  // text field whose letter case counts): the bounds (either may be
  // missing) and whether each is inclusive.
  std::string rangeIndex;
  int rangeField = -1;
  TZIDSqlExprPtr rangeLow, rangeHigh;
  bool lowInclusive = false, highInclusive = false;
  // Equalities on the fields of a multi-field index before the seek's or
  // the range's field: those fields, and their keys.
  std::vector<int> leadFields;
  std::vector<TZIDSqlExprPtr> leadKeys;
  // Or every record along an index, in its order or from its end (the
  // query's ORDER BY taken from it).
  std::string scanIndex;
  bool scanBackward = false;
  // While the core's conditions are placed: the equalities and bounds on
  // any field ChooseAccess met (the conditions' own nodes), from which
  // SettleAccess may build a path along more than one field. Emptied once
  // the core is bound (OrderSources) or the conditions placed (PlaceAccess).
  struct Bound {
    int field = -1;
    enum Kind { kEqual, kLow, kHigh, kIn } kind = kEqual;
    bool inclusive = true;
    const TZIDSqlExpr* key = nullptr;  // kIn: the IN list, its values after the field
  };
  std::vector<Bound> bounds;
  // The table's fields the query reads (a field no expression names, a BLOB
  // above all, is not read), and of those the ones its own conditions (ON
  // and filters) read, read first; then, for a core whose rows go to a
  // sort that keeps the least n (ORDER BY ... LIMIT), the ones the sort
  // compares, read before the rest once the conditions pass, so that a row
  // that does not enter the n least costs those fields alone. Marked at the
  // core's first run.
  std::vector<bool> used, early, order;
};

struct TZIDSqlCorePlan {
  std::vector<TZIDSqlSourcePlan> sources;
  int width = 0;
  std::vector<TZIDSqlExprPtr> preFilters;           // conditions on no source (checked once)
  std::vector<std::vector<TZIDSqlExprPtr>> values;  // a VALUES core
  bool aggregate = false;
  std::vector<TZIDSqlExpr*> aggregates;  // their nodes in outputs, having and keys
  std::vector<TZIDSqlExprPtr> groupBy;
  TZIDSqlExprPtr having;
  std::vector<TZIDSqlExprPtr> outputs;
  bool distinct = false;
  std::vector<TZIDSqlExprPtr> keys;  // sort keys over the core's row
  bool usedMarked = false;           // the sources' used fields are known
};

struct TZIDSqlSelectPlan : TZIDSqlSubquery {
  std::vector<TZIDSqlCorePlan> cores;
  std::vector<TZIDSqlSelect::Compound> compounds;
  std::vector<std::string> names;
  std::vector<char> affinities;
  struct Order {
    int column = -1;  // output column, or -1: the core's sort key `key`
    int key = -1;
    bool descending = false;
    bool collated = false;                                 // a text column: its texts in the fields' collation
    TZIDSqlCollation collation = TZIDSqlCollation::kNone;  // the term's COLLATE
  };
  std::vector<Order> order;
  // The rows come out of the one core in that order already (its
  // outermost source read along an index in the order asked): no sort.
  bool orderedByIndex = false;
  TZIDSqlExprPtr limit, offset;
  bool correlated = false;  // refers to an enclosing query
  // The rows of an uncorrelated subquery, once per run.
  uint64_t cachedRun = 0;
  std::vector<TZIDSqlRow> cache;
  // The probe set an IN (SELECT ...) asks of those rows, made from them once
  // per run: the rows whose value is a number by that number (two values
  // that compare equal as numbers hash alike whatever the affinities), the
  // others, which a number may equal only through an affinity (and a NaN,
  // which compares equal to any number), in `loose`; and whether a NULL is
  // among them.
  struct ProbeSet {
    uint64_t run = 0;
    std::unordered_multimap<double, size_t> numbers;
    std::vector<size_t> loose;
    bool null = false;
  };
  ProbeSet probe;
};

// Names visible to a core: its sources' columns, and the enclosing scope.
struct TZIDSqlScope {
  struct Column {
    std::string table;  // the qualifier (alias or table name)
    std::string name;
    char affinity = 0;
  };
  std::vector<Column> columns;
  TZIDSqlScope* outer = nullptr;
  TZIDSqlSelectPlan* plan = nullptr;  // the query this scope belongs to
  TZIDSqlCorePlan* core = nullptr;    // aggregates go here (null: none allowed)
  int width = 0;                      // where aggregate slots start
};

// Binding.
// The conjuncts of a condition: the operands of its ANDs, AND inside AND.
void SplitConjuncts(const TZIDSqlExpr& e, std::vector<const TZIDSqlExpr*>& out);
std::shared_ptr<TZIDSqlSelectPlan> BindSelect(TZIDSqlSession& session, TZIDSqlSelect& select, TZIDSqlScope* outer);
// A copy of e bound in scope; aggregates only when the scope has a core.
TZIDSqlExprPtr BindExpr(TZIDSqlSession& session, const TZIDSqlExpr& e, TZIDSqlScope& scope);
// The access path of a table source from one bound condition (columns of
// the source at depth 0 from its offset): an equality or IN on an index's
// first field becomes a seek, a comparison or BETWEEN on an ascending
// number index a range. SettleAccess, once every condition is seen, keeps
// the better one; PlaceAccess does both for a WHERE's conjuncts.
void ChooseAccess(const TZIDSqlExpr& condition, TZIDSqlSourcePlan& source);
void SettleAccess(TZIDSqlSourcePlan& source);
void PlaceAccess(const TZIDSqlExpr& where, TZIDSqlSourcePlan& source);
// What one bound condition offers a table source's read whatever comes
// before it: a seek (an equality, an IN list, an uncorrelated IN (SELECT))
// or a range bound along an index, and the expressions that must be known
// before the source is read for it to serve (the planner weighs orders by
// it; ChooseAccess decides for the order taken).
struct TZIDSqlAccessOffer {
  enum Kind { kNone, kSeek, kRange } kind = kNone;
  std::string index;
  int field = -1;
  bool unique = false;   // a seek along an index unique on that field alone
  size_t keys = 1;       // the values sought (an IN list's)
  bool between = false;  // a range with both bounds
  std::vector<const TZIDSqlExpr*> known;
};
TZIDSqlAccessOffer OfferAccess(const TZIDSqlExpr& condition, const TZIDSqlSourcePlan& source);
// Places a bound condition of WHERE (or of an inner join's ON) at the first
// source of the core where its columns are all there (one with a subquery
// at the last; one naming no source before them all, checked once), where
// it may lead that source's seek or range. SettleAccess follows once all
// are placed.
void PlaceCondition(TZIDSqlExprPtr condition, TZIDSqlCorePlan& core);
// Puts a bound core's sources in the order of least estimated cost
// (sql_planner.cpp): the slots of its row renumbered for that order, its
// conditions placed again and each source's access chosen anew.
void OrderSources(TZIDSqlSession& session, TZIDSqlCorePlan& core);
// Whether OrderSources may move sources on this thread (on unless turned
// off): tests hold results of the written order against the chosen one.
void SetSqlJoinReordering(bool on);
// Whether a bound query's rows come in its ORDER BY from the index its one
// core's outermost source is read along (with a LIMIT, a source read by a
// scan is read along an index that gives the order instead); sets
// orderedByIndex.
void OrderFromIndex(TZIDSqlSelectPlan& plan);
// The field of an inner table source read by a scan that one of its
// filters equates (`=`) with an expression of the sources before it, when a
// number field: the key its rows are hashed by for a hash join (the
// expression in *probe). -1 when none.
int HashJoinField(const TZIDSqlSourcePlan& source, const TZIDSqlExpr** probe);
// The index whose ends answer a core's aggregates: MIN and MAX of one
// number field of its one table, with no condition, no grouping, and the
// field named nowhere outside them. Empty when the core is not such.
std::string IndexEndsFor(const TZIDSqlCorePlan& core);
// Whether a core's aggregates are COUNT(*) alone over the whole of its one
// table (no condition, no grouping, no column named outside them): the
// table's record count answers them where it is exactly what the session
// reads (TZIDSqlTableReader::ExactRecordCount).
bool CountsWholeTable(const TZIDSqlCorePlan& core);
// EXPLAIN's line for how a table source is read: its seek, range or scan.
std::string ExplainAccess(const TZIDSqlSourcePlan& source);
// EXPLAIN's lines for a query plan, indented by depth.
void ExplainSelect(const TZIDSqlSelectPlan& plan, int depth, std::vector<std::string>& lines);

// The evaluation context of one row, with the rows of the enclosing queries.
class TZIDSqlRowContext : public TZIDSqlEvalContext {
 public:
  TZIDSqlRowContext(TZIDSqlRuntime& runtime, const TZIDSqlRow* row, const TZIDSqlRowContext* outer)
      : runtime_(runtime), row_(row), outer_(outer) {}
  const TZIDVariant& Column(const TZIDSqlExpr& column) override;
  const TZIDVariant& Param(const TZIDSqlExpr& param) override;
  const TZIDVariant& Aggregate(const TZIDSqlExpr& aggregate) override;
  TZIDVariant ScalarSubquery(const TZIDSqlExpr& node) override;
  bool Exists(const TZIDSqlExpr& node) override;
  int InSubquery(const TZIDSqlExpr& node, const TZIDVariant& value) override;
  void SetRow(const TZIDSqlRow* row) { row_ = row; }

 private:
  TZIDSqlRuntime& runtime_;
  const TZIDSqlRow* row_;
  const TZIDSqlRowContext* outer_;
};

// A table's cursor for a statement, open while the object lives and closed
// on every path. Every SQL read and change of a table opens its cursor here.
class TZIDSqlTableCursor {
 public:
  TZIDSqlTableCursor(TZIDSqlSession& session, const TZIDSqlTableInfo& table, bool readOnly);
  ~TZIDSqlTableCursor();
  TZIDSqlTableCursor(const TZIDSqlTableCursor&) = delete;
  TZIDSqlTableCursor& operator=(const TZIDSqlTableCursor&) = delete;
  TZIDLocalCursor& Get() const { return *cursor_; }

 private:
  std::unique_ptr<TZIDLocalCursor> cursor_;
};

// Raises "Table is locked" when the cursor's last read answered "no
// record" because the table's read lock was refused (a multi-user file held
// by another user past the wait): a statement never takes that for the end
// of the table's records, nor for a record gone.
void SqlRequireReadLock(const TZIDLocalCursor& cursor);

// One source's read of a table, record by record through cursors of its
// own: a scan in storage order, the records whose index field equals a key,
// or a range along an index. Next fills the source's slots of a row with
// the fields the query uses and leaves the others as they are (NULL).
class TZIDSqlTableReader {
 public:
  TZIDSqlTableReader(TZIDSqlSession& session, std::shared_ptr<TZIDSqlTableInfo> table, const std::vector<bool>& used);
  // Whether it reads what a reader made for the source would.
  bool Fits(const TZIDSqlSourcePlan& source) const;
  ~TZIDSqlTableReader();
  TZIDSqlTableReader(const TZIDSqlTableReader&) = delete;
  TZIDSqlTableReader& operator=(const TZIDSqlTableReader&) = delete;
  // Starts the read the source's plan names (keys and bounds evaluated in
  // ctx): its seek, its range (a scan when a bound cannot be placed), or a
  // scan (along an index when it names one).
  void Start(const TZIDSqlSourcePlan& source, TZIDSqlRowContext& ctx, TZIDSqlRuntime& runtime);
  void Scan(const std::string& index = "", bool backward = false);
  // The index's leading fields the next Seek or Range holds equal to these
  // values (none: the seek or range is on the index's first field); a
  // value a field cannot hold, or NULL, leaves nothing to read.
  void Lead(const std::vector<int>& fields, const std::vector<TZIDVariant>& values);
  // The records whose field equals one of the keys, a key at a time in the
  // field's order, each record once; with `null`, those whose field is NULL.
  void Seek(const std::string& index, int field, const std::vector<TZIDVariant>& keys, bool null = false);
  // The records whose field lies between the bounds (a missing bound: no
  // limit that side) along the index; false when a bound cannot be put in
  // the field's type, or a text field's bound is no text (the caller then
  // scans and filters).
  bool Range(const std::string& index, int field, const TZIDVariant* low, bool lowInclusive, const TZIDVariant* high,
             bool highInclusive);
  // The next record: its fields read first (all used ones unless ReadFirst
  // said otherwise) into the source's slots. A text slot may borrow the
  // reader's record buffer: it holds until the next read; a caller keeping
  // a row longer keeps a copy (a copied value owns its bytes).
  bool Next(TZIDVariant* slots, size_t width);
  // The least (or greatest) value of a number field that is not NULL, read
  // at an end of an ascending index starting with it; NULL when none.
  TZIDVariant IndexEnd(const std::string& index, int field, bool greatest);
  // The table's record count into `count`, when it is exactly the records
  // a scan of the session finds: in a multi-user file (the counters are
  // read under the read lock through the session's own pages, where its
  // changes write them), in the memory database (a temporary table is one
  // connection's), or in a file this connection alone has open (no other
  // connection's uncommitted records counted). False otherwise.
  bool ExactRecordCount(int64_t& count);
  // Next reads only the `early` of the used fields; CompleteOrder the
  // `order` ones of the others, once the record passed the conditions that
  // need just the early ones; Complete the rest (each field is read once).
  // With no split, Next reads every used field.
  void ReadFirst(const std::vector<bool>& early, const std::vector<bool>& order = {});
  void CompleteOrder();
  void Complete();
  // A scan in place (no BLOB read) holds its table's access guard from
  // HoldAccess to ReleaseAccess, for a caller that weighs records with
  // nothing but their values between them (no other table read, no code
  // of its caller's run): each record then costs no taking of the guard.
  // The reads give it back for a moment at each new page. Nothing to do
  // for any other read.
  void HoldAccess();
  void ReleaseAccess();
  // A bound the source's leading filters set on a number field, weighed on
  // the record's bytes before any field is decoded (see Start).
  struct NumberBound {
    bool integer = false;  // i, else d
    int64_t i = 0;
    double d = 0;
  };
  struct FieldCheck {
    int field = -1;
    bool hasLow = false, hasHigh = false, lowInclusive = true, highInclusive = true;
    NumberBound low, high;
  };
  // How a field lies in the records of the table as a cursor reads it.
  struct FieldLayout {
    int32_t offset = 0;  // in the memory record
    int32_t size = 0;    // its bytes there
    uint8_t storage = 0;
  };
  // The record Next read last.
  RecordID CurrentId() const;
  // Whether the current seek is for one integer key, held exactly by its
  // integer field (no leading fields): every record it delivers then has
  // that integer in the field, so an equality of the field with the key's
  // expression is true for each.
  bool SeeksInteger() const { return seekInteger_; }

 private:
  struct Path {
    TZIDSqlTableCursor cursor;
    std::vector<uint8_t> buffer, key;
    // The cursor's fields, by field number: a table another process changed
    // since the plan was made may have fewer than the plan's columns.
    std::vector<FieldLayout> fields;
    Path(TZIDSqlSession& session, const TZIDSqlTableInfo& table, const std::string& index);
  };
  Path& Along(const std::string& index);  // "" storage order
  bool Fetch();                           // the next record of the current path into its buffer, within the bounds
  bool SeekNextKey();                     // positions on the next key that has records
  bool StoreLead();                       // the lead values into the path's key buffer; false when one cannot be held
  bool LeadHolds();                       // the record in the buffer has the lead values
  // The checks of the source's leading filters that fit FieldCheck; and
  // whether the current record may pass them (false: it fails the first
  // such filter, as the filter itself would find).
  void PlaceChecks(const TZIDSqlSourcePlan& source, TZIDSqlRowContext& ctx);
  bool MayPass() const;
  std::vector<FieldCheck> checks_;

  enum Mode { kNone, kScan, kSeek, kRange };
  TZIDSqlSession& session_;
  std::shared_ptr<TZIDSqlTableInfo> tableInfo_;
  const TZIDSqlTableInfo& table_;
  std::vector<bool> used_, early_mask_, order_mask_;
  void Fill(const std::vector<int>& fields);
  void FillUpTo(size_t stage);
  // The used fields Next reads, CompleteOrder and Complete, in that order;
  // the stages of the current record read so far.
  enum Stage { kEarly, kOrder, kLate, kStages };
  std::vector<int> stages_[kStages];
  size_t filled_ = kStages;
  // The current record's bytes in the memory layout: the path's buffer, or
  // where the cursor read it in place (a scan that reads no BLOB).
  const uint8_t* record_ = nullptr;
  TZIDVariant* slots_ = nullptr;
  size_t width_ = 0;
  bool blobs_ = false;               // one of them is a BLOB, memo or wide memo field
  TZIDLocalCursor* held_ = nullptr;  // the cursor whose access guard HoldAccess took
  std::map<std::string, std::unique_ptr<Path>> paths_;
  Path* path_ = nullptr;
  Mode mode_ = kNone;
  bool first_ = false;  // the record is in the buffer already (status firstStatus_)
  int firstStatus_ = 0;
  int field_ = -1;
  char affinity_ = 0;
  std::vector<TZIDVariant> keys_;
  std::vector<int> leadFields_;
  std::vector<TZIDVariant> leads_;
  size_t nextKey_ = 0;
  bool keyInBuffer_ = false;  // the key buffer holds keys_[0], the one key, as stored
  // The seek's index is unique on the lead fields and the field: a key has
  // one record at most, and no record after it is read to find the end.
  bool seekUnique_ = false;
  bool seekInteger_ = false;  // SeeksInteger
  // The run whose seeks this reader serves, the last key one of them
  // sought (sought_), and whether that seek ended on the leaf the one
  // before it left the cursor on (near_): then a seek for a key not below
  // it starts from where the cursor stands (SeekNextKey).
  uint64_t run_ = 0;
  bool sought_ = false;
  bool near_ = false;
  TZIDVariant soughtKey_;
  TZIDVariant key_, low_, high_;
  bool hasLow_ = false, hasHigh_ = false, lowInclusive_ = false, highInclusive_ = false;
  bool descending_ = false;  // the range's field descends along its index: from the high bound down
  bool backward_ = false;    // the scan goes from the index's end
};

// The readers a session keeps between runs, by source: a statement run
// again (a prepared one, a correlated subquery) finds its cursors open. A
// reader is taken only by a source it fits (same table definition, same
// fields); a schema change, a schema statement of the session, or more
// readers than kLimit close them all.
class TZIDSqlReaderCache {
 public:
  static constexpr size_t kLimit = 32;
  std::unique_ptr<TZIDSqlTableReader> Take(const TZIDSqlSourcePlan& source);
  void Keep(const TZIDSqlSourcePlan& source, std::unique_ptr<TZIDSqlTableReader> reader);
  // The writing cursor of a table's changes, likewise kept between them.
  std::unique_ptr<TZIDSqlTableCursor> TakeWriter(const std::shared_ptr<TZIDSqlTableInfo>& table);
  void KeepWriter(const std::shared_ptr<TZIDSqlTableInfo>& table, std::unique_ptr<TZIDSqlTableCursor> cursor);
  void Clear() {
    readers_.clear();
    writers_.clear();
  }

 private:
  bool Current();  // false (everything closed) when the schema changed since
  uint64_t version_ = 0;
  std::map<const TZIDSqlSourcePlan*, std::unique_ptr<TZIDSqlTableReader>> readers_;
  // By table definition, which the entry keeps alive.
  std::map<const TZIDSqlTableInfo*, std::pair<std::shared_ptr<TZIDSqlTableInfo>, std::unique_ptr<TZIDSqlTableCursor>>>
      writers_;
};

// One run of a statement: its parameter values; the readers of its sources
// come from the session's cache, or are opened at their first use.
class TZIDSqlRuntime {
 public:
  TZIDSqlRuntime(TZIDSqlSession& session, const std::vector<TZIDVariant>& params);
  ~TZIDSqlRuntime();
  const TZIDVariant& Param(int index) const;
  uint64_t RunId() const { return runId_; }
  TZIDSqlSession& Session() const { return session_; }
  // The rows of a statement's own query (a SELECT, the rows of an INSERT),
  // run once: kept nowhere but in what it gives.
  std::vector<TZIDSqlRow> RunQuery(TZIDSqlSelectPlan& plan);
  // The rows of a subquery; with maxRows, at least its first maxRows rows
  // (reading stops there when no later step needs more). An uncorrelated
  // one runs once per run, its rows kept for the run (SubqueryRows reads
  // them in place).
  std::vector<TZIDSqlRow> RunSelect(TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer, size_t maxRows = SIZE_MAX);
  // Each row of an uncorrelated query handed to `each` as it comes (a row
  // `each` may take the values of), none kept: a query whose rows must all
  // be there first (a compound, an order, a limit) runs whole, then hands
  // them out.
  void RunSelectEach(TZIDSqlSelectPlan& plan, const std::function<void(TZIDSqlRow&)>& each);
  // Each row handed to `each` as it is made, until `each` returns false: a
  // single query's rows as its reading gives them (OFFSET and LIMIT
  // applied on the way), a sorted one's as the sorter's merge gives them;
  // a compound, or groups that must be put in order after, run whole first.
  void RunSelectRows(TZIDSqlSelectPlan& plan, const std::function<bool(TZIDSqlRow&)>& each);
  const std::vector<TZIDSqlRow>& SubqueryRows(TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer);
  // The reader of a source, taken for one read of it and handed back after:
  // a source read again (a correlated subquery's) keeps its cursors.
  std::unique_ptr<TZIDSqlTableReader> TakeReader(const TZIDSqlSourcePlan& source);
  void GiveBack(const TZIDSqlSourcePlan& source, std::unique_ptr<TZIDSqlTableReader> reader);

 private:
  std::vector<TZIDSqlRow> Compute(TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer, size_t maxRows);

  TZIDSqlSession& session_;
  const std::vector<TZIDVariant>& params_;
  uint64_t runId_;
};

// A cursor on a table, opened (field lists built) in the database the
// table info names, of the session's connection: the one place that picks a
// table's database.
std::unique_ptr<TZIDLocalCursor> OpenTableCursor(TZIDSqlSession& session, const TZIDSqlTableInfo& table, bool readOnly);

// One field of a record buffer as a SQL value (see ReadRow).
TZIDVariant ReadField(const TZIDCursor& cursor, const uint8_t* buffer, int fieldNo);
// Reads a record buffer into SQL values; BLOB, memo and wide memo fields
// are read through a table cursor's BLOB streams (NULL through any other).
// The caller releases what the buffer cached (ReleaseRecordBuffer).
TZIDSqlRow ReadRow(const TZIDCursor& cursor, const uint8_t* buffer);
// Stores a SQL value into a field of a record buffer, converted to the
// field's type; a value the field cannot hold raises kSqlTypeError. BLOB,
// memo and wide memo fields are written through a table cursor's streams.
void StoreValue(const TZIDCursor& cursor, uint8_t* buffer, int fieldNo, const TZIDVariant& value);

}  // namespace zid
