// The process's inotify instance and the watches on it, shared by every
// TZIDNameWatch (name_watch.h).
#include "disk/name_watch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace zid {
namespace {

constexpr std::uint32_t kDirectoryMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kAncestorMask = IN_DELETE_SELF | IN_MOVE_SELF;

struct Registry;
Registry* gRegistry = nullptr;
void TheRegistryInChild();

// Every change the instance reports gets the next stamp; a watch knows the
// stamp of its last change (or of its making), a TZIDNameWatch the stamp
// at which its caller last confirmed the name.
struct Registry {
  struct Entry {
    int refs = 0;
    std::uint64_t made = 0;  // tells a reused descriptor from this one
    std::uint64_t lastChange = 0;
  };
  std::mutex mutex;
  int fd = -1;
  bool unavailable = false;
  bool forked = false;  // this process is a fork of the one that made fd
  std::uint64_t stamp = 0;
  std::uint64_t lostAt = 0;  // the last time events were lost
  std::unordered_map<int, Entry> entries;

  // The instance, made at the first use; -1 where there is none or the
  // process is a fork of the one that made it.
  int Instance() {
    if (fd >= 0) return forked ? -1 : fd;
    if (unavailable) return -1;
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      unavailable = true;
      return -1;
    }
    // Held across fork, so that a child never inherits it locked by a
    // thread that does not exist there.
    ::pthread_atfork([] { gRegistry->mutex.lock(); }, [] { gRegistry->mutex.unlock(); }, [] { TheRegistryInChild(); });
    return fd;
  }

  // Reads every queued event; false when the instance cannot be read.
  bool Drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++stamp;
        if (event->mask & IN_Q_OVERFLOW) lostAt = stamp;
        auto it = entries.find(event->wd);
        if (it != entries.end()) {
          it->second.lastChange = stamp;
          // The kernel dropped the watch (its directory is gone).
          if (event->mask & IN_IGNORED) entries.erase(it);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

Registry& TheRegistry() {
  static Registry* registry = gRegistry = new Registry;  // outlives every static watch
  return *registry;
}

// A forked child shares the parent's instance: it must never read the
// events the parent waits for, so its watches stay unsure.
void TheRegistryInChild() {
  gRegistry->forked = true;
  gRegistry->mutex.unlock();
}

// The directories from the file's own to the root, or none when the path
// goes through a symbolic link or "..": a change of the link would not be
// reported.
std::vector<std::filesystem::path> DirectoriesOf(const std::string& fileName) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::path(fileName).is_absolute() ? fs::path(fileName) : fs::current_path(error) / fileName;
  if (error) return {};
  for (const fs::path& part : path)
    if (part == "..") return {};
  path = path.lexically_normal();
  fs::path directory = path.parent_path();
  char real[PATH_MAX];
  if (!::realpath(directory.c_str(), real) || directory != fs::path(real)) return {};
  std::vector<fs::path> directories;
  for (;;) {
    directories.push_back(directory);
    if (directory == directory.root_path()) break;
    directory = directory.parent_path();
  }
  return directories;
}

}  // namespace

void TZIDNameWatch::Start(const std::string& fileName) {
  Stop();
  started_ = true;
  const std::vector<std::filesystem::path> directories = DirectoriesOf(fileName);
  if (directories.empty()) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  const int fd = registry.Instance();
  if (fd < 0) return;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const std::uint32_t mask = (i == 0 ? kDirectoryMask : kAncestorMask) | IN_ONLYDIR | IN_MASK_ADD;
    const int wd = ::inotify_add_watch(fd, directories[i].c_str(), mask);
    if (wd < 0) break;
    Registry::Entry& entry = registry.entries[wd];
    if (entry.refs++ == 0) entry.made = entry.lastChange = ++registry.stamp;
    watches_.push_back(wd);
    seen_.push_back(entry.made);
  }
  watching_ = watches_.size() == directories.size();
  if (!watching_) {
    // Not the whole path: no better than none. (The registry's lock is
    // held, so the entries are released here rather than by Stop.)
    for (std::size_t i = 0; i < watches_.size(); ++i) {
      auto it = registry.entries.find(watches_[i]);
      if (it != registry.entries.end() && it->second.made == seen_[i] && --it->second.refs == 0) {
        ::inotify_rm_watch(fd, watches_[i]);
        registry.entries.erase(it);
      }
    }
    watches_.clear();
    seen_.clear();
  }
}

void TZIDNameWatch::Stop() noexcept {
  if (!watches_.empty()) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    const int fd = registry.Instance();
    for (std::size_t i = 0; i < watches_.size(); ++i) {
      auto it = registry.entries.find(watches_[i]);
      if (it == registry.entries.end() || it->second.made != seen_[i]) continue;
      if (--it->second.refs == 0) {
        if (fd >= 0) ::inotify_rm_watch(fd, watches_[i]);
        registry.entries.erase(it);
      }
    }
  }
  watches_.clear();
  seen_.clear();
  started_ = watching_ = confirmed_ = false;
  confirmedAt_ = 0;
}

bool TZIDNameWatch::Unchanged(bool readReports) {
  if (!watching_) return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  // Read even for a watch not yet confirmed: a caller that skips the
  // reading counts on the check made just before it to have read them.
  if (registry.Instance() < 0 || (readReports && !registry.Drain()) || !confirmed_) return false;
  // No event at all since (the common case): nothing to look up.
  if (registry.stamp <= confirmedAt_) return true;
  if (registry.lostAt > confirmedAt_) return false;
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    auto it = registry.entries.find(watches_[i]);
    if (it == registry.entries.end() || it->second.made != seen_[i] || it->second.lastChange > confirmedAt_)
      return false;
  }
  return true;
}

void TZIDNameWatch::Confirm() {
  if (!watching_) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  if (registry.Instance() < 0) return;
  // Events queued before the caller's check count as later changes: at
  // worst one more check by name.
  confirmedAt_ = registry.stamp;
  confirmed_ = true;
}

}  // namespace zid
