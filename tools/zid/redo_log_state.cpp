// The redo log's state for `zid check` and `zid repair` (redo_log_state.h).
#include "redo_log_state.h"

#include "disk/file_info.h"
#include "disk/redo_log.h"

namespace zid::tool {

bool CheckRedoLog(const std::string& file, std::vector<std::string>& faults, std::ostream& out, bool keyGiven) {
  const TZIDRedoLogInfo info = ReadRedoLogInfo(file);
  // No log beside the file: nothing to report, and the file reads as committed.
  if (!info.present) return true;
  const std::string log = TZIDRedoLog::PathFor(file);
  switch (info.scan.end) {
    case TZIDLogScan::End::Foreign:
      faults.push_back("redo log " + log + ": belongs to another file (" + info.scan.reason +
                       "): a writer will not replay it and keeps it as " + log + ".foreign");
      // A foreign log is a fault but leaves the file readable, since no writer replays it.
      return true;
    case TZIDLogScan::End::Damaged:
      faults.push_back("redo log " + log + ": damaged (" + info.scan.reason + "); " + std::to_string(info.records) +
                       " whole records before the damage; 'zid repair' writes them and keeps the log as " + log +
                       ".damaged");
      return false;
    case TZIDLogScan::End::Clean:
      // Without the password an encrypted log's commits cannot be applied, so the message says so;
      // a clean log with no records prints nothing.
      if (info.records > 0 && info.scan.needsKey && !keyGiven)
        out << "redo log " << log << ": " << info.records
            << " commits waiting to be written in place, which need the password to be applied\n";
      else if (info.records > 0)
        out << "redo log " << log << ": " << info.records << " commits waiting to be written in place\n";
      return true;
  }
  // Reached only for an end value the switch does not list.
  return true;
}

}  // namespace zid::tool
