// TZIDDataSet: the dataset model over one engine cursor. It keeps the
// dataset's state (closed, browsing, editing, inserting), the active record
// buffer with its RecordID and bookmark flag, the saved copy of a record
// being edited, and the field list built from the cursor's fields. It maps
// navigation, insert/append/edit/post/cancel/delete, record counts and
// numbers, bookmarks and field reads and writes onto the cursor, and turns
// a cursor status into EZIDEngineError. Finding the table and its
// connection is TZIDTable's (table_dataset.h); the cursor's work is the
// cursor's.
//
// The dataset's own errors of the general model ("Field '%s' not found",
// "Cannot perform this operation on an empty dataset", ...) are
// EDatabaseError prefixed with the dataset's name ("FilaT: "); the errors
// with a native number are EZIDException.
//
// Defined by concern: dataset.cpp opens and closes it and reads records
// into the active buffer; dataset_navigation.cpp moves it (counts, record
// numbers, bookmarks); dataset_editing.cpp inserts, edits, posts, cancels,
// searches keys and deletes; dataset_fields.cpp reads and writes field
// values; dataset_blobs.cpp the BLOB fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/blob_stream.h"
#include "access/cursor.h"
#include "access/database.h"
#include "disk/record_id.h"

namespace zid {

enum class TZIDDataSetState { Inactive, Browse, Edit, Insert, SetKey };

// One field of the dataset: definition taken from the cursor's field list.
struct TZIDDataSetField {
  std::string Name;
  uint8_t DataType = 0;
  int32_t Size = 0;  // the sized text and byte types; 0 otherwise (38 for GUID)
  bool Required = false;
  int FieldNo = 0;  // position in the cursor's field list
};

// A bookmark: a record's RecordID (6 bytes). Empty means none.
using TZIDBookmark = std::vector<uint8_t>;

struct TZIDSqlExpr;

class TZIDDataSet : public TZIDDatabaseClient {
 public:
  static constexpr int kBookmarkSize = 7;

  // name: the component's name, the prefix of its errors ("FilaT").
  explicit TZIDDataSet(std::string name, const void* owner = nullptr);
  ~TZIDDataSet() override;
  TZIDDataSet(const TZIDDataSet&) = delete;
  TZIDDataSet& operator=(const TZIDDataSet&) = delete;

  const std::string& Name() const { return name_; }

  // Connection properties; setting them needs a closed dataset.
  const std::string& DatabaseName() const { return databaseName_; }
  // "MEMORY" in any letter case switches InMemory on.
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on);
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool on);
  std::string CurrentVersion() const { return "5.18 "; }

  void Open();
  // A pending insert or edit is cancelled first (nothing is posted).
  void Close();
  bool Active() const { return state_ != TZIDDataSetState::Inactive; }
  TZIDDataSetState State() const { return state_; }
  // The connection the dataset works through while open (null otherwise).
  TZIDDatabase* Database() const { return database_; }

  // Navigation. Bof/Eof as the general model keeps them.
  void First();
  void Last();
  void Next();
  void Prior();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // No active record (an empty table, or closed).
  bool IsEmpty() const;

  void Insert();
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  // Key search on the active index (TZIDTable's IndexName): SetKey starts
  // an empty key (state SetKey) whose fields are set like a record's;
  // GotoKey makes the first record with that key active and answers true,
  // or leaves the active record as it was and answers false. Either way the
  // dataset is browsing again; Cancel drops the key.
  void SetKey();
  bool GotoKey();

  // The first record at or after the key (SetKey as for GotoKey); false
  // when every key is before it, the last record then active.
  bool GotoNearest();
  // For the key being set (SetKey, SetRangeStart, SetRangeEnd): how many
  // leading index fields it holds (0: all), whether a range end leaves its
  // own key out, and whether text values match the texts they begin.
  void SetKeyFieldCount(int count) { keyFieldCount_ = count; }
  void SetKeyExclusive(bool on) { keyExclusive_ = on; }
  void SetKeyPartial(bool on) { keyPartial_ = on; }
  // Searches with the key's values given in index order (fewer values than
  // index fields: a partial key).
  bool FindKey(const std::vector<TZIDVariant>& values);
  bool FindNearest(const std::vector<TZIDVariant>& values);

  // A range on the active index: SetRangeStart and SetRangeEnd each start
  // one end's key (state SetKey, fields set as a record's); ApplyRange
  // restricts the dataset to the records between them (an end never set
  // is open) and makes the first active. SetRange does it all with values
  // in index order. Navigation, RecordCount and RecNo see only the range;
  // a record edited out of it leaves the view. CancelRange ends it.
  void SetRangeStart();
  void SetRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TZIDVariant>& start, const std::vector<TZIDVariant>& end, bool startExclusive = false,
                bool endExclusive = false, bool partial = false);

  // A filter by callback: while Filtered is on, only records the callback
  // accepts are seen (it reads the record under test through the field
  // accessors). Navigation, RecordCount and RecNo follow.
  std::function<bool(TZIDDataSet&)> OnFilterRecord;
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  // Applies a changed OnFilterRecord while filtered.
  void RefreshFilter();
  // A filter by condition: the text of an SQL condition over the dataset's
  // fields (docs/sql.md: "Peso > 1000 AND Basc2 = 'Sim'"), checked when set
  // (a text that does not parse raises the SQL error naming its place) and
  // bound to the fields when the dataset opens (a name that is no field's
  // raises). While Filtered is on, only records for which it is true are
  // seen (a NULL condition is not true); with OnFilterRecord besides, both
  // must accept. "" removes it.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text);
  // How the condition compares texts (docs/memory-tables.md): without
  // letter case, and whether "= 'Ab*'" means "begins with Ab".
  const TZIDFilterOptions& FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(const TZIDFilterOptions& options);

  // The first record (in the dataset's order, through range and filter)
  // whose fields hold the values; it becomes active. False leaves the
  // active record as it was.
  bool Locate(const std::vector<std::string>& fieldNames, const std::vector<TZIDVariant>& values,
              TZIDLocateOptions options = {});
  // The result fields' values of that record, without moving; nullopt when
  // there is none.
  std::optional<std::vector<TZIDVariant>> Lookup(const std::vector<std::string>& keyFields,
                                                 const std::vector<TZIDVariant>& values,
                                                 const std::vector<std::string>& resultFields);

  int64_t RecordCount();
  // -1 while inserting or without an active record.
  int64_t RecNo();
  void SetRecNo(int64_t number);

  TZIDBookmark GetBookmark() const;
  void GotoBookmark(const TZIDBookmark& bookmark);
  bool BookmarkValid(const TZIDBookmark& bookmark);
  // 0 equal record numbers, 1 the first greater, -1 otherwise; an absent
  // second gives -1, an absent first 1, two absent 0.
  int CompareBookmarks(const TZIDBookmark& a, const TZIDBookmark& b);

  // Fields by name ("Field '%s' not found") or position.
  const std::vector<TZIDDataSetField>& Fields() const { return fields_; }
  const TZIDDataSetField& FieldByName(const std::string& name) const;
  const TZIDDataSetField* FindField(const std::string& name) const;
  // A text field's value of the active record (of the pending one while
  // editing or inserting); nullopt when it is null or there is no record.
  std::optional<std::string> GetText(const TZIDDataSetField& field) const;
  // Writes a text, cut to the field's Size; an empty text makes it null.
  void SetText(const TZIDDataSetField& field, const std::string& text);
  void SetNull(const TZIDDataSetField& field);
  // The same for the wide text kinds (UTF-16); a longer value is cut to the
  // field's size in characters.
  std::optional<std::u16string> GetWideText(const TZIDDataSetField& field) const;
  void SetWideText(const TZIDDataSetField& field, const std::u16string& text);
  // Date, time and date-time fields as calendar values: days since
  // 30 December 1899 with the time as the fraction of the day.
  std::optional<double> GetMoment(const TZIDDataSetField& field) const;
  void SetMoment(const TZIDDataSetField& field, double moment);
  // Raw access in the dataset layer's form (field_manager.h).
  bool GetData(const TZIDDataSetField& field, void* destination) const;
  void SetData(const TZIDDataSetField& field, const void* source);
  // The text of a field of the record at a bookmark, without moving.
  std::optional<std::string> GetTextAt(const TZIDBookmark& bookmark, const TZIDDataSetField& field);
  // The text of a field of the record with that 1-based number in the
  // table's order, without moving.
  std::optional<std::string> GetTextAtRecNo(int64_t number, const TZIDDataSetField& field);
  // Every field of that record as text (nullopt for null and for fields
  // that are not 8-bit text); empty when there is no such record.
  std::vector<std::optional<std::string>> GetTextsAtRecNo(int64_t number);

  // BLOB, memo and wide-memo fields (dataset_blobs.cpp). Their values are
  // read and written through BLOB streams; SetData refuses them (a record
  // must never take a reference to another record's value), SetNull clears
  // them. Writing needs an edit or insert (10007) on a dataset that is not
  // read-only ("Dataset is in read only mode").
  std::unique_ptr<TZIDBLOBStream> CreateBlobStream(const TZIDDataSetField& field, TZIDBlobStreamMode mode);
  // The whole value; nullopt when NULL.
  std::optional<std::vector<uint8_t>> GetBlob(const TZIDDataSetField& field);
  void SetBlob(const TZIDDataSetField& field, const std::vector<uint8_t>& bytes);
  // A memo's text as stored (the site's 8-bit code page).
  std::optional<std::string> GetMemoText(const TZIDDataSetField& field);
  void SetMemoText(const TZIDDataSetField& field, const std::string& text);
  // A wide memo's text (stored as UTF-16, little-endian).
  std::optional<std::u16string> GetWideMemoText(const TZIDDataSetField& field);
  void SetWideMemoText(const TZIDDataSetField& field, const std::u16string& text);
  // Called by a closing BLOB stream.
  void CloseBlobStream(TZIDCursorBlobStream& stream);

  // Told after every change of data or of the active record.
  std::function<void()> OnDataChange;

  // The dataset's cursor while open.
  TZIDCursor* Cursor() const { return cursor_.get(); }

  void CloseForDisconnect() override;

 protected:
  // Makes the cursor for the open dataset (TZIDTable: "Missing TableName
  // property" without a table name).
  virtual std::unique_ptr<TZIDCursor> CreateCursor(TZIDDatabase& database) = 0;
  [[noreturn]] void Fail(const std::string& message) const;
  void RequireClosed() const;
  // Attaches to the connection named DatabaseName (connecting it).
  TZIDDatabase& AttachDatabase();
  void DetachDatabase();

 private:
  // Which key the SetKey state is entering.
  enum class KeyTarget { Search, RangeStart, RangeEnd };
  void BuildFields();
  // Starts a key of a kind (state SetKey).
  void StartKey(KeyTarget target);
  // The key being set as a range end, kept for ApplyRange.
  void KeepRangeKey();
  // Writes values into the key's leading index fields.
  void SetKeyValues(const std::vector<TZIDVariant>& values);
  bool SearchKey(TZIDSearchKind kind);
  // Takes the record the cursor found as the active one.
  void TakeFound();
  // Hands the filter (or none) to the cursor.
  void InstallFilter();
  std::vector<int> FieldNos(const std::vector<std::string>& names) const;
  // Reads the cursor's record in mode into the active buffer; true when read.
  // `found`: the record FindKey has just positioned on (mode is then unused).
  int ReadInto(std::vector<uint8_t>& buffer, int mode, bool found = false);
  // Reads the record move puts the cursor on into buffer and puts the
  // cursor back where it was, also when a step raises; ReadInto's result.
  int ReadElsewhere(const std::function<void()>& move, std::vector<uint8_t>& buffer);
  // Positions the cursor on the buffer's record.
  void PositionOn(const std::vector<uint8_t>& buffer);
  // Re-reads the active record at the cursor's position, or the nearest one.
  void Resync();
  void SetEmpty();
  void NewRecordBuffer();
  void CheckEngineStatus(int status);
  void CheckActive(int code) const;
  // Refuses a closed dataset and posts a pending record before the active
  // record moves or a new one starts.
  void SettleBeforeMove();
  uint8_t* ValueBuffer() const;
  void RequireText(const TZIDFieldDef& def) const;
  std::optional<std::string> TextOf(const TZIDDataSetField& field, const uint8_t* buffer) const;
  void Changed();
  bool IsBlobField(const TZIDDataSetField& field) const;
  // A new record's BLOB and memo fields take their default values' text.
  void ApplyBlobDefaults();
  void RequireBlobWrite();
  // The active buffer is about to take another record, or none: the BLOB
  // streams opened on it are dropped.
  void FreeActiveBlobs();

  std::string name_;
  const void* owner_;
  std::string databaseName_;
  std::string sessionName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool inMemory_ = false;

  TZIDDataSetState state_ = TZIDDataSetState::Inactive;
  TZIDDatabase* database_ = nullptr;
  bool closingForDisconnect_ = false;
  std::unique_ptr<TZIDCursor> cursor_;
  std::vector<TZIDDataSetField> fields_;
  // Whether the cursor's fields, as fields_ was built from them, hold a
  // BLOB field (the BLOB steps of every field write are skipped if not).
  bool hasBlobFields_ = false;
  std::vector<uint8_t> active_;       // the active (or pending) record buffer
  std::vector<uint8_t> spare_;        // where ReadInto reads before it swaps
  bool hasRecord_ = false;            // active_ holds a stored record
  std::vector<uint8_t> savedActive_;  // the active record before Insert/Append
  bool savedHasRecord_ = false;
  std::vector<uint8_t> oldRecord_;  // saved copy of an edit
  std::vector<uint8_t> keyBuffer_;  // the key being set (state SetKey)
  // Which key keyBuffer_ is, and its options.
  KeyTarget keyTarget_ = KeyTarget::Search;
  int keyFieldCount_ = 0;
  bool keyExclusive_ = false;
  bool keyPartial_ = false;
  // The range ends set and not yet applied.
  std::optional<TZIDKeyBound> pendingStart_, pendingEnd_;
  bool filtered_ = false;
  // The record the filter callback is asked about (field reads see it).
  const uint8_t* filterRecord_ = nullptr;
  // The filter's text and its condition as parsed (bound at each install).
  std::string filterText_;
  std::shared_ptr<const TZIDSqlExpr> filterCondition_;
  TZIDFilterOptions filterOptions_;
  bool bof_ = true;
  bool eof_ = true;
};

}  // namespace zid
