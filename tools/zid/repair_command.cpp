// `zid repair FILE [PASSWORD] [--empty-unreadable]`: rebuilds the file
// through FILE.tmp, as the repair the connection offers does, keeping every
// record, then checks what it built (as `zid check` does) and says what it
// changed, one line each:
// - a table whose listed name is empty or holds control characters (a
//   damaged name length runs into the entry's NUL padding) is copied under
//   a safe name: the trailing NULs dropped, any other control character
//   made '_', an empty name made "Table" and the identifier, a name another
//   table has taken given "_2", "_3", ...;
// - a BLOB, memo or wide-memo value that cannot be read (a compressed
//   block whose checksum fails, a reference to nothing) fails the repair,
//   every such value listed and the file left as it was; with
//   --empty-unreadable the record is kept with that field NULL instead.
// A table whose records cannot all be read fails the repair with the
// difference, and the file stays as it was; so does a table list in which
// two entries share a name (only the first can be opened by it). A rebuilt
// file in which the check still finds faults exits 1 listing them. A file
// another process has open is refused first, before anything of it or its
// log is touched. The redo log is dealt with by the rebuild's exclusive
// open, so never while another process writes beside it: one that belongs
// to another file is set aside unread (FILE-log.foreign); a damaged one
// has its whole records before the damage written in and is kept as
// FILE-log.damaged, each said in a line.
#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/database_rebuild.h"
#include "access/local_session.h"
#include "access/table_copy.h"
#include "check.h"
#include "command.h"
#include "disk/name_compare.h"
#include "disk/redo_log.h"
#include "password_option.h"
#include "rebuild.h"
#include "write_access.h"

namespace zid::tool {
namespace {

// The name a table is copied under when its own holds control characters.
std::string SafeTableName(const std::string& name, ObjectID id, const std::vector<std::string>& taken) {
  std::string safe = name;
  while (!safe.empty() && safe.back() == '\0') safe.pop_back();
  for (char& c : safe)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (safe.empty()) safe = "Table" + std::to_string(id);
  safe.resize(std::min<std::size_t>(safe.size(), 240));
  const auto isTaken = [&](const std::string& candidate) {
    for (const std::string& other : taken)
      if (SameNameIgnoringCase(other, candidate)) return true;
    return false;
  };
  std::string candidate = safe;
  for (int n = 2; isTaken(candidate); ++n) candidate = safe + "_" + std::to_string(n);
  return candidate;
}

bool NeedsSafeName(const std::string& name) {
  if (name.empty()) return true;
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

struct RepairPlan {
  std::vector<std::string> tables;             // in the order the rebuild copies them
  std::map<std::string, std::string> renames;  // listed name -> name in the rebuilt file
  // Entries that share their name with an earlier one: a table is opened
  // by name, so the rebuild would copy the earlier one twice and lose them.
  std::vector<std::string> unreachable;
};

RepairPlan PlanRepair(const std::string& file, const std::string& password) {
  TZIDDatabase db("zid");
  db.SetDatabaseName("zid-repair-plan");
  db.SetDatabaseFileName(file);
  db.SetPassword(password);
  db.SetReadOnly(true);
  db.SetSilentMode(true);
  db.Open();
  RepairPlan plan;
  plan.tables = db.EngineSession()->Database().ListTableNames();
  std::vector<std::string> taken;
  const std::vector<TZIDTableListEntry> entries = db.EngineSession()->Database().ListTableEntries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (SameNameIgnoringCase(entries[j].name, entries[i].name)) {
        plan.unreachable.push_back("table list entry " + std::to_string(i + 1) + " ('" + ZidShownName(entries[i].name) +
                                   "') has the name of entry " + std::to_string(j + 1) +
                                   ": only that one can be opened by name");
        break;
      }
  for (const TZIDTableListEntry& e : entries)
    if (!NeedsSafeName(e.name)) taken.push_back(e.name);
  for (const TZIDTableListEntry& e : entries)
    if (NeedsSafeName(e.name) && !plan.renames.count(e.name)) {
      plan.renames[e.name] = SafeTableName(e.name, e.tableID, taken);
      taken.push_back(plan.renames[e.name]);
    }
  db.Close();
  return plan;
}

// Puts the rebuild's own table copy back on every path.
class InstalledTableCopy {
 public:
  explicit InstalledTableCopy(TZIDTableCopyFunction copy) { ZIDSetTableCopyFunction(std::move(copy)); }
  ~InstalledTableCopy() { ZIDSetTableCopyFunction({}); }
  InstalledTableCopy(const InstalledTableCopy&) = delete;
  InstalledTableCopy& operator=(const InstalledTableCopy&) = delete;
};

std::string Count(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int Repair(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("repair", argv, {{"--empty-unreadable"}}, 1, 2, err)) return kExitUsage;
  const std::string& file = args[0];
  const bool emptyUnreadable = args.Has("--empty-unreadable");
  return RunReportingErrors(err, [&] {
    if (!std::filesystem::exists(file)) {
      err << "Error: " << file << " does not exist\n";
      return kExitFailed;
    }
    // Refused while in use, before anything is read or moved; said as every
    // command says it, naming the programs that hold the file.
    if (const std::string refusal = ZIDRebuildRefusal(file); !refusal.empty()) {
      err << "Error: " << InUseRefusal(file) << "\n";
      return kExitFailed;
    }
    // The password as the other commands take it (an option, ZID_PASSWORD,
    // a file, or asked at a terminal), or as the second argument.
    const std::string password = args.Positional().size() == 2 ? args[1] : ZidPasswordFor(file);
    // A redo log of another file is never written in; a damaged one gives
    // the whole records before its damage. Both are kept aside by the
    // rebuild's open, which holds the file alone.
    TZIDLogSalvage salvage([&](const std::string& report) { out << report << "\n"; });
    // The file's own settings: page size, extent, cipher, connections.
    const TZIDRebuildSettings settings = ReadRebuildSettings(file, password);
    const RepairPlan plan = PlanRepair(file, password);
    if (!plan.unreachable.empty()) {
      for (const std::string& line : plan.unreachable) err << line << "\n";
      err << "Error: the rebuild would lose " << Count(plan.unreachable.size(), "table", "tables")
          << " (listed above); the file stays as it was\n";
      return kExitFailed;
    }

    // Each BLOB value that cannot be read: where it is, and why.
    std::vector<std::pair<std::string, std::string>> unreadable;
    std::size_t copied = 0;
    const InstalledTableCopy copy([&](TZIDLocalSession& source, TZIDLocalSession& target, const std::string& name) {
      TZIDTableCopyOptions options;
      const auto rename = plan.renames.find(name);
      if (rename != plan.renames.end()) options.targetName = rename->second;
      // Every unreadable value is listed, the first one not ending the
      // copy; without the operator's word the rebuild then fails.
      options.emptyUnreadableBlob = [&](const TZIDUnreadableBlob& blob) {
        unreadable.emplace_back(
            "table " + ZidShownName(name) + ", record " + std::to_string(blob.record) + ", field " + blob.field,
            blob.reason);
      };
      ZIDCopyTable(source, target, name, options);
      if (++copied == plan.tables.size() && !unreadable.empty() && !emptyUnreadable)
        throw std::runtime_error(Count(unreadable.size(), "BLOB value cannot", "BLOB values cannot") +
                                 " be read (listed above); the file stays as it was. `zid repair " + file +
                                 " --empty-unreadable` keeps their records with those fields emptied (NULL)");
    });
    const std::string error = RebuildShowingProgress(settings, "repair");
    if (!error.empty()) {
      for (const auto& [where, reason] : unreadable) err << where << ": the value cannot be read: " << reason << "\n";
      err << "Error: " << error << "\n";
      return kExitFailed;
    }
    for (const auto& [from, to] : plan.renames)
      out << "table '" << ZidShownName(from) << "' renamed to '" << to
          << "': " << (from.empty() ? "its name was empty" : "its name held control characters") << "\n";
    for (const auto& [where, reason] : unreadable)
      out << where << ": emptied (NULL), the value could not be read: " << reason << "\n";

    // What was rebuilt must pass the check; what it still finds is left.
    const std::vector<std::string> left = ZidFileFaults(file, password);
    if (!left.empty()) {
      for (const std::string& fault : left) out << "left: " << fault << "\n";
      err << "Error: the repair left " << Count(left.size(), "fault", "faults") << " in " << file
          << " (listed above)\n";
      return kExitFailed;
    }
    out << "repaired " << file;
    if (!plan.renames.empty() || !unreadable.empty())
      out << ": " << Count(plan.renames.size(), "table", "tables") << " renamed, "
          << Count(unreadable.size(), "BLOB value", "BLOB values") << " emptied";
    out << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kRepair({"repair", "repair FILE [PASSWORD] [--empty-unreadable]",
                                   "rebuild a database through FILE.tmp, keeping every record and BLOB value", &Repair,
                                   "Every table is copied into FILE.tmp, which then replaces FILE, and the\n"
                                   "result is checked. A table whose name holds control characters is copied\n"
                                   "under a safe name. A BLOB value that cannot be read fails the repair and\n"
                                   "the file stays as it was; with --empty-unreadable the record is kept with\n"
                                   "that field emptied (NULL). Every change is printed, one line each.\n"});

}  // namespace
}  // namespace zid::tool
