// The checks that a database file may be written, and the names of the
// processes that have it open, read from /proc/PID/fd.
#include "write_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zid::tool {
namespace {

// Appended to every refusal, so each message tells the user the file was left untouched.
constexpr char kNothingChanged[] = "; nothing was changed";

// A bare file name has an empty parent path; "." then names the current directory, where the redo
// log would be made.
std::string DirectoryOf(const std::string& file) {
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Only the permission bits, setuid, setgid and sticky included, are printed as four octal digits:
// mode 0100644 gives "0644".
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string WriteRefusal(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  if (::access(file.c_str(), W_OK) != 0) {
    if (errno == EROFS) return file + " is read-only: it is on a read-only file system" + kNothingChanged;
    return file + " is read-only: its permissions (" + ModeText(st.st_mode) + ") do not let this user write it" +
           kNothingChanged;
  }
  const std::string directory = DirectoryOf(file);
  // Creating the redo log in the directory needs both write and search permission on it.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    const std::string why =
        errno == EROFS ? "it is on a read-only file system" : "this user may not create files in it";
    return "the directory " + directory + " is read-only (" + why + "), and a change to " + file +
           " needs its redo log " + file + "-log there" + kNothingChanged;
  }
  return {};
}

std::string InUseRefusal(const std::string& file) {
  const std::string who = ProcessesUsing(file);
  return file + " is in use by another program" + (who.empty() ? std::string() : " (" + who + ")") +
         " and cannot be changed while it has the file open (zid sessions " + file + " shows its sessions)" +
         kNothingChanged;
}

std::string ProcessesUsing(const std::string& file) {
  namespace fs = std::filesystem;
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return {};
  const std::string self = std::to_string(::getpid());
  std::string found;
  std::error_code ec;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    // Only numeric entries of /proc are processes; this process is skipped so that its own open of
    // the file is not reported.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code fdError;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      struct stat st {};
      // stat follows the descriptor's link to the open file; matching device and inode finds the
      // file even when it was opened under another path.
      if (::stat(fd.path().c_str(), &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino) continue;
      std::string name;
      std::getline(std::ifstream(process.path() / "comm"), name);
      found += (found.empty() ? "" : "; ") + (name.empty() ? "" : name + ", ") + "pid " + pid;
      // One matching descriptor is enough to name a process, so the rest of its descriptors are
      // not read.
      break;
    }
  }
  return found;
}

}  // namespace zid::tool
