// Reading the session slots and table locks of a file in use.
#include "disk/lock_survey.h"

#include "disk/active_sessions_file.h"
#include "disk/disk_page_manager.h"
#include "disk/lock_turns.h"
#include "disk/system_directory.h"
#include "disk/table_list_file.h"
#include "disk/table_locks_file.h"

namespace zid {
namespace {

// Closes the page manager on every path.
class ReadOnlyFile {
 public:
  ReadOnlyFile(const std::string& fileName, const std::string& password) {
    bool multiUser = true, needsRepair = false, readOnly = true;
    pages_.OpenDatabaseFile(fileName, TZIDPassword{password}, multiUser, false, needsRepair, readOnly);
  }
  ~ReadOnlyFile() {
    try {
      if (pages_.IsOpen()) pages_.CloseDatabaseFile();
    } catch (...) {}
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  TZIDDiskPageManager& Pages() { return pages_; }

 private:
  TZIDDiskPageManager pages_;
};

// Peeks at each session's lock bytes without taking them: kinds 0 to 4, then the record-lock byte
// reported as kind 5. A session is listed only when it holds at least one of these, so kinds stay
// ascending.
TZIDTableLockSurvey SurveyTable(TZIDDiskPageManager& pages, const TZIDTableListEntry& entry) {
  TZIDTableLockSurvey survey;
  survey.table = entry.name;
  TZIDTableLocksFile locks(pages);
  locks.Open(entry.locksStart);
  const std::int32_t n = locks.Connections();
  survey.exclusive = locks.PeekFileLocked();
  for (SessionID s = 0; s < n; ++s) {
    TZIDTableLockHolder holder;
    holder.session = s;
    for (int kind = 0; kind <= 4; ++kind)
      if (locks.PeekByteLocked(locks.KindPosition(kind, s))) holder.kinds.push_back(kind);
    // The record is read only while its lock byte is held, so holder.record means something only
    // when holdsRecord is true.
    if (locks.PeekByteLocked(locks.RecordLockPosition(s))) {
      holder.kinds.push_back(5);
      holder.holdsRecord = true;
      holder.record = locks.ReadRecordID(s);
    }
    if (!holder.kinds.empty()) survey.holders.push_back(std::move(holder));
  }
  // Starts at 1 because only kinds 1 to 4 take places in a queue. Kind 0 has no ring to ask about.
  for (int kind = 1; kind <= 4; ++kind)
    if (TZIDLockTurn::Waiting(pages.File(), locks.Key(), kind)) survey.waiting.push_back(kind);
  return survey;
}

}  // namespace

// Goes from the system directory to the active sessions file and then to the table list.
// ReadOnlyFile closes the page manager even if any step throws.
TZIDLockSurvey ZIDSurveyLocks(const std::string& fileName, const std::string& password) {
  ReadOnlyFile file(fileName, password);
  TZIDDiskPageManager& pages = file.Pages();
  TZIDSystemDirectory directory(pages);
  directory.Open();
  TZIDLockSurvey survey;
  TZIDActiveSessionsFile sessions(pages);
  sessions.Open(directory.Find(kDirectoryActiveSessions));
  survey.slotCount = sessions.SlotCount();
  // Slots are peeked in ascending order, which keeps slotsHeld ascending as the header promises.
  for (SessionID s = 0; s < survey.slotCount; ++s)
    if (sessions.PeekByteLocked(s)) survey.slotsHeld.push_back(s);

  TZIDTableListFile tables(pages);
  tables.Open(directory.Find(kDirectoryTableList));
  tables.Load();
  for (const TZIDTableListEntry& entry : tables.Entries()) survey.tables.push_back(SurveyTable(pages, entry));
  return survey;
}

}  // namespace zid
