// `zid sessions FILE`: who has a database open and what they lock: the
// session slots held, and for each table the table-lock kinds each session
// holds, the record it has locked and the kinds waited for. Read from the
// file's byte locks without taking any and without connecting
// (disk/lock_survey.h), so the processes at work on the file go on
// undisturbed.
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "disk/lock_survey.h"
#include "password_option.h"

namespace zid::tool {
namespace {

const char* KindName(int kind) {
  static const char* const names[] = {"open", "read", "edit", "transaction", "commit", "record"};
  return kind >= 0 && kind <= 5 ? names[kind] : "?";
}

int Sessions(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("sessions", argv, {}, 1, 1, err)) return kExitUsage;
  return RunReportingErrors(err, [&] {
    const TZIDLockSurvey survey = ZIDSurveyLocks(args[0], ZidPasswordFor(args[0]));
    if (survey.slotsHeld.empty()) {
      out << "no sessions (" << survey.slotCount << " slots)\n";
    } else if (survey.AllSlotsHeld() && survey.slotCount > 1) {
      out << "single-user: one process has the file open (all " << survey.slotCount << " slots held)\n";
    } else {
      out << "sessions:";
      for (SessionID s : survey.slotsHeld) out << " " << s;
      out << " (" << survey.slotsHeld.size() << " of " << survey.slotCount << " slots)\n";
    }
    for (const TZIDTableLockSurvey& table : survey.tables) {
      if (table.exclusive) out << "table " << table.table << ": open exclusively\n";
      for (const TZIDTableLockHolder& holder : table.holders) {
        out << "table " << table.table << ": session " << holder.session << ":";
        for (int kind : holder.kinds) out << " " << KindName(kind);
        if (holder.holdsRecord)
          out << " (record page " << holder.record.pageNo << " slot " << holder.record.slot << ")";
        out << "\n";
      }
      if (!table.waiting.empty()) {
        out << "table " << table.table << ": waiting for:";
        for (int kind : table.waiting) out << " " << KindName(kind);
        out << "\n";
      }
    }
    return kExitOk;
  });
}

const ZidCommandRegistrar kSessions({"sessions", "sessions FILE [--password TEXT]",
                                     "show who has a database open and the locks they hold", &Sessions,
                                     "Lists the session slots held (a multi-user process holds one per session,\n"
                                     "a single-user process all of them), then per table and session the lock\n"
                                     "kinds held: open, read, edit, transaction, commit, record (with the\n"
                                     "locked record), and the kinds sessions wait for in turn. Nothing is locked\n"
                                     "or changed to find this out.\n"});

}  // namespace
}  // namespace zid::tool
