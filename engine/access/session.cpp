// Sessions, their connection objects, and the process-wide session list.
#include "access/session.h"

#include <algorithm>

#include "access/database.h"
#include "access/database_data_list.h"
#include "access/database_error.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/name_compare.h"

namespace zid {

// ---------------------------------------------------------------------------
// TZIDSessionList

TZIDSessionList& TZIDSessionList::Instance() {
  // Built on the first call, whether that comes from a lookup or from a session's constructor. The
  // default session is created along with it, so the default session exists for as long as any
  // other session does.
  static TZIDSessionList list;
  return list;
}

// The tag constructor does not register itself through Add, because the list is still being built.
// The list therefore adds the default session here, which makes "Default" the first entry.
TZIDSessionList::TZIDSessionList() : default_(new TZIDSession(TZIDSession::DefaultTag{})) {
  // The list of open databases must outlive this one: connection objects
  // still connected when the process ends disconnect through it.
  TZIDDatabaseDataList::Instance();
  sessions_.push_back(default_.get());
}

TZIDSession& TZIDSessionList::DefaultSession() { return *default_; }

// An empty name returns the default session without scanning. Otherwise the first session whose
// name matches, ignoring case, is returned. The guard is recursive, so callers that already hold
// it, such as SetAutoSessionName, can call this.
TZIDSession* TZIDSessionList::FindSessionOrNull(const std::string& name) {
  std::lock_guard lock(guard_);
  if (name.empty()) return default_.get();
  for (TZIDSession* s : sessions_)
    if (SameNameIgnoringCase(s->SessionName(), name)) return s;
  return nullptr;
}

TZIDSession& TZIDSessionList::FindSession(const std::string& name) {
  TZIDSession* s = FindSessionOrNull(name);
  if (!s) throw EZIDException(kNativeInvalidSessionName, "Invalid session name '%s'", name);
  return *s;
}

// Returns a copy, so a caller can walk it while sessions are added or removed.
std::vector<TZIDSession*> TZIDSessionList::Sessions() {
  std::lock_guard lock(guard_);
  return sessions_;
}

void TZIDSessionList::Add(TZIDSession* session) {
  std::lock_guard lock(guard_);
  sessions_.push_back(session);
}

void TZIDSessionList::Remove(TZIDSession* session) {
  std::lock_guard lock(guard_);
  std::erase(sessions_, session);
}

// ---------------------------------------------------------------------------
// TZIDSession

TZIDSession::TZIDSession(DefaultTag) : sessionName_("Default"), isDefault_(true) {}

// The guard is held across the owner check and the Add. Because SetAutoSessionName takes the same
// guard, no other thread can switch AutoSessionName on for this owner between the two steps.
TZIDSession::TZIDSession(std::string componentName, const void* owner)
    : componentName_(std::move(componentName)), owner_(owner) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  if (owner_) {
    for (TZIDSession* s : list.Sessions())
      if (s->owner_ == owner_ && s->autoSessionName_)
        throw EDatabaseError("Cannot add a session to the form or data-module while session '" + s->sessionName_ +
                             "' has AutoSessionName enabled");
  }
  list.Add(this);
}

TZIDSession::~TZIDSession() {
  if (isDefault_) return;  // the list's own, destroyed with it
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  // A destructor must not throw, so a failure to deactivate is swallowed.
  try {
    SetActive(false);
  } catch (...) {}
  // SetActive(false) does nothing for a session that is already inactive. OpenDatabase does not
  // require an active session, so temporaries may still be held here; they are destroyed here.
  temporaries_.clear();
  // Connection objects that outlive their session fall back to no session.
  for (TZIDDatabase* db : databases_) db->session_ = nullptr;
  databases_.clear();
  list.Remove(this);
}

void TZIDSession::SetSessionName(const std::string& name) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  // This check runs before the default test, but it never fires for the default session, because
  // SetAutoSessionName never turns the flag on for it.
  if (autoSessionName_) throw EDatabaseError("Cannot modify SessionName while AutoSessionName is enabled");
  if (isDefault_) return;  // the default session keeps its name
  // The session itself is skipped, so renaming it to its own name in a different letter case is
  // allowed.
  for (TZIDSession* s : list.Sessions())
    if (s != this && SameNameIgnoringCase(s->sessionName_, name))
      throw EDatabaseError("Duplicate session name '" + name + "'");
  // Renaming an active session disconnects its connection objects, and the session stays inactive
  // afterwards.
  if (active_) SetActive(false);
  sessionName_ = name;
}

void TZIDSession::SetAutoSessionName(bool on) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  if (on == autoSessionName_ || isDefault_) return;
  // Switching the flag off keeps the generated name.
  if (!on) {
    autoSessionName_ = false;
    return;
  }
  // Only another session with the same non-null owner blocks this; a session with no owner never
  // fails the check.
  for (TZIDSession* s : list.Sessions())
    if (s != this && owner_ && s->owner_ == owner_)
      throw EDatabaseError(
          "Cannot enable AutoSessionName property with more than one session on a form or "
          "data-module");
  // The lowest free number from 1 makes the name unique in the process.
  std::string name;
  // For example, componentName "Session" with "Session_1" already taken (case ignored) yields
  // "Session_2". An empty componentName yields "_1".
  for (int n = 1;; ++n) {
    name = componentName_ + "_" + std::to_string(n);
    if (!list.FindSessionOrNull(name)) break;
  }
  if (active_) SetActive(false);
  sessionName_ = name;
  autoSessionName_ = true;
  // Every connection object of the owner moves into this session.
  if (owner_) {
    // Only unconnected objects move; connected ones stay in their old session. Both loops walk
    // copies, so a list that changes during the walk does not disturb it.
    for (TZIDSession* s : list.Sessions()) {
      if (s == this) continue;
      for (TZIDDatabase* db : s->Databases())
        if (db->Owner() == owner_ && !db->Connected()) db->SetSessionName(name);
    }
  }
}

void TZIDSession::SetActive(bool on) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  if (on == active_) return;
  if (on) {
    // OnStartup runs before the name check, so the handler can still set the name. If the handler
    // throws or the name stays empty, active_ stays false.
    if (OnStartup) OnStartup(*this);
    if (sessionName_.empty()) throw EDatabaseError("Session name missing");
    // The default session's name is "Default", so activating it cannot fail for a missing name.
    if (!isDefault_) list.DefaultSession().SetActive(true);
    active_ = true;
    return;
  }
  active_ = false;
  temporaries_.clear();  // destroys them, which disconnects them
  for (TZIDDatabase* db : Databases()) db->SetConnected(false);
}

std::vector<TZIDDatabase*> TZIDSession::Databases() const { return databases_; }

TZIDDatabase* TZIDSession::FindDatabase(const std::string& databaseName) const {
  for (TZIDDatabase* db : databases_)
    if (SameNameIgnoringCase(db->DatabaseName(), databaseName)) return db;
  return nullptr;
}

TZIDDatabase& TZIDSession::OpenDatabase(const std::string& databaseName, const void* owner) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  TZIDDatabase* found = nullptr;
  // Lookup order is: first an object of the same owner with this name, then one of any owner, and
  // only then a new temporary.
  for (TZIDDatabase* db : databases_)
    if (db->Owner() == owner && SameNameIgnoringCase(db->DatabaseName(), databaseName)) {
      found = db;
      break;
    }
  if (!found) found = FindDatabase(databaseName);
  if (!found) {
    // The temporary has no component name and no owner, and uses the name as its file name. It
    // takes KeepConnection from the session, and its ownership stays in temporaries_.
    auto temp = std::make_unique<TZIDDatabase>(std::string(), nullptr);
    temp->temporary_ = true;
    temp->SetSessionName(sessionName_);
    temp->SetDatabaseName(databaseName);
    temp->SetDatabaseFileName(databaseName);
    temp->SetKeepConnection(keepConnections_);
    temp->SetSilentMode(true);
    found = temp.get();
    temporaries_.push_back(std::move(temp));
  }
  found->SetConnected(true);
  // Each OpenDatabase must be paired with exactly one CloseDatabase.
  ++found->useCount_;
  return *found;
}

void TZIDSession::CloseDatabase(TZIDDatabase& database) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  // The count never goes below zero, so an extra close is ignored. For example, two opens then two
  // closes take the count 2→1→0, and only the second close disconnects.
  if (database.useCount_ > 0) --database.useCount_;
  if (database.useCount_ == 0 && !database.KeepConnection()) {
    if (database.Temporary()) DestroyTemporary(&database);
    else database.SetConnected(false);
  }
}

void TZIDSession::AddDatabase(TZIDDatabase* database) {
  // Adding the same pointer twice leaves a single entry.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
}

void TZIDSession::RemoveDatabase(TZIDDatabase* database) { std::erase(databases_, database); }

void TZIDSession::DestroyTemporary(TZIDDatabase* database) {
  auto it = std::find_if(temporaries_.begin(), temporaries_.end(), [&](const auto& p) { return p.get() == database; });
  if (it == temporaries_.end()) return;
  // The object is moved out and erased from temporaries_ before it is destroyed at scope end, so
  // its destructor never finds it still in the list.
  std::unique_ptr<TZIDDatabase> doomed = std::move(*it);
  temporaries_.erase(it);
}

}  // namespace zid
