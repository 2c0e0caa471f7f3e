// TZIDNameWatch: tells without a path lookup that the name of an open file
// still names it. A writer checks before each commit that its file was not
// removed or replaced under it (TZIDDatabaseFile::NamesOpenFile): a stat of
// the name on every commit costs a walk of the whole path. The watch asks
// the kernel (inotify, one instance shared by the process) to report any
// name created, removed or moved in the file's directory and any directory
// on its path moved or removed; while nothing was reported since the last
// full check, the name cannot name another file, and one read of the
// instance (nothing to read) answers instead of the stat.
//
// Where that cannot be proved the watch stays unsure and the caller checks
// by name as before: a path through a symbolic link or "..", no inotify (or
// its limits reached), a lost event, and a process forked from the one
// that made the instance (it must not read events meant for its parent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zid {

class TZIDNameWatch {
 public:
  TZIDNameWatch() = default;
  ~TZIDNameWatch() { Stop(); }
  TZIDNameWatch(const TZIDNameWatch&) = delete;
  TZIDNameWatch& operator=(const TZIDNameWatch&) = delete;

  // Watches the names leading to fileName (resolved against the current
  // directory now). Unsure until the first Confirm.
  void Start(const std::string& fileName);
  void Stop() noexcept;
  bool Started() const { return started_; }
  // True when nothing on the path changed since the last Confirm; false
  // when something did, or when the watch cannot tell. Without
  // readReports, only what the instance reported up to its last reading
  // counts (a caller that has just had it read for a watch of the same
  // directory spares the system call).
  bool Unchanged(bool readReports = true);
  // Called after the caller checked the name itself and found it right:
  // later changes are reported from here on.
  void Confirm();

 private:
  bool started_ = false;
  bool watching_ = false;  // the kernel watches the path for this object
  bool confirmed_ = false;
  std::vector<int> watches_;         // the file's directory first, then its ancestors
  std::vector<std::uint64_t> seen_;  // which watch each descriptor named when added
  std::uint64_t confirmedAt_ = 0;
};

}  // namespace zid
