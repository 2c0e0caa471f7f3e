// TZIDRedoLog: the redo log beside a database file ("Fila.zid-log" for
// "Fila.zid"). A commit appends one record holding the after-images of
// every page and of the file header it writes, exactly as they go to the
// database file (enciphered pages stay enciphered, so replaying needs no
// password), flushes the log once, and only then writes the same bytes in
// place in the database file without flushing it. A checkpoint flushes the
// database file and empties the log.
//
// On-disk format. The log is a run of commit records from offset 0; all
// integers are little-endian:
//
//   offset size  field
//   0      4     record magic "ZDLG"
//   4      2     format version (1)
//   6      2     page size of the database
//   8      8     sequence number: the record before it + 1 (any value for
//                the record at offset 0)
//   16     8     file offset of page 0 (page area start)
//   24     8     file offset of the file header
//   32     8     size the database file is cut to after the commit, or -1
//   40     4     entry count
//   44     4     body length B (bytes of the entries)
//   48     B     entries, each: int32 page number (-1 = the 76-byte file
//                header), uint32 length L, then L bytes (see below)
//   48+B   4     CRC-32 (standard, zlib's) of bytes [0, 48 + B)
//   52+B   4     commit magic "CMIT"
//
// Entries. A whole-page entry holds the page's bytes; it may be shorter
// than the page: the rest of the page is zeros. Version 2 records may also
// hold change entries, marked by the top bit of L (the length is L without
// it): runs of uint16 offset, uint16 count and count bytes, ascending and
// inside the page, written over the page's image as the records before it
// in the same log leave it. A writer logs a change entry only for a page
// that an earlier record since the log was last emptied holds; a change
// entry for a page no earlier record holds ends the log like any damage.
// A record without change entries is written as version 1, which earlier
// readers of the log take.
//
// Recovery rule. Records are read from offset 0 while each one is whole:
// magic, version and page size right, the body inside the file, the CRC and
// the commit magic right, and its sequence number one above the record
// before. The first record that fails ends the log: a torn tail (a record
// cut off by a crash, or the stale remains of an earlier run of the log) is
// ignored. The whole records are applied in order — every entry's bytes
// written at its place, the file cut to the recorded size — and the
// database file is flushed before the log is emptied. Applying a record
// twice writes the same bytes again, so replay is idempotent. A log is
// emptied by zeroing its first magic (cheap, no change of size) or by
// cutting it to nothing. The file grows ahead of its records in steps of
// zeros (a zero magic ends the log like any other torn tail), so that
// most records are written over blocks the file already has.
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

namespace zid {

// What one commit writes to the database file: whole pages as stored, the
// file header, and a size to cut the file to.
struct TZIDCommitImage {
  std::map<PageNo, std::vector<std::uint8_t>> pages;
  std::optional<std::array<std::uint8_t, kFileHeaderSize>> header;
  std::int64_t fileSize = -1;  // -1: the size is not changed

  bool Empty() const { return pages.empty() && !header && fileSize < 0; }
  void Clear() {
    pages.clear();
    header.reset();
    fileSize = -1;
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
};

class TZIDRedoLog {
 public:
  explicit TZIDRedoLog(std::string databaseFileName);
  ~TZIDRedoLog();
  TZIDRedoLog(const TZIDRedoLog&) = delete;
  TZIDRedoLog& operator=(const TZIDRedoLog&) = delete;

  static std::string PathFor(const std::string& databaseFileName);
  const std::string& Path() const { return path_; }

  // Where a reader's view of the log's whole records ends: the sequence
  // number of the record at offset 0 (it names this run of the log) and the
  // place, number and CRC of the last record the view took.
  struct ViewMark {
    std::uint64_t firstSequence = 0;
    std::int64_t lastRecord = -1;
    std::uint64_t lastSequence = 0;
    std::uint32_t lastCrc = 0;
  };
  // The whole records of the log file on disk, merged in order into one
  // image (later records win), and how many there were. A missing log is
  // an empty one. Records of another geometry end the log. mark: where
  // they end (StillHolds tells whether the log still holds them).
  static TZIDCommitImage ReadCommitted(const std::string& path, const TZIDLogGeometry& geometry,
                                       int* records = nullptr, ViewMark* mark = nullptr);
  // Whether the log still starts with the run a view was taken from and
  // still holds the view's last record, byte for byte as its CRC says. A
  // record cancelled after it was whole (its writes in place undone) loses
  // its magic, and the one written in its place has other bytes: either
  // way the view must be taken again.
  static bool StillHolds(const std::string& path, const ViewMark& mark);
  // The sequence number of the record at the log's start: false when the
  // log is missing or empty. Once emptied, a log never starts again with
  // the same number (a writer counts on from its last record, a new one
  // starts at random), so a reader's view of whole records taken earlier
  // is gone when this no longer gives the number it had.
  static bool FirstSequence(const std::string& path, std::uint64_t* sequence);

  // Appends one commit record for image and, with flush, flushes the log.
  // On failure nothing of the record stays valid and the error is raised.
  // base: the pages as the log's records since it was last emptied leave
  // them (null: none); a page found there is logged as its changed bytes.
  // A page in fullPages is logged whole all the same.
  void Append(const TZIDCommitImage& image, const TZIDLogGeometry& geometry, bool flush,
              const TZIDCommitImage* base = nullptr,
              const std::unordered_set<PageNo>* fullPages = nullptr);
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
  void ReadWrittenAhead(const TZIDLogGeometry& geometry,
                        const std::function<void(PageNo, const std::uint8_t*)>& visit);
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
  // record in it is in the database file and flushed.
  void Discard();
  // Whether this process is the only one that writes or empties the log
  // (one writer): then the log is not read back at each record to notice
  // another process having emptied it.
  void SetSoleWriter(bool sole) { soleWriter_ = sole; }
  // Bytes of records written since the log was last emptied.
  std::int64_t Size() const { return end_; }
  // The highest page number a record written since the log was last
  // emptied holds, or that went ahead of one (-1: none); a replay may
  // write any of them.
  PageNo HighestPageNo() const { return highestPageNo_; }
  // Whether the log file holds a record at its start (another process left
  // one behind when it died in a commit).
  static bool HasRecord(const std::string& path);

 private:
  // Opens (creating) the log file, again if it was removed or replaced
  // since (a sole writer's records are copied to the new one), and notices
  // another process having emptied it.
  void Attach();

  std::string path_;
  TZIDDatabaseFile file_;
  std::int64_t end_ = 0;          // where the next record goes
  std::int64_t extent_ = 0;       // bytes the log file holds (records, then zeros)
  std::uint64_t firstSeq_ = 0;    // sequence number of the record at 0
  std::uint64_t nextSeq_ = 0;
  std::int64_t lastRecord_ = -1;  // offset of the record Append wrote last
  std::uint64_t lastSeq_ = 0;     // and its sequence number
  bool cancelFailed_ = false;
  bool soleWriter_ = false;
  PageNo highestPageNo_ = -1;
  // How one page of the record being written goes to the log: whole
  // (its bytes up to the last non-zero one) or as runs of changed bytes.
  struct PageEntry {
    std::size_t length = 0;  // bytes of the entry after its 8-byte head
    std::size_t firstRun = 0, runCount = 0;  // in runs_; none: a whole page
  };
  // A record begun ahead of its commit (WriteAhead).
  std::int64_t openAt_ = -1;       // its start, or -1
  std::int64_t openWritten_ = 0;   // where its next bytes go
  std::size_t openBody_ = 0;       // body bytes written so far
  std::uint32_t openEntries_ = 0;
  std::uint32_t openCrc_ = 0;      // CRC-32 of those bytes
  struct Spilled {
    PageNo pageNo;
    std::int64_t position;  // of its bytes in the log
    std::uint32_t length;
  };
  std::vector<Spilled> spilled_;   // the pages written ahead, each once
  std::unordered_map<PageNo, std::size_t> spilledAt_;  // index in spilled_
  void ClearSpilled();
  // A page written ahead, read back whole into page.
  void ReadSpilled(const Spilled& s, const TZIDLogGeometry& geometry, std::uint8_t* page);

  std::vector<std::uint8_t> buffer_;
  std::vector<PageEntry> entries_;
  std::vector<TZIDChangedRun> runs_;
};

}  // namespace zid
