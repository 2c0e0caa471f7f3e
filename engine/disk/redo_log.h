// TZIDRedoLog: the redo log beside a database file ("Fila.zid-log" for
// "Fila.zid"). A commit appends one record holding the after-images of
// every page and of the file header it writes (an encrypted database's
// pages plain under the log's stream cipher, see Sealed entries below),
// flushes the log once, and only then writes the same pages in place in
// the database file without flushing it. A checkpoint flushes the
// database file and empties the log.
//
// On-disk format. All integers are little-endian. The log starts with a
// 512-byte log header (one sector, so that it reaches the disk whole or not
// at all); commit records follow it back to back:
//
//   log header
//   offset size  field
//   0      4     magic "ZDLH"
//   4      2     format version (3; 4 for a run kept by writers beside
//                one another, see TZIDDiskPageManager's multi-user commits;
//                5 and 6 for those of an encrypted database, whose records
//                are of version 4)
//   6      2     page size of the database
//   8      8     run salt: a random number drawn each time the log is
//                emptied or created; every record of the run carries it
//   16     8     identity of the database (its file header's Identity)
//   24     8     base run: the run whose record last wrote the file header
//                when this run began (the file header's LogRun then)
//   32     4     CRC-32 of bytes [0, 32)
//   36     476   not used (zeros in a log this engine made; never read)
//
//   record (from offset 512)
//   0      4     record magic "ZDLG"
//   4      2     format version (3; 4: an encrypted database's, which may
//                hold sealed entries)
//   6      2     page size of the database
//   8      8     sequence number: the record before it + 1 (any value for
//                the first record of the run)
//   16     8     file offset of page 0 (page area start)
//   24     8     file offset of the file header
//   32     8     size the database file is cut to after the commit, or -1
//   40     4     entry count
//   44     4     body length B (bytes of the entries)
//   48     8     run salt (as in the log header)
//   56     8     flushed end: the log offset up to which the log was on the
//                disk when this record was written
//   64     B     entries, each: int32 page number (-1 = the 76-byte file
//                header), uint32 length L, then L bytes (see below)
//   64+B   4     CRC-32 (standard, zlib's) of bytes [0, 64 + B)
//   68+B   4     commit magic "CMIT"
//
// Entries. A record's entries go in this order: its nonce entry (sealed
// records, below), its pages (those written ahead of the record first; a
// page written ahead again has a later whole entry, which wins), and its
// file header entry, when it has one, last (a writer beside others reads a
// record's ChangeCount there, see FollowRun). A whole-page entry holds the
// page's bytes; it may be shorter than the page: the rest of the page is
// zeros. A change entry, marked by the top bit of L (the length is L
// without it), holds runs of uint16 offset, uint16 count and count bytes,
// ascending and inside the page, written over the page's image as the
// records before it in the same run leave it. A writer logs a change entry
// only for a page that an earlier record of the run holds and this record
// holds no other entry of; any other change entry makes the record
// invalid.
//
// Sealed entries (version 4). An encrypted database's record starts with a
// nonce entry (page number -2, 8 bytes: the nonce of the record's
// keystream, drawn for each record, never reused). A sealed entry (the
// second bit of L) holds the bytes after its 8-byte head (a whole page's,
// or a change entry's runs with their heads) as the plain page's, XORed
// with the keystream at their offset in the record's body; its page is
// enciphered with the page chaining when it is written in place. A change
// entry changes its page only in the form the run holds it (sealed or as
// stored). Other entries (the file header, free-space map pages, pages
// written ahead of a record) hold bytes as they go to the file. The CRC
// covers the bytes as written, so a reader without the key still tells a
// whole record; replaying one needs the key (crypto/stream_cipher.h).
//
// Recovery rule. The log header must be whole (magic, version, page size,
// CRC). Records are read from offset 512 while each one is whole: magic,
// version and page size right, the body inside the file, the CRC and the
// commit magic right, the run's salt, and its sequence number one above the
// record before. The whole records are applied in order — every entry's
// bytes written at its place, the file cut to the recorded size — and the
// database file is flushed before the log is emptied. After a record the
// file has the pages its file header counts (a writer beside others grows
// the file in place, outside its commits, so no record states that size):
// records replayed together leave the file at the size the last one's
// header counts, grown or cut, never cut to an earlier record's size under
// pages the later ones wrote. Applying a record twice writes the same bytes
// again, so replay is idempotent.
//
// What ends the log, and how:
// - A torn tail ends it quietly: a record cut off by a crash, the zeros the
//   log grows by, a record of an earlier run (another salt). A power loss
//   may keep any of the sectors written since the log's last flush, so a
//   record that is not whole may be followed by whole ones that were never
//   flushed either: only records whose flushed end lies past the bad one
//   prove it was on the disk.
// - Damage is reported, never skipped (TZIDLogScan): a record that is not
//   whole while a whole record of the same run after it says the log was on
//   the disk past it; a whole record of the run where the next one belongs
//   with another sequence number (records dropped or put out of order: a
//   record written again in another's place takes its number); a record
//   whose CRC holds but which asks for what no commit writes (a page number
//   past the file's pages, or past what the disk could ever have held for
//   the file, a size that cuts into the preamble or between pages or below
//   the pages its own file header counts, a file header whose page counts
//   disagree, a ChangeCount below the record's before it, a change entry
//   over a page the run does not hold); a log header that does not parse,
//   or one lost to zeros before whole records of a run written after a
//   flush of the log (a flush took the header to the disk with them).
// - A log of another database is never replayed (TZIDLogOwner). Every
//   file header a record holds names the record's run (its LogRun field,
//   written by the log). The log header's identity must be the file
//   header's (when both have one); the file header's LogRun must be the
//   run's salt (some of the run went in place) or the log header's base
//   run (the file as the run found it); and the file's ChangeCount must be
//   one the run's records lead from or to (the count before the first
//   record up to the last record's). A copy of the file restored from
//   another time, or another database put in its place, fails one.
//
// Emptying. A log is emptied by writing a new log header (a new salt): the
// records of the old run can no longer be taken for the new run's, however
// the sectors of the new records reach the disk. The new header is flushed
// before any new record is written over a run of more than one record
// (else a power loss could keep the old header and the old run's first
// records and lose later ones under new bytes, and replay a part of the old
// run over a file that holds all of it). A run of one record replayed whole
// again writes what the file already holds. The close deletes the log
// instead (a log that comes back after a power loss holds a whole run the
// file holds already).
//
// Names. The log's name is flushed (its directory) right after the log is
// created and before its first record is written, so that an acknowledged
// record never lives in a file whose name a power loss can drop. A log
// removed to void a record that must never replay (VoidFailedRecord) is
// removed for good the same way. The rebuild of a file (compact, repair)
// flushes its copy, removes both logs, flushes the directory, renames the
// copy over the file and flushes the directory again.
//
// Earlier logs. A log whose first bytes are a record ("ZDLG", versions 1
// and 2: a 48-byte head without salt and flushed end, records from offset
// 0) was written by an earlier engine; it is replayed by its own rule
// (whole records from offset 0, the first failing record ends it), which
// knows neither runs nor owners. The engine never writes one.
//
// The file grows ahead of its records in steps of zeros, so that most
// records are written over blocks the file already has.
//
// Sources: redo_log.cpp (the log's file and its run: opening, the log
// header, emptying and deleting), redo_log_append.cpp (writing records,
// pages written ahead, CancelLast), redo_log_read.cpp (reading and
// replaying records, HasRecord, StillHolds), redo_log_salvage.cpp (logs
// kept aside, TZIDLogSalvage); the constants of the format they share are
// in redo_log_format.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "disk/changed_runs.h"
#include "disk/database_file.h"
#include "disk/file_layout.h"
#include "disk/page_no_set.h"

namespace zid {

class TZIDStreamCipher;

// What one commit writes to the database file: whole pages, the file
// header, and a size to cut the file to. A page is held as stored, or,
// when sealed (an encrypted database's enciphered pages), plain: it is
// enciphered with the page chaining only when written in place, and goes
// to the log under the log's stream cipher. Whoever puts a page in pages
// says which (MarkSealed); the mark of a page no longer in pages means
// nothing.
struct TZIDCommitImage {
  std::map<PageNo, std::vector<std::uint8_t>> pages;
  TZIDPageNoSet sealed;
  std::optional<std::array<std::uint8_t, kFileHeaderSize>> header;
  std::int64_t fileSize = -1;  // -1: the size is not changed

  bool Empty() const { return pages.empty() && !header && fileSize < 0; }
  void Clear() {
    pages.clear();
    sealed.Clear();
    header.reset();
    fileSize = -1;
  }
  bool IsSealed(PageNo pageNo) const { return sealed.Contains(pageNo); }
  void MarkSealed(PageNo pageNo, bool isSealed) {
    if (isSealed) sealed.Insert(pageNo);
    else sealed.Erase(pageNo);
  }
  // Entries of later overwrite this one's.
  void Overlay(const TZIDCommitImage& later);
  void Overlay(TZIDCommitImage&& later);
};

// Where the records of a log apply: the geometry of the database file.
struct TZIDLogGeometry {
  std::uint16_t pageSize = 0;
  std::int64_t pageAreaStart = 0;
  std::int64_t headerPosition = 0;
  // An encrypted database's log key: sealed entries are read with it. Null:
  // they are not (their pages come back as zeros, TZIDLogScan::needsKey).
  const TZIDStreamCipher* cipher = nullptr;
};

// The database file a log is read against, as its header stands on the
// disk: a log of another file (or of another copy of this one) is never
// taken.
struct TZIDLogOwner {
  std::uint64_t identity = 0;  // 0: the file has none, not checked
  std::uint64_t logRun = 0;    // the run whose record last wrote the header
  std::int32_t changeCount = 0;
  std::int32_t totalPageCount = 0;
};

// How a reading of the log ended, beside the whole records it took.
struct TZIDLogScan {
  enum class End {
    Clean,    // at a torn tail, or the log is empty
    Damaged,  // at damage that is not a torn tail: the records after it are not taken
    Foreign,  // the log belongs to another file: nothing taken
  };
  End end = End::Clean;
  bool legacy = false;          // written by an earlier engine (records from offset 0)
  bool needsKey = false;        // sealed records read without the log's key: their pages are not in the image
  std::int64_t damagedAt = -1;  // offset of the first record not taken (Damaged)
  int damagedRecord = 0;        // its place in the run, from 1
  int wholeAfterDamage = 0;     // whole records of the run after it
  std::string reason;           // what is wrong, for messages
};

// While one is alive in the process, a writer that opens a database whose
// log is damaged writes the whole records before the damage into the file
// and keeps the log aside ("FILE-log.damaged"), and one that finds a log
// of another file keeps it aside ("FILE-log.foreign") and goes on without
// it, telling report what it did, instead of refusing to open it. For the
// repair by hand, whose open holds the file exclusively.
class TZIDLogSalvage {
 public:
  using Report = std::function<void(const std::string&)>;
  explicit TZIDLogSalvage(Report report);
  ~TZIDLogSalvage();
  TZIDLogSalvage(const TZIDLogSalvage&) = delete;
  TZIDLogSalvage& operator=(const TZIDLogSalvage&) = delete;
  static const Report* Active();

 private:
  Report report_;
  const TZIDLogSalvage* previous_;
};

class TZIDRedoLog {
 public:
  explicit TZIDRedoLog(std::string databaseFileName);
  ~TZIDRedoLog();
  TZIDRedoLog(const TZIDRedoLog&) = delete;
  TZIDRedoLog& operator=(const TZIDRedoLog&) = delete;

  static std::string PathFor(const std::string& databaseFileName);
  const std::string& Path() const { return path_; }

  // Where a reader's view of the log's whole records ends: the salt of the
  // run (an earlier engine's log: the sequence number of its first record)
  // and the place, number and CRC of the last record the view took.
  struct ViewMark {
    std::uint64_t runSalt = 0;
    std::int64_t lastRecord = -1;
    std::uint64_t lastSequence = 0;
    std::uint32_t lastCrc = 0;
  };
  // The whole records of the log file on disk, merged in order into one
  // image (later records win), and how many there were. A missing log is
  // an empty one. Records of another geometry end the log. mark: where
  // they end (StillHolds tells whether the log still holds them). With an
  // owner, a log of another file gives nothing and record page numbers
  // are checked against its pages too. With scan, the rest of the log is
  // searched for whole records after the first that fails, to tell damage
  // from a torn tail (recovery and checks; readers' views spare it).
  // With lastRecordOnly the image is the last whole record's alone (its
  // pages whole), records still counting them all.
  static TZIDCommitImage ReadCommitted(const std::string& path, const TZIDLogGeometry& geometry, int* records = nullptr,
                                       ViewMark* mark = nullptr, const TZIDLogOwner* owner = nullptr,
                                       TZIDLogScan* scan = nullptr, bool lastRecordOnly = false);
  // Renames the log file to the first free name of path + suffix,
  // path + suffix + ".2", ..., flushes the directory, and returns the name.
  static std::string SetAside(const std::string& path, const std::string& suffix);
  // Whether the log still starts with the run a view was taken from and
  // still holds the view's last record, byte for byte as its CRC says. A
  // record cancelled after it was whole (its writes in place undone) loses
  // its magic, and the one written in its place has other bytes: either
  // way the view must be taken again.
  static bool StillHolds(const std::string& path, const ViewMark& mark);

  // Appends one commit record for image and, with flush, flushes the log.
  // On failure nothing of the record stays valid and the error is raised.
  // base: the pages as the log's records since it was last emptied leave
  // them (null: none); a page found there is logged as its changed bytes.
  // A page in fullPages is logged whole all the same.
  void Append(const TZIDCommitImage& image, const TZIDLogGeometry& geometry, bool flush,
              const TZIDCommitImage* base = nullptr, const std::unordered_set<PageNo>* fullPages = nullptr);
  // A big commit's pages can go to the log ahead of the rest of its record
  // (without a flush), leaving memory: the next Append completes that
  // record, its head written last, so that a record cut off anywhere is
  // ignored. WriteAhead empties pages; AbandonAhead drops a record begun
  // (the commit failed). ReadWrittenAhead hands back the pages the last
  // record took ahead (for its writes in place), each a whole page.
  void WriteAhead(std::map<PageNo, std::vector<std::uint8_t>>& pages);
  void AbandonAhead() noexcept;
  bool WritingAhead() const { return openAt_ >= 0; }
  bool WroteAhead() const { return openAt_ < 0 && !spilled_.empty(); }
  // Each page is there once: a page written ahead again replaces its earlier
  // copy, and the pages the rest of the record holds are not among them (the
  // rest is newer), so the order in which they go in place beside the
  // record's other pages does not matter.
  void ReadWrittenAhead(const TZIDLogGeometry& geometry, const std::function<void(PageNo, const std::uint8_t*)>& visit);
  bool HasWrittenAhead() const { return !spilled_.empty(); }
  // A page written ahead, read back into page (false: not written ahead).
  bool ReadWrittenAheadPage(PageNo pageNo, const TZIDLogGeometry& geometry, std::uint8_t* page);
  std::vector<PageNo> WrittenAheadPageNos() const;
  // Flushes the records appended without a flush.
  void Flush();
  // Makes the record Append wrote last invalid again (a commit whose
  // in-place writes had to be undone, or whose flush failed). False when
  // that failed too: then CancelFailed() holds until a later CancelLast,
  // Reset or Discard succeeds, and the record may still be whole.
  bool CancelLast() noexcept;
  bool CancelFailed() const { return cancelFailed_; }
  // Empties the log: its first record is made invalid; the next record
  // goes to offset 0.
  void Reset();
  // Closes and deletes the log file (cuts it to nothing where it cannot be
  // deleted). Callers hold the database's allocation lock, and every
  // record in it is in the database file and flushed. forGood: the
  // directory is flushed too, so that the log cannot come back after a
  // power loss (its records must never replay).
  void Discard(bool forGood = false);
  // The identity of the database (its file header's), written into the
  // header of each run begun from now on.
  void SetIdentity(std::uint64_t identity) { identity_ = identity; }
  // The run whose record last wrote the file header as the file holds it
  // (its LogRun), the base of the next run begun. Set at open, and by a
  // writer that is not the only one before each record; the log keeps it
  // itself from then on (a run emptied after its records went in place
  // becomes the base).
  void SetBaseRun(std::uint64_t logRun) { baseRun_ = logRun; }
  // Makes the log ready for the next record (opened, its run begun) and
  // returns the salt of the run it goes to, which the record's copy of the
  // file header names.
  std::uint64_t OpenRun(const TZIDLogGeometry& geometry);
  // The ChangeCount the database file holds as the next record's commit
  // begins (a writer that is not the only one, under the database's
  // allocation lock). A whole record of the run that counts past it is a
  // commit that never reached the file: its process died between its
  // record and its writes in place, before the commit was reported done.
  // The next record takes its place, so that the run never replays it
  // over commits made without it.
  void SetFileChangeCount(std::int32_t count) { fileChangeCount_ = count; }
  // An encrypted database's log key (null: a plain database's log): its
  // records hold the pages the images mark sealed as sealed entries, plain
  // under this cipher; the pages written ahead of a record go as stored.
  void SetCipher(const TZIDStreamCipher* cipher) { cipher_ = cipher; }
  // Whether this process is the only one that writes or empties the log
  // (one writer): then the log is not read back at each record to notice
  // another process having emptied it.
  void SetSoleWriter(bool sole) { soleWriter_ = sole; }
  // Bytes of records written since the log was last emptied.
  std::int64_t Size() const { return end_ > kRecordsStart ? end_ - kRecordsStart : 0; }
  // Where the first record of a run goes: after the log header.
  static constexpr std::int64_t kRecordsStart = 512;
  // The highest page number a record written since the log was last
  // emptied holds, or that went ahead of one (-1: none); a replay may
  // write any of them.
  PageNo HighestPageNo() const { return highestPageNo_; }
  // Whether the log file holds a record at its start (another process left
  // one behind when it died in a commit).
  static bool HasRecord(const std::string& path);
  // Whether the log file starts with a whole log header (a run begun).
  static bool HoldsRun(const std::string& path);

 private:
  // Opens (creating) the log file, again if it was removed or replaced
  // since (a sole writer's records are copied to the new one), notices
  // another process having emptied it, and gives an empty log its header.
  void Attach();
  // A sole writer's log whose name went (removed or replaced): its log
  // header and records up to end_ copied to a new file of the name, and
  // flushed.
  void CopyRunToNewFile();
  // ReadCommitted looks again at what reads as damage (kDamageLooks times,
  // kDamageLookPauseMicros apart, until the same damage was seen
  // kStableDamageLooks times in a row; damage found somewhere else at every
  // look is a tail still being written).
  static constexpr int kDamageLooks = 5;
  static constexpr int kStableDamageLooks = 2;
  static constexpr int kDamageLookPauseMicros = 2000;
  // Writes the log header of a new run (a new salt) at offset 0.
  void BeginRun();
  // A writer that is not the only one: moves the end past the whole records
  // other processes appended to the run since this one's last, which were
  // flushed as they were written (see SetFileChangeCount for the one that
  // is not taken).
  void FollowRun();
  bool Empty() const { return end_ <= kRecordsStart; }

  std::string path_;
  TZIDDatabaseFile file_;
  std::int64_t end_ = 0;     // where the next record goes (0 or kRecordsStart: none yet)
  std::int64_t extent_ = 0;  // bytes the log file holds (records, then zeros)
  std::uint64_t salt_ = 0;   // of the run in the log header, 0: none written yet
  std::uint64_t identity_ = 0;
  std::uint64_t baseRun_ = 0;
  std::uint64_t lastHeaderRun_ = 0;              // the run of the last record that held the file header
  std::int64_t flushedEnd_ = 0;                  // the log was on the disk up to here
  int runRecords_ = 0;                           // records this writer appended in the run
  std::uint16_t pageSize_ = 0;                   // of the database, for the log header
  TZIDLogGeometry geometry_{};                   // of the database, for following the run
  std::optional<std::int32_t> fileChangeCount_;  // see SetFileChangeCount
  bool attachedForNext_ = false;                 // OpenRun attached the log for the next Append
  std::uint64_t nextSeq_ = 0;
  std::int64_t lastRecord_ = -1;  // offset of the record Append wrote last
  std::uint64_t lastSeq_ = 0;     // and its sequence number
  bool cancelFailed_ = false;
  bool cancelFlushFailed_ = false;  // until the log is removed
  bool soleWriter_ = false;
  PageNo highestPageNo_ = -1;
  const TZIDStreamCipher* cipher_ = nullptr;
  // Each record of an encrypted database's log draws its keystream's nonce:
  // a random base drawn once, counted up. Never the sequence number alone,
  // which a record written again in a cancelled one's place takes over.
  std::uint64_t nonceBase_ = 0;
  std::uint64_t noncesDrawn_ = 0;
  std::uint64_t recordNonce_ = 0;  // of the record being written
  std::uint64_t NextNonce();
  // How one page of the record being written goes to the log: whole
  // (its bytes up to the last non-zero one) or as runs of changed bytes.
  struct PageEntry {
    std::size_t length = 0;                  // bytes of the entry after its 8-byte head
    std::size_t firstRun = 0, runCount = 0;  // in runs_; none: a whole page
  };
  // A record begun ahead of its commit (WriteAhead).
  std::int64_t openAt_ = -1;      // its start, or -1
  std::int64_t openWritten_ = 0;  // where its next bytes go
  std::size_t openBody_ = 0;      // body bytes written so far
  std::uint32_t openEntries_ = 0;
  std::uint32_t openCrc_ = 0;  // CRC-32 of those bytes
  struct Spilled {
    PageNo pageNo;
    std::int64_t position;  // of its bytes in the log
    std::uint32_t length;
  };
  std::vector<Spilled> spilled_;                       // the pages written ahead, each once
  std::unordered_map<PageNo, std::size_t> spilledAt_;  // index in spilled_
  void ClearSpilled();
  // A page written ahead, read back whole into page.
  void ReadSpilled(const Spilled& s, const TZIDLogGeometry& geometry, std::uint8_t* page);

  std::vector<std::uint8_t> buffer_;
  std::vector<PageEntry> entries_;
  std::vector<TZIDChangedRun> runs_;

  // The steps of Append (redo_log_append.cpp): the record planned, its head
  // made, its entries written with a running CRC (RecordWriter), the log
  // grown past it and flushed, and what the log keeps of it.
  class RecordWriter;
  struct RecordPlan {
    std::size_t body = 0;  // bytes of the entries
    std::uint32_t entries = 0;
    bool nonceEntry = false;  // the record opens with its nonce
  };
  // The entries of image's pages into entries_ (and their runs into runs_),
  // the record's size refused when its body cannot be stored.
  RecordPlan PlanRecord(const TZIDCommitImage& image, bool ahead, const TZIDCommitImage* base,
                        const std::unordered_set<PageNo>* fullPages);
  // How one page goes: as runs of the bytes changed from before (when
  // given and they take at most half the page), else whole.
  PageEntry PlanPage(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>* before);
  void StoreRecordHead(std::uint8_t* head, const TZIDLogGeometry& geometry, std::uint64_t seq, std::int64_t fileSize,
                       const RecordPlan& plan) const;
  void WriteEntries(RecordWriter& writer, const TZIDCommitImage& image, bool nonceEntry);
  // The log grown in steps of zeros past a record ending at recordEnd.
  void GrowPast(std::int64_t recordEnd, bool flush);
  // The record at `at` voided after a failure (whole: all its bytes were
  // written).
  void RecordFailed(std::int64_t at, std::uint64_t seq, bool whole) noexcept;
  void RecordWritten(const TZIDCommitImage& image, bool ahead, std::int64_t at, std::uint64_t seq,
                     std::int64_t recordEnd);
};

}  // namespace zid
