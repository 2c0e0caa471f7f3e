// A survey of who has a database file open and what they lock: the
// session slots held, and per table the table-lock kinds each session holds,
// the record each session has locked and the kinds sessions wait for in
// turn (lock_turns.h). Everything is read from the byte locks without
// taking any (TZIDDatabaseFile::PeekRegionLocked), and no
// session is connected, so the processes at work on the file are not
// disturbed. The positions are those of the active sessions file and the
// tables' locks files (active_sessions_file.h, table_locks_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "disk/record_id.h"

namespace zid {

struct TZIDTableLockHolder {
  SessionID session = 0;
  std::vector<int> kinds;  // table-lock kinds 0..5 held, ascending
  bool holdsRecord = false;
  RecordID record;  // the locked record while holdsRecord
};

struct TZIDTableLockSurvey {
  std::string table;
  bool exclusive = false;  // the locks file's whole-file lock is held (kind 6)
  std::vector<TZIDTableLockHolder> holders;
  std::vector<int> waiting;  // table-lock kinds some session waits for in turn, ascending
};

struct TZIDLockSurvey {
  std::int32_t slotCount = 0;
  std::vector<SessionID> slotsHeld;         // ascending
  std::vector<TZIDTableLockSurvey> tables;  // in the table list's order

  // Every slot is held: one single-user process has the file open (or every
  // multi-user connection is taken).
  bool AllSlotsHeld() const { return slotCount > 0 && std::int32_t(slotsHeld.size()) == slotCount; }
};

// Opens fileName read-only without a session and surveys it.
TZIDLockSurvey ZIDSurveyLocks(const std::string& fileName, const std::string& password = {});

}  // namespace zid
