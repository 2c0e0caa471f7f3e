// `zid check FILE`: the integrity of a database file. The table list: names
// of 1 to 255 characters without control characters, unique names and
// identifiers, and for each entry the start pages of its metadata, counters
// and locks files, live pages of those types named by no other entry. For
// every table: its record page index is a sound B-tree whose counters add
// up to the table's record count, every page it lists is marked used in the
// free-space map, a walk over the records finds as many as the count says,
// and every record index is a sound B-tree whose walk finds as many. For
// the file: every page the free-space map marks used holds a live page of a
// known type, and some table, index, BLOB value, BLOB page index or internal
// file reaches it (else it is a leaked page); a header whose CloseState says
// the file needs repair is a fault. A used page that holds nothing written
// since it was allocated (zeros, or the mark of a freed page) and that
// nothing reaches is an allocation whose commit has not come: a transaction
// of another process in progress, or one whose process died before its
// commit (multi-user allocations go to the file at once). It is named as
// reclaimable, not a fault: space only, and `zid repair` gives it back. BLOB values: every reference and page
// list of every record is followed (table/blob_check.h), every value is
// read through to its end as `zid dump`, `zid blob` and `zid export` read
// it (each compressed block's checksum), and a BLOB page the free-space
// map holds that no value reaches is a fault. Exit 0 when no
// fault is found, 1 with one line per fault. The file is opened read-only;
// nothing is changed, and the check holds the lock every commit takes, so
// that a file another process writes is read in one committed state. The
// redo log beside the file is checked first: commits waiting in it are
// told, a log of another file is a fault, and a damaged log is a fault
// that stops the check (the file cannot be read as committed).
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "blob_value.h"
#include "check.h"
#include "command.h"
#include "common/byte_order.h"
#include "common/exception.h"
#include "disk/disk_page_manager.h"
#include "disk/file_layout.h"
#include "disk/free_space.h"
#include "disk/name_compare.h"
#include "disk/page.h"
#include "index/get_record.h"
#include "password_option.h"
#include "progress.h"
#include "redo_log_state.h"
#include "table/blob_check.h"
#include "table/field_types.h"

namespace zid::tool {
namespace {

// Runs one check; a failure becomes a fault line.
void Expect(std::vector<std::string>& faults, const std::string& where, const std::function<void()>& check) {
  try {
    check();
  } catch (const std::exception& e) {
    faults.push_back(where + ": " + e.what());
  }
}

// The pages of every table, index, BLOB value and internal file, gathered
// for the leaked-page check; complete stays set while every structure could
// be walked. blobPages are the pages the records' BLOB values occupy.
struct ReachedPages {
  std::set<PageNo> pages;
  std::set<PageNo> blobPages;
  bool complete = true;
};

// Every BLOB, memo and wide-memo value read whole, record by record in the
// order `zid dump` lists them (and `zid blob` counts them): a value that
// cannot be read is a fault naming the record and the field, once: a value
// whose reference the BLOB check already found broken is not named again.
void ReadEveryBlobValue(TZIDLocalCursor& cursor, const std::string& where, std::vector<std::string>& faults) {
  const std::vector<std::string> known = faults;
  auto reported = [&](const std::string& at) {
    for (const std::string& fault : known)
      if (fault.starts_with(at + ":")) return true;
    return false;
  };
  std::vector<int> blobFields;
  for (int f = 0; f < cursor.CursorFields().Count(); ++f)
    if (IsBlobStorageType(cursor.CursorFields()[f].StorageType())) blobFields.push_back(f);
  if (blobFields.empty()) return;
  std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
  cursor.GoToBeginning();
  for (int64_t recordNo = 1; cursor.ReadRecord(buffer.data(), 1) == 0; ++recordNo) {
    for (const int fieldNo : blobFields) {
      const std::string at = UnreadableValueAt(where, recordNo, cursor.CursorFields()[fieldNo].Name);
      if (reported(at)) continue;
      try {
        ZidBlobValue(cursor, fieldNo, buffer.data());
      } catch (const std::exception& e) {
        faults.push_back(at + ": the value cannot be read: " + e.what());
      }
    }
  }
  cursor.ReleaseRecordBuffer(buffer.data());
}

// Answers whether the table's pages could all be walked.
bool CheckTable(TZIDDatabase& db, const std::string& name, std::vector<std::string>& faults, ReachedPages& reached) {
  TZIDCursorOptions options;
  options.ReadOnly = true;
  TZIDLocalCursor cursor(db.SharedEngineSession(), name, options);
  cursor.OpenTable();
  cursor.BuildFieldLists();
  TZIDDiskTableData& table = cursor.TableData();
  TZIDDiskRecordManager& records = *table.RecordManager();
  const SessionID session = cursor.SessionId();
  const std::string where = "table " + name;

  Expect(faults, where + ", record page index", [&] { records.PageIndex().Tree().Check(session); });
  Expect(faults, where + ", record page index totals", [&] { records.CheckTotal(session); });
  Expect(faults, where + ", free-space map", [&] {
    TZIDDatabaseFreeSpaceManager& freeSpace = db.EngineSession()->Database().PageManager().FreeSpace();
    records.PageIndex().ForEach(session, [&](int32_t pageNo, uint16_t) {
      if (!freeSpace.IsPageUsed(pageNo))
        faults.push_back(where + ": record page " + std::to_string(pageNo) + " is free in the free-space map");
      return true;
    });
  });
  Expect(faults, where + ", records", [&] {
    int64_t walked = 0;
    cursor.GoToBeginning();
    while (table.GetRecord(cursor, grmNext) == grOK) ++walked;
    if (walked != records.RecordCount)
      faults.push_back(where + ": " + std::to_string(walked) + " records found, the counters say " +
                       std::to_string(records.RecordCount));
  });
  bool blobsWalked = false;
  Expect(faults, where + ", BLOB values", [&] {
    ZIDCheckTableBlobs(table, session, where, faults, reached.blobPages);
    blobsWalked = true;
  });
  Expect(faults, where + ", BLOB values read", [&] { ReadEveryBlobValue(cursor, where, faults); });
  const TZIDIndexDefs& indexes = table.IndexManager()->IndexDefs();
  for (int i = 0; i < indexes.Count(); ++i) {
    const std::string index = indexes.At(i).Name;
    Expect(faults, where + ", index " + index,
           [&] { table.IndexManager()->GetIndex(indexes.At(i).ObjectID).Tree().Check(session); });
    // A damaged entry count of an index page leaves a sound-looking tree
    // that lists records twice or not at all: its walk counts them.
    Expect(faults, where + ", index " + index + " records", [&] {
      int64_t walked = 0;
      cursor.IndexObjectID = indexes.At(i).ObjectID;
      cursor.GoToBeginning();
      while (table.GetRecord(cursor, grmNext) == grOK) ++walked;
      if (walked != records.RecordCount)
        faults.push_back(where + ": index " + index + " lists " + std::to_string(walked) +
                         " records, the counters say " + std::to_string(records.RecordCount));
    });
  }
  cursor.IndexObjectID = -1;
  bool walked = false;
  Expect(faults, where + ", pages", [&] {
    table.ForEachPage(session, [&](PageNo p) { reached.pages.insert(p); });
    walked = true;
  });
  cursor.CloseTable();
  return walked && blobsWalked;
}

}  // namespace

std::string ZidShownName(const std::string& name) {
  static const char digits[] = "0123456789abcdef";
  std::string shown;
  for (const unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += digits[c >> 4];
      shown += digits[c & 15];
    }
  }
  return shown;
}

namespace {

// The table list: every name is 1 to 255 characters without control
// characters (a damaged length byte makes an empty name or one that runs
// into the padding and carries NUL bytes), names and identifiers are
// unique, and each entry names a metadata, a counters and a locks file: a
// live start page of that file's type, shared with no other entry.
void CheckTableList(TZIDDatabase& db, std::vector<std::string>& faults) {
  TZIDDiskPageManager& pages = db.EngineSession()->Database().PageManager();
  const std::vector<TZIDTableListEntry> entries = db.EngineSession()->Database().ListTableEntries();
  std::set<ObjectID> ids;
  std::set<PageNo> starts;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TZIDTableListEntry& e = entries[i];
    const std::string where = "table list entry " + std::to_string(i + 1) + " ('" + ZidShownName(e.name) + "')";
    if (e.name.empty()) faults.push_back(where + ": the name is empty");
    for (const unsigned char c : e.name)
      if (c < 0x20 || c == 0x7F) {
        faults.push_back(where + ": the name holds control characters (a damaged name length?)");
        break;
      }
    for (const std::string& other : names)
      if (!e.name.empty() && SameNameIgnoringCase(other, e.name))
        faults.push_back(where + ": the name is listed twice");
    names.push_back(e.name);
    if (e.tableID <= 0) faults.push_back(where + ": identifier " + std::to_string(e.tableID) + " is no identifier");
    else if (!ids.insert(e.tableID).second)
      faults.push_back(where + ": identifier " + std::to_string(e.tableID) + " belongs to another table as well");
    const std::pair<const char*, std::pair<PageNo, PageType>> files[] = {
        {"metadata", {e.metadataStart, kTableMetaDataPage}},
        {"counters", {e.countersStart, kTableMostUpdatedPage}},
        {"locks", {e.locksStart, kTableLocksPage}}};
    for (const auto& [file, start] : files) {
      const auto [page, type] = start;
      const std::string what = where + ": " + file + " file at page " + std::to_string(page);
      if (page <= 0 || page >= pages.FreeSpace().TotalPageCount()) {
        faults.push_back(what + " lies outside the file");
        continue;
      }
      if (!starts.insert(page).second) {
        faults.push_back(what + " is named twice in the table list");
        continue;
      }
      std::uint8_t header[kPageHeaderSize];
      PageType found = kUnknownPage;
      try {
        pages.ReadPagePart(header, page, kPageHeaderSize, 0);
        found = LoadLE<std::uint16_t>(header + page_header::kPageType);
        if (LoadLE<std::int32_t>(header + page_header::kPageVersion) == kFreedPageVersion) found = kEmptyPage;
      } catch (const EZIDException&) {}
      if (found != type)
        faults.push_back(what + " is no " + file + " file (page type " + std::to_string(found) + ", expected " +
                         std::to_string(type) + ")");
    }
  }
}

// Pages the free-space map marks used must be live pages of a known type
// that a table, an index, a BLOB value or an internal file reaches; a used
// page that nothing reaches is leaked (lost to every later allocation),
// unless nothing was ever written in it: then it is reclaimable.
void CheckUsedPages(TZIDDatabase& db, const ReachedPages& reached, std::vector<std::string>& faults,
                    std::vector<PageNo>& reclaimable) {
  TZIDDiskPageManager& pages = db.EngineSession()->Database().PageManager();
  TZIDDatabaseFreeSpaceManager& freeSpace = pages.FreeSpace();
  for (PageNo p : reached.blobPages)
    if (p >= freeSpace.TotalPageCount() || freeSpace.IsMapPage(p) || !freeSpace.IsPageUsed(p))
      faults.push_back("BLOB page " + std::to_string(p) + " holds a value but is free in the free-space map");
  ProgressBar progress("check", freeSpace.TotalPageCount());
  for (PageNo p = 0; p < freeSpace.TotalPageCount(); ++p) {
    progress.Update(p + 1);  // the last page makes 100 %
    if (freeSpace.IsMapPage(p) || !freeSpace.IsPageUsed(p)) continue;
    // The header alone, which is never enciphered: the pages of
    // direct-access files are stored plain even in an encrypted database.
    std::uint8_t header[kPageHeaderSize];
    bool read = true;
    try {
      pages.ReadPagePart(header, p, kPageHeaderSize, 0);
    } catch (const EZIDException&) {
      read = false;
    }
    const PageType type = read ? LoadLE<std::uint16_t>(header + page_header::kPageType) : kUnknownPage;
    const std::int32_t version = read ? LoadLE<std::int32_t>(header + page_header::kPageVersion) : kFreedPageVersion;
    const bool reachedHere = reached.pages.count(p) || reached.blobPages.count(p);
    const bool unwritten = read && (type <= kEmptyPage || version == kFreedPageVersion);
    if (unwritten && reached.complete && !reachedHere) reclaimable.push_back(p);
    else if (!read || type <= kEmptyPage || type > kLastPageType || version == kFreedPageVersion)
      faults.push_back("page " + std::to_string(p) + " is used in the free-space map but holds no live page (type " +
                       std::to_string(type) + ")");
    else if (type == kTableBlobPage && !reached.blobPages.count(p))
      faults.push_back("BLOB page " + std::to_string(p) + " is used by no record");
    else if (reached.complete && !reachedHere)
      faults.push_back(
          "page " + std::to_string(p) + " (type " + std::to_string(type) +
          ") is used in the free-space map but no table, index or internal file reaches it: a leaked page");
  }
}

// The pages as a note names them: the first few numbers, then how many more.
std::string PageList(const std::vector<PageNo>& pages) {
  constexpr std::size_t kShown = 8;
  std::string list;
  for (std::size_t i = 0; i < pages.size() && i < kShown; ++i) list += (i ? ", " : "") + std::to_string(pages[i]);
  if (pages.size() > kShown) list += " and " + std::to_string(pages.size() - kShown) + " more";
  return list;
}

}  // namespace

std::vector<std::string> ZidFileFaults(const std::string& file, const std::string& password,
                                       std::vector<std::string>* notes) {
  TZIDDatabase db("zid");
  db.SetDatabaseName("zid-check");
  db.SetDatabaseFileName(file);
  db.SetPassword(password);
  db.SetReadOnly(true);
  db.SetSilentMode(true);
  db.Open();
  std::vector<std::string> faults;
  {
    // One committed state, even while another process writes the file.
    TZIDDiskPageManager& pages = db.EngineSession()->Database().PageManager();
    TZIDDiskPageManager::ReadSnapshot snapshot(pages);
    if (pages.Header().CloseState != kCloseStateConsistent)
      faults.push_back("file header: CloseState " + std::to_string(pages.Header().CloseState) +
                       ": the file was not closed correctly and needs repair");
    Expect(faults, "table list", [&] { CheckTableList(db, faults); });
    ReachedPages reached;
    Expect(faults, "internal files", [&] {
      reached.complete = false;
      db.EngineSession()->Database().ForEachInternalPage([&](PageNo p) { reached.pages.insert(p); });
      reached.complete = true;
    });
    for (const std::string& name : db.GetTableNames()) {
      // A table that could not be opened or walked may own any page.
      bool walked = false;
      Expect(faults, "table " + name, [&] { walked = CheckTable(db, name, faults, reached); });
      if (!walked) reached.complete = false;
    }
    std::vector<PageNo> reclaimable;
    Expect(faults, "free-space map", [&] { CheckUsedPages(db, reached, faults, reclaimable); });
    if (!reclaimable.empty() && notes)
      notes->push_back(std::to_string(reclaimable.size()) + (reclaimable.size() == 1 ? " page" : " pages") +
                       " allocated and never written, reached by nothing (" + PageList(reclaimable) +
                       "): a transaction not committed, in progress or ended with its process; reclaimable, "
                       "not a fault: 'zid repair' gives them back");
    if (!reached.complete)
      faults.push_back("leaked pages not looked for: not every table and internal file could be walked");
  }
  db.Close();
  return faults;
}

namespace {

int Check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: zid check FILE\n";
    return 2;
  }
  return RunReportingErrors(err, [&] {
    std::vector<std::string> faults;
    if (!CheckRedoLog(args[0], faults, out, !ZidPassword().password.empty())) {
      // The file cannot be read as committed while its log is damaged.
      for (const std::string& fault : faults) out << fault << "\n";
      out << args[0] << ": not checked further until the redo log is dealt with\n";
      return 1;
    }
    std::vector<std::string> notes;
    const std::vector<std::string> fileFaults = ZidFileFaults(args[0], ZidPasswordFor(args[0]), &notes);
    faults.insert(faults.end(), fileFaults.begin(), fileFaults.end());
    for (const std::string& note : notes) out << note << "\n";
    if (faults.empty()) {
      out << args[0] << ": no faults found\n";
      return 0;
    }
    for (const std::string& fault : faults) out << fault << "\n";
    return 1;
  });
}

const ZidCommandRegistrar kCheck({"check", "check FILE", "check a database's integrity; exit 1 with the faults found",
                                  &Check});

}  // namespace
}  // namespace zid::tool
