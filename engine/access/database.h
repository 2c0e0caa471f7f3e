// TZIDDatabase: a connection object (the station's DB1). It names a
// database file and the options to open it with, and datasets find it by
// its DatabaseName within its session. Connecting creates an engine session
// (TZIDLocalSession) attached to the process's data object of the file,
// and on the way asks the user, through the engine's user interaction, to
// repair a file that was not closed correctly, announces the conversion of
// an old-format file, and asks for a missing or wrong password.
//
// Errors of its own carry no native code and are prefixed with the object's
// name ("DB1: Database file 'Fila.zid' does not exist"); engine errors pass
// as they are. A failed connect leaves the object disconnected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "disk/file_layout.h"

namespace zid {

class EZIDException;
class TZIDLocalSession;
class TZIDSession;

// A dataset as the connection object sees it: something to close when the
// connection goes away.
class TZIDDatabaseClient {
 public:
  virtual ~TZIDDatabaseClient() = default;
  virtual bool IsQuery() const { return false; }
  virtual void CloseForDisconnect() = 0;
};

class TZIDDatabase {
 public:
  // name: the component's name, put before its messages ("DB1"). The object
  // joins the default session.
  explicit TZIDDatabase(std::string name = {}, const void* owner = nullptr);
  ~TZIDDatabase();
  TZIDDatabase(const TZIDDatabase&) = delete;
  TZIDDatabase& operator=(const TZIDDatabase&) = delete;

  const std::string& Name() const { return name_; }
  const void* Owner() const { return owner_; }

  bool Connected() const { return engine_ != nullptr; }
  void SetConnected(bool on);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  const std::string& DatabaseFileName() const { return databaseFileName_; }
  // A different name disconnects first.
  void SetDatabaseFileName(const std::string& fileName);
  const std::string& DatabaseName() const { return databaseName_; }
  // "Duplicate database name '%s'" when another object of the session has it.
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  // Needs a disconnected object.
  void SetSessionName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on) { exclusive_ = on; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  bool MultiUser() const { return multiUser_; }
  void SetMultiUser(bool on) { multiUser_ = on; }
  std::int32_t MaxConnections() const { return maxConnections_; }
  void SetMaxConnections(std::int32_t n) { maxConnections_ = n; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password) { password_ = password; }
  bool KeepConnection() const { return keepConnection_; }
  // Off while no dataset uses the connection disconnects it.
  void SetKeepConnection(bool on);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool on) { handleShared_ = on; }
  bool SilentMode() const { return silentMode_; }
  void SetSilentMode(bool on) { silentMode_ = on; }
  // On (the default): a commit returns once the file is on the disk. Off:
  // commits leave the writing to the system, so the last ones may be lost
  // on a power loss (not on a crash of the process). Applies at once.
  bool FlushOnCommit() const { return flushOnCommit_; }
  void SetFlushOnCommit(bool on);
  bool DisableTempFiles() const { return disableTempFiles_; }
  void SetDisableTempFiles(bool on) { disableTempFiles_ = on; }
  // Bytes of temporary structures kept in memory before a temporary file
  // takes the rest (16 MiB by default); taken at the next connect.
  std::int64_t TempMemoryBudget() const { return tempMemoryBudget_; }
  void SetTempMemoryBudget(std::int64_t bytes) { tempMemoryBudget_ = bytes; }
  std::string CurrentVersion() const { return "5.18 "; }

  // Kept for a new file, refreshed from the file after connecting.
  std::uint16_t PageSize() const { return pageSize_; }
  void SetPageSize(std::uint16_t size) { pageSize_ = size; }
  std::uint16_t PagesPerExtent() const { return pagesPerExtent_; }
  void SetPagesPerExtent(std::uint16_t n) { pagesPerExtent_ = n; }
  std::uint8_t CipherCode() const { return cipherCode_; }
  void SetCipherCode(std::uint8_t code) { cipherCode_ = code; }

  // While loading from a definition a connect is only remembered; it runs
  // when loading ends.
  void BeginLoading() { loading_ = true; }
  void EndLoading();

  // Events. OnPassword answers whether to retry (after setting Password);
  // OnNeedRepair whether to repair; OnRepairProgress (0..100) whether to go
  // on.
  std::function<bool(TZIDDatabase&)> OnPassword;
  std::function<bool(TZIDDatabase&)> OnNeedRepair;
  std::function<void(TZIDDatabase&)> BeforeRepair;
  std::function<bool(TZIDDatabase&, int)> OnRepairProgress;
  std::function<void(TZIDDatabase&)> AfterRepair;

  // The engine session while connected (null otherwise).
  TZIDLocalSession* EngineSession() const { return engine_.get(); }
  std::shared_ptr<TZIDLocalSession> SharedEngineSession() const { return engine_; }

  // Datasets attached to the connection, closed when it disconnects.
  void AttachClient(TZIDDatabaseClient* client);
  void DetachClient(TZIDDatabaseClient* client);
  int UseCount() const { return useCount_; }
  bool Temporary() const { return temporary_; }

  // Builds a new empty database file (needs a disconnected object).
  void CreateDatabase();
  // Deletes the file (needs a disconnected object).
  void DeleteDatabase();
  std::vector<std::string> GetTableNames();
  bool TableExists(const std::string& tableName);
  bool InTransaction() const;
  void StartTransaction();
  // A commit refused because the file name no longer leads to the file the
  // connection has open raises 20196 saying that the file was removed or
  // replaced (the engine's own text speaks of another program's changes).
  void Commit();
  void Rollback();

  // Whether the database file's name still leads to the file the connection
  // has open: false once that file was removed or replaced by another (and
  // while not connected).
  bool NamesOpenFile() const;
  // The 20196 error of a write refused because the name no longer leads to
  // the open file: "... Database file '%s' was removed" or "... was replaced
  // by another file".
  EZIDException FileGoneError() const;

 private:
  friend class TZIDSession;
  [[noreturn]] void Fail(const std::string& message) const;
  void RequireClosed() const;
  void RequireOpen() const;
  void DoConnect();
  void DoDisconnect();
  std::shared_ptr<TZIDLocalSession> MakeEngineSession() const;
  void ConnectEngine();
  void HandleNeedsRepair(double fileVersion);
  bool AskRepair();
  void Repair();
  bool AskNewPassword();
  TZIDSession& AttachToSession();

  std::string name_;
  const void* owner_;
  std::string databaseFileName_;
  std::string databaseName_;
  std::string sessionName_ = "Default";
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool multiUser_ = false;
  std::int32_t maxConnections_ = kDefaultMaxConnections;
  std::string password_;
  bool keepConnection_ = true;
  bool handleShared_ = false;
  bool silentMode_ = false;
  bool disableTempFiles_ = false;
  std::int64_t tempMemoryBudget_ = 16 << 20;
  bool flushOnCommit_ = true;
  std::uint16_t pageSize_ = kDefaultPageSize;
  std::uint16_t pagesPerExtent_ = kDefaultPagesPerExtent;
  std::uint8_t cipherCode_ = 0;

  bool loading_ = false;
  bool connectAfterLoad_ = false;
  bool temporary_ = false;
  bool sharesHandle_ = false;
  bool repairRunning_ = false;
  int useCount_ = 0;
  std::vector<TZIDDatabaseClient*> clients_;
  std::shared_ptr<TZIDLocalSession> engine_;
  TZIDSession* session_ = nullptr;
};

}  // namespace zid
