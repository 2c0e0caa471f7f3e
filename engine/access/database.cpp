// The connection object: connect and disconnect with their prompts, property
// changes, and the database operations it offers.
#include "access/database.h"

#include <algorithm>
#include <filesystem>

#include "access/database_data_list.h"
#include "access/database_error.h"
#include "access/database_rebuild.h"
#include "access/local_session.h"
#include "access/session.h"
#include "access/user_interaction.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"
#include "disk/file_layout.h"
#include "disk/memory_database_data.h"
#include "disk/name_compare.h"

namespace zid {
namespace {

// Asked by AskRepair when no OnNeedRepair handler is set.
const char kRepairQuestion[] = "Database file was not correctly closed last time. Do you want to repair it?";
// Shown when the file version is below kMinSoundVersion; the rebuild then runs without asking.
const char kOldFormatMessage[] =
    "Database file you are opening is of old format. It will be converted to the current "
    "Radazavi Database format now. It is recommended to make a backup of the database before "
    "continuing.";
// Format of the exception raised when the rebuild throws; %s receives that exception's what()
// text.
const char kConversionFailed[] =
    "Cannot convert database to the new format. Please report this problem to your support "
    "contact, with the text of this message. Reason: %s";

}  // namespace

// When several auto-named sessions share the owner, the last one in the list supplies the name. If
// no session of that name exists yet, session_ stays null until AttachToSession runs at connect.
TZIDDatabase::TZIDDatabase(std::string name, const void* owner) : name_(std::move(name)), owner_(owner) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  // An owner whose session names itself puts its connection objects there.
  for (TZIDSession* s : list.Sessions())
    if (owner_ && s->Owner() == owner_ && s->AutoSessionName()) sessionName_ = s->SessionName();
  session_ = list.FindSessionOrNull(sessionName_);
  if (session_) session_->AddDatabase(this);
}

TZIDDatabase::~TZIDDatabase() {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  try {
    // Disconnect errors are dropped so deregistration still happens.
    DoDisconnect();
  } catch (...) {}
  if (session_) session_->RemoveDatabase(this);
}

// The message gets the component name added and is thrown as EDatabaseError.
void TZIDDatabase::Fail(const std::string& message) const { throw EDatabaseError(WithComponentName(name_, message)); }

void TZIDDatabase::RequireClosed() const {
  if (Connected()) Fail("Cannot perform this operation on an open database");
}

void TZIDDatabase::RequireOpen() const {
  if (!Connected()) Fail("Cannot perform this operation on a closed database");
}

// ---------------------------------------------------------------------------
// Properties

void TZIDDatabase::SetConnected(bool on) {
  if (on) DoConnect();
  else DoDisconnect();
}

void TZIDDatabase::EndLoading() {
  // A connect requested while loading only sets connectAfterLoad_; it is carried out here, once.
  loading_ = false;
  if (connectAfterLoad_) {
    connectAfterLoad_ = false;
    DoConnect();
  }
}

void TZIDDatabase::SetDatabaseFileName(const std::string& fileName) {
  if (fileName == databaseFileName_) return;
  // A new file name applies only to the next connect, so the current connection is closed first.
  DoDisconnect();
  databaseFileName_ = fileName;
}

void TZIDDatabase::SetDatabaseName(const std::string& name) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  // The duplicate check runs only among databases of the same session and ignores case, so "Main"
  // and "main" collide. Pairs where both objects share handles are allowed, and an unused
  // temporary database with the name is destroyed instead of failing.
  if (name == databaseName_) return;
  if (session_ && !name.empty()) {
    for (TZIDDatabase* other : session_->Databases()) {
      if (other == this || !SameNameIgnoringCase(other->databaseName_, name)) continue;
      if (other->handleShared_ && handleShared_) continue;
      if (other->temporary_ && other->useCount_ == 0) {
        session_->DestroyTemporary(other);
        continue;
      }
      Fail("Duplicate database name '" + name + "'");
    }
  }
  DoDisconnect();
  databaseName_ = name;
}

void TZIDDatabase::SetSessionName(const std::string& name) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  // Reassigning the same name (ignoring case) is a no-op only while attached to a session;
  // otherwise a closed object moves its registration, and it may end up in no session.
  if (SameNameIgnoringCase(name, sessionName_) && session_) return;
  RequireClosed();
  if (session_) session_->RemoveDatabase(this);
  sessionName_ = name;
  session_ = list.FindSessionOrNull(name);
  if (session_) session_->AddDatabase(this);
}

void TZIDDatabase::SetFlushOnCommit(bool on) {
  // The value is kept for the next engine session and also set on the current one, under its
  // AccessGuard while it is connected.
  flushOnCommit_ = on;
  if (engine_ && engine_->IsConnected()) {
    std::lock_guard lock(engine_->AccessGuard());
    engine_->flushOnCommit = on;
  } else if (engine_) {
    engine_->flushOnCommit = on;
  }
}

void TZIDDatabase::SetKeepConnection(bool on) {
  keepConnection_ = on;
  // Turning the option off disconnects at once when the database is connected but nothing is using
  // it (useCount_ is 0).
  if (!on && useCount_ == 0 && Connected()) DoDisconnect();
}

void TZIDDatabase::AttachClient(TZIDDatabaseClient* client) {
  // Clients are kept without duplicates; DoDisconnect closes each of them.
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
}

void TZIDDatabase::DetachClient(TZIDDatabaseClient* client) { std::erase(clients_, client); }

// ---------------------------------------------------------------------------
// Connect

TZIDSession& TZIDDatabase::AttachToSession() {
  // Unlike FindSessionOrNull, this yields a session reference, and registration moves only when it
  // differs from the current one.
  TZIDSession& session = TZIDSessionList::Instance().FindSession(sessionName_);
  if (session_ != &session) {
    if (session_) session_->RemoveDatabase(this);
    session_ = &session;
    session_->AddDatabase(this);
  }
  return session;
}

std::shared_ptr<TZIDLocalSession> TZIDDatabase::MakeEngineSession() const {
  std::shared_ptr<TZIDLocalSession> engine;
  try {
    // An allocation failure is reported as a database open error.
    engine = std::make_shared<TZIDLocalSession>();
  } catch (const std::bad_alloc&) {
    Fail("Database open error");
  }
  engine->databaseName = databaseName_;
  engine->fileName = databaseFileName_;
  engine->password = password_;
  engine->cipherCode = cipherCode_;
  engine->pageSize = pageSize_;
  engine->pagesPerExtent = pagesPerExtent_;
  engine->maxConnections = maxConnections_;
  engine->readOnly = readOnly_;
  engine->exclusive = exclusive_;
  engine->multiUser = multiUser_;
  engine->flushOnCommit = flushOnCommit_;
  engine->disableTempFiles = disableTempFiles_;
  engine->tempMemoryBudget = tempMemoryBudget_;
  // The session name is passed only in multi-user mode.
  if (multiUser_) engine->sessionName = sessionName_;
  return engine;
}

bool TZIDDatabase::AskNewPassword() {
  // An OnPassword handler decides alone, and silent mode gives up. Otherwise the user is prompted
  // and the new password is stored for the next engine session. A false result ends the retry loop
  // in ConnectEngine.
  if (OnPassword) return OnPassword(*this);
  if (silentMode_) return false;
  std::string password;
  if (!ZIDUserInteraction()->AskPassword(password)) return false;
  password_ = password;
  return true;
}

// Creates and connects the engine session, asking for a password again
// while the file refuses the one given and the user offers another.
void TZIDDatabase::ConnectEngine() {
  for (;;) {
    // Each round builds a fresh engine session from the current properties, so a password just
    // entered is used. Only kNativeWrongPassword errors retry, and engine_ is set only after a
    // successful Connect.
    std::shared_ptr<TZIDLocalSession> engine = MakeEngineSession();
    try {
      engine->Connect();
      engine_ = std::move(engine);
      return;
    } catch (const EZIDException& e) {
      if (e.NativeCode() != kNativeWrongPassword || !AskNewPassword()) throw;
    }
  }
}

bool TZIDDatabase::AskRepair() {
  if (OnNeedRepair) return OnNeedRepair(*this);
  // While a repair is running, nobody is prompted.
  if (repairRunning_) return false;
  return ZIDUserInteraction()->AskYesNo(kRepairQuestion);
}

void TZIDDatabase::HandleNeedsRepair(double fileVersion) {
  bool rebuild = false;
  // Files at or above kMinSoundVersion rebuild only if the user or handler agrees; older files
  // rebuild without asking unless a repair is already running.
  if (fileVersion >= kMinSoundVersion) {
    rebuild = AskRepair();
  } else if (!repairRunning_) {
    ZIDUserInteraction()->ShowInformation(kOldFormatMessage);
    rebuild = true;
  }
  if (rebuild) Repair();
}

void TZIDDatabase::Repair() {
  // The settings come from the running engine session and are read before it is disconnected and
  // released.
  TZIDRebuildSettings settings;
  settings.fileName = ZIDDatabaseFilePath(databaseFileName_);
  settings.password = password_;
  settings.cipherCode = engine_->cipherCode;
  settings.pageSize = engine_->pageSize;
  settings.pagesPerExtent = engine_->pagesPerExtent;
  settings.maxConnections = engine_->maxConnections;
  std::shared_ptr<TZIDLocalSession> old = std::move(engine_);
  engine_.reset();
  old->Disconnect();
  old.reset();

  if (BeforeRepair) BeforeRepair(*this);
  std::unique_ptr<TZIDWaitWindow> wait;
  if (!OnRepairProgress) wait = ZIDUserInteraction()->BeginWait("Repairing Database...");
  // Progress goes to OnRepairProgress when set; otherwise to the wait window, which exists in
  // exactly that case.
  auto progress = [&](int position) {
    if (OnRepairProgress) return OnRepairProgress(*this, position);
    return wait->SetProgress(position);
  };

  // repairRunning_ is cleared on both the normal and the failing path; any std::exception from the
  // rebuild becomes kNativeConversionFailed.
  repairRunning_ = true;
  std::string error;
  try {
    error = ZIDRebuildDatabaseFile(settings, progress);
  } catch (const std::exception& e) {
    repairRunning_ = false;
    throw EZIDException(kNativeConversionFailed, kConversionFailed, std::string(e.what()));
  }
  repairRunning_ = false;
  wait.reset();
  if (AfterRepair) AfterRepair(*this);
  // A rebuild that reports an error text still ends with a reconnect; the text is shown only as a
  // warning.
  if (!error.empty()) ZIDUserInteraction()->ShowWarning(error);
  ConnectEngine();
}

void TZIDDatabase::DoConnect() {
  if (Connected()) return;
  if (loading_) {
    connectAfterLoad_ = true;
    return;
  }
  // A temporary database may connect without a name.
  if (databaseName_.empty() && !temporary_) Fail("Database name missing");

  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  TZIDSession& session = AttachToSession();
  session.SetActive(true);

  // A handle-sharing object reuses the engine session of another connected handle-sharing object
  // with the same name, ignoring case. It skips the file check and copies only readOnly_ back.
  if (handleShared_) {
    for (TZIDDatabase* other : session.Databases()) {
      if (other != this && other->handleShared_ && other->Connected() &&
          SameNameIgnoringCase(other->databaseName_, databaseName_)) {
        engine_ = other->engine_;
        sharesHandle_ = true;
        readOnly_ = engine_->readOnly;
        return;
      }
    }
  }

  // Temporary and in-memory databases need no file on disk.
  if (!temporary_ && !TZIDMemoryDatabaseData::IsMemoryDatabaseName(databaseName_) &&
      !std::filesystem::is_regular_file(databaseFileName_))
    Fail("Database file '" + databaseFileName_ + "' does not exist");

  try {
    ConnectEngine();
    if (engine_->needsRepair && !silentMode_) HandleNeedsRepair(engine_->fileVersion);
  } catch (...) {
    if (engine_) {
      try {
        engine_->Disconnect();
      } catch (...) {}
      engine_.reset();
    }
    throw;
  }
  sharesHandle_ = false;
  // The properties are copied back from the engine session, so they reflect what the opened file
  // uses.
  readOnly_ = engine_->readOnly;
  cipherCode_ = engine_->cipherCode;
  pageSize_ = engine_->pageSize;
  pagesPerExtent_ = engine_->pagesPerExtent;
  maxConnections_ = engine_->maxConnections;
}

// ---------------------------------------------------------------------------
// Disconnect

void TZIDDatabase::DoDisconnect() {
  if (!Connected()) return;
  TZIDSessionList& list = TZIDSessionList::Instance();
  std::lock_guard lock(list.Guard());
  // Query datasets close first, then the tables.
  std::vector<TZIDDatabaseClient*> clients = clients_;
  std::stable_partition(clients.begin(), clients.end(), [](TZIDDatabaseClient* c) { return c->IsQuery(); });
  for (TZIDDatabaseClient* client : clients) client->CloseForDisconnect();
  std::shared_ptr<TZIDLocalSession> engine = std::move(engine_);
  engine_.reset();
  useCount_ = 0;
  // A shared engine session stays with the objects that still use it.
  if (!sharesHandle_ && engine.use_count() == 1) engine->Disconnect();
  sharesHandle_ = false;
}

// ---------------------------------------------------------------------------
// Other operations

void TZIDDatabase::CreateDatabase() {
  RequireClosed();
  const std::string path = ZIDDatabaseFilePath(databaseFileName_);
  // The file must not be open elsewhere in this process. EZIDException passes through unchanged,
  // and other std exceptions become a generic failure.
  if (TZIDDatabaseDataList::Instance().IsFileOpen(path)) Fail("Cannot create database. Database is already open");
  TZIDDiskDatabaseSettings settings;
  settings.fileName = path;
  settings.maxConnections = maxConnections_;
  settings.password = password_;
  settings.cipherCode = cipherCode_;
  settings.pageSize = pageSize_;
  settings.pagesPerExtent = pagesPerExtent_;
  try {
    TZIDDiskDatabaseData(settings).CreateDatabase();
  } catch (const EZIDException&) {
    throw;
  } catch (const std::exception&) {
    Fail("Cannot create database");
  }
}

void TZIDDatabase::DeleteDatabase() {
  RequireClosed();
  const std::string path = ZIDDatabaseFilePath(databaseFileName_);
  if (TZIDDatabaseDataList::Instance().IsFileOpen(path)) Fail("Cannot perform this operation on an open database");
  std::error_code ec;
  // remove returns false when the file does not exist, which also fails here.
  if (!std::filesystem::remove(path, ec) || ec) Fail("Cannot delete database file '" + databaseFileName_ + "'");
}

std::vector<std::string> TZIDDatabase::GetTableNames() {
  // Connects on demand and stays connected afterwards.
  if (!Connected()) DoConnect();
  return engine_->ListTableNames();
}

bool TZIDDatabase::TableExists(const std::string& tableName) {
  if (!Connected()) DoConnect();
  return engine_->TableExists(tableName);
}

// Without an engine session, no transaction is reported.
bool TZIDDatabase::InTransaction() const { return engine_ && engine_->inTransaction; }

void TZIDDatabase::StartTransaction() {
  RequireOpen();
  if (engine_->inTransaction) Fail("Database is already within a transaction");
  engine_->StartTransaction();
}

void TZIDDatabase::Commit() {
  RequireOpen();
  if (!engine_->inTransaction) Fail("Database is not within a transaction. Cannot perform operation");
  try {
    engine_->Commit();
  } catch (const EZIDException& e) {
    // Only kNativeFileChangedOutside, when the path no longer names the open file, is replaced by
    // FileGoneError; every other error is rethrown as it is.
    if (e.NativeCode() != kNativeFileChangedOutside || NamesOpenFile()) throw;
    throw FileGoneError();
  }
}

bool TZIDDatabase::NamesOpenFile() const {
  if (!engine_ || !engine_->IsConnected()) return false;
  // An in-memory database has no file to lose, so it always counts as naming its file.
  if (engine_->InMemory()) return true;
  TZIDDiskDatabaseData& data = engine_->Database();
  std::lock_guard lock(data.AccessGuard());
  return data.PageManager().File().NamesOpenFile();
}

EZIDException TZIDDatabase::FileGoneError() const {
  // The error_code overload keeps exists from throwing; an error counts as the file being absent,
  // so the message says it was removed.
  std::error_code error;
  if (std::filesystem::exists(databaseFileName_, error))
    return EZIDException(kNativeFileChangedOutside,
                         "Cannot write changes. Database file '%s' was replaced by another file", databaseFileName_);
  return EZIDException(kNativeFileChangedOutside, "Cannot write changes. Database file '%s' was removed",
                       databaseFileName_);
}

void TZIDDatabase::Rollback() {
  RequireOpen();
  if (!engine_->inTransaction) Fail("Database is not within a transaction. Cannot perform operation");
  engine_->Rollback();
}

}  // namespace zid
