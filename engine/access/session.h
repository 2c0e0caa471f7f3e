// TZIDSession and the process-wide session list. A session groups
// connection objects (TZIDDatabase) under a name; the list always holds the
// session "Default", and every session of the process. A session finds a
// connection object by its DatabaseName for a dataset, making a temporary
// one when none exists, and closes it again when the dataset lets go.
// Connecting itself is the connection object's job (database.h).
//
// Connect, disconnect and the dataset lookups of every session run inside
// one process-wide guard, the list's.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zid {

class TZIDDatabase;

class TZIDSession {
 public:
  // componentName names the session component (AutoSessionName builds on
  // it); owner is the form or module holding it (null: none). A session
  // cannot join an owner whose session has AutoSessionName on.
  explicit TZIDSession(std::string componentName = {}, const void* owner = nullptr);
  ~TZIDSession();
  TZIDSession(const TZIDSession&) = delete;
  TZIDSession& operator=(const TZIDSession&) = delete;

  const std::string& SessionName() const { return sessionName_; }
  // "Duplicate session name '%s'"; "Cannot modify SessionName while
  // AutoSessionName is enabled".
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool on);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool on) { keepConnections_ = on; }
  bool Active() const { return active_; }
  // Activating runs OnStartup, needs a name ("Session name missing") and
  // activates the default session first. Deactivating destroys the
  // temporary connection objects and disconnects the others.
  void SetActive(bool on);
  std::function<void(TZIDSession&)> OnStartup;

  const std::string& ComponentName() const { return componentName_; }
  const void* Owner() const { return owner_; }
  bool IsDefault() const { return isDefault_; }

  std::vector<TZIDDatabase*> Databases() const;
  // The connection object named databaseName (letter case ignored), or null.
  TZIDDatabase* FindDatabase(const std::string& databaseName) const;
  // For a dataset: the connection object named databaseName, preferring one
  // of owner; a temporary one (SilentMode on) when there is none. It is
  // connected and its use count raised.
  TZIDDatabase& OpenDatabase(const std::string& databaseName, const void* owner);
  // Lowers the use count; at 0 without KeepConnection a temporary object is
  // destroyed and any other disconnected.
  void CloseDatabase(TZIDDatabase& database);

 private:
  friend class TZIDDatabase;
  friend class TZIDSessionList;
  struct DefaultTag {};
  TZIDSession(DefaultTag);
  void AddDatabase(TZIDDatabase* database);
  void RemoveDatabase(TZIDDatabase* database);
  void DestroyTemporary(TZIDDatabase* database);

  std::string componentName_;
  const void* owner_ = nullptr;
  std::string sessionName_;
  bool autoSessionName_ = false;
  bool keepConnections_ = true;
  bool active_ = false;
  bool isDefault_ = false;
  std::vector<TZIDDatabase*> databases_;
  std::vector<std::unique_ptr<TZIDDatabase>> temporaries_;
};

class TZIDSessionList {
 public:
  static TZIDSessionList& Instance();

  std::recursive_mutex& Guard() { return guard_; }
  TZIDSession& DefaultSession();
  // By name, letter case ignored; empty is the default session. Unknown:
  // 20002 "Invalid session name '%s'".
  TZIDSession& FindSession(const std::string& name);
  TZIDSession* FindSessionOrNull(const std::string& name);
  std::vector<TZIDSession*> Sessions();

 private:
  friend class TZIDSession;
  TZIDSessionList();
  void Add(TZIDSession* session);
  void Remove(TZIDSession* session);

  std::recursive_mutex guard_;
  std::vector<TZIDSession*> sessions_;
  std::unique_ptr<TZIDSession> default_;
};

}  // namespace zid
