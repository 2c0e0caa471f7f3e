// The connection object: connecting with its messages and prompts, sharing
// one open database between connection objects, property rules.
#include "access/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "access/database_data_list.h"
#include "access/database_error.h"
#include "access/database_rebuild.h"
#include "access/local_session.h"
#include "access/session.h"
#include "access_fixture.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"
#include "disk/encryption_hook.h"

namespace zid {
namespace {

using test::InteractionScope;
using test::RecordingInteraction;

// dir_ is declared first, so every file call runs inside the scratch directory. scope_ follows
// user_ because it installs user_. Members are destroyed in reverse order, so the interaction is
// restored before the directory is restored.
class DatabaseTest : public ::testing::Test {
 protected:
  // A connection object as the station places it.
  std::unique_ptr<TZIDDatabase> Station(const std::string& name = "DB1") {
    // DB1 gets the database name Db1; any other object uses its own name as the database name.
    auto db = std::make_unique<TZIDDatabase>(name);
    db->SetDatabaseName(name == "DB1" ? "Db1" : name);
    db->SetDatabaseFileName("Fila.zid");
    return db;
  }
  void CreateFila() {
    TZIDDatabase maker;
    maker.SetDatabaseFileName("Fila.zid");
    maker.CreateDatabase();
  }
  // A close state of 1 marks the file as not correctly closed; a clean close leaves 2.
  void MarkNotClosed() {
    const std::uint8_t committing = 1;
    test::PatchFile("Fila.zid", test::kCloseStateOffset, &committing, 1);
  }
  std::uint8_t CloseState() { return test::ReadByteOf("Fila.zid", test::kCloseStateOffset); }

  test::ScratchDirectory dir_;
  std::shared_ptr<RecordingInteraction> user_ = std::make_shared<RecordingInteraction>();
  InteractionScope scope_{user_};
};

TEST_F(DatabaseTest, MissingFileIsReportedWithTheObjectsName) {
  auto db = Station();
  try {
    db->SetConnected(true);
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message is prefixed with the connection object's name.
    EXPECT_STREQ(e.what(), "DB1: Database file 'Fila.zid' does not exist");
  }
  EXPECT_FALSE(db->Connected());

  TZIDDatabase unnamed("DB2");
  unnamed.SetDatabaseFileName("Fila.zid");
  try {
    unnamed.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DB2: Database name missing");
  }
}

TEST_F(DatabaseTest, ConnectsAndCopiesTheFilesSettings) {
  CreateFila();
  auto db = Station();
  db->SetMaxConnections(7);  // the file's value wins
  db->Open();
  ASSERT_TRUE(db->Connected());
  // The value set before opening (7) is replaced by the file's 500.
  EXPECT_EQ(db->MaxConnections(), 500);
  EXPECT_EQ(db->PageSize(), 4096);
  EXPECT_EQ(db->PagesPerExtent(), 8);
  EXPECT_FALSE(db->ReadOnly());
  EXPECT_EQ(db->EngineSession()->sessionID, 0);
  EXPECT_TRUE(db->GetTableNames().empty());
  EXPECT_TRUE(user_->questions.empty());
  db->Close();
  EXPECT_FALSE(db->Connected());
  // Closing the last connection empties the shared database list.
  EXPECT_EQ(TZIDDatabaseDataList::Instance().Count(), 0u);
  EXPECT_EQ(CloseState(), 2);
}

TEST_F(DatabaseTest, NotClosedFileAsksToRepairAndNoOpensItAsItIs) {
  CreateFila();
  MarkNotClosed();
  auto db = Station();
  db->Open();
  // answerYes is false, so the file opens as it is: needsRepair stays set, no tmp file is made,
  // and the close state stays 1.
  ASSERT_EQ(user_->questions.size(), 1u);
  EXPECT_EQ(user_->questions[0], "Database file was not correctly closed last time. Do you want to repair it?");
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(db->EngineSession()->needsRepair);
  EXPECT_FALSE(std::filesystem::exists("Fila.zid.tmp"));
  db->Close();
  EXPECT_EQ(CloseState(), 1);
}

TEST_F(DatabaseTest, SilentModeAsksNothingAndRepairsNothing) {
  CreateFila();
  MarkNotClosed();
  auto db = Station();
  // Silent mode asks nothing and shows no wait even though answerYes is true; the file stays
  // marked 1.
  db->SetSilentMode(true);
  user_->answerYes = true;
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(user_->questions.empty());
  EXPECT_TRUE(user_->waits.empty());
  db->Close();
  EXPECT_EQ(CloseState(), 1);
}

// Adds a table entry to the file, as the table layer would, so that a
// rebuild has something to copy.
void AddTableEntry(const std::string& name) {
  // Writes a table entry through an engine session and commits it under the system session, so
  // that the file lists one table.
  TZIDLocalSession s;
  s.fileName = "Fila.zid";
  s.Connect();
  s.Database().AddTable(name, s.Database().NextObjectID(), 100, 101, 102);
  s.Database().Commit(kSystemSessionID, true);
  s.Disconnect();
}

TEST_F(DatabaseTest, YesRebuildsThroughATmpFile) {
  CreateFila();
  AddTableEntry("Fila");
  MarkNotClosed();
  std::vector<std::string> copied;
  // The copy function runs once for each table during the rebuild. The source session is exclusive
  // with free-space ownership overridden, and the target is the .tmp file.
  ZIDSetTableCopyFunction([&](TZIDLocalSession& source, TZIDLocalSession& target, const std::string& table) {
    copied.push_back(table);
    EXPECT_TRUE(source.exclusive);
    EXPECT_TRUE(source.Database().PageManager().FreeSpace().OwnershipOverride());
    EXPECT_EQ(std::filesystem::path(target.fileName).filename(), "Fila.zid.tmp");
    // A minimal copy: the entry itself.
    target.Database().AddTable(table, target.Database().NextObjectID(), 1, 2, 3);
    target.Database().Commit(kSystemSessionID, true);
  });
  user_->answerYes = true;
  auto db = Station();
  db->Open();
  // The hook is reset so that later code uses the default copy.
  ZIDSetTableCopyFunction({});
  EXPECT_EQ(copied, std::vector<std::string>{"Fila"});
  EXPECT_EQ(user_->waits, std::vector<std::string>{"Repairing Database..."});
  EXPECT_TRUE(user_->warnings.empty());
  EXPECT_TRUE(db->Connected());
  EXPECT_FALSE(db->EngineSession()->needsRepair);
  EXPECT_EQ(db->GetTableNames(), std::vector<std::string>{"Fila"});
  EXPECT_FALSE(std::filesystem::exists("Fila.zid.tmp"));
  db->Close();
  EXPECT_EQ(CloseState(), 2);
}

TEST_F(DatabaseTest, FailedCopyWarnsAndKeepsTheOldFile) {
  CreateFila();
  AddTableEntry("Fila");
  MarkNotClosed();
  // A thrown non-exception value becomes the warning "Unknown error". The old file is kept and
  // connected, the tmp file is removed, and the close state stays 1.
  ZIDSetTableCopyFunction([](TZIDLocalSession&, TZIDLocalSession&, const std::string&) { throw 42; });
  user_->answerYes = true;
  auto db = Station();
  db->Open();
  ZIDSetTableCopyFunction({});
  EXPECT_EQ(user_->warnings, std::vector<std::string>{"Unknown error"});
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->GetTableNames(), std::vector<std::string>{"Fila"});
  EXPECT_FALSE(std::filesystem::exists("Fila.zid.tmp"));
  db->Close();
  EXPECT_EQ(CloseState(), 1);
}

TEST_F(DatabaseTest, OldFormatIsAnnouncedAndConverted) {
  CreateFila();
  const double old = 2.5;
  // A version of 2.5, written as a double, marks the file as old format. Opening it gives one
  // information message and no question.
  test::PatchFile("Fila.zid", test::kVersionOffset, &old, sizeof old);
  auto db = Station();
  db->Open();
  EXPECT_TRUE(user_->questions.empty());
  ASSERT_EQ(user_->information.size(), 1u);
  EXPECT_EQ(user_->information[0].rfind("Database file you are opening is of old format.", 0), 0u);
  EXPECT_TRUE(db->Connected());
  EXPECT_FALSE(db->EngineSession()->needsRepair);  // the rebuilt file is current
}

TEST_F(DatabaseTest, TwoConnectionObjectsShareOneDatabase) {
  CreateFila();
  // In both modes, the two objects share one database entry. Single-user gives both objects
  // session 0; multi-user gives the second object session 1.
  for (bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser);
    auto a = Station("DbA");
    auto b = Station("DbB");
    a->SetMultiUser(multiUser);
    b->SetMultiUser(multiUser);
    a->Open();
    b->Open();
    EXPECT_EQ(a->EngineSession()->SharedDatabase(), b->EngineSession()->SharedDatabase());
    EXPECT_EQ(TZIDDatabaseDataList::Instance().Count(), 1u);
    EXPECT_EQ(a->EngineSession()->sessionID, 0);
    EXPECT_EQ(b->EngineSession()->sessionID, multiUser ? 1 : 0);
    EXPECT_FALSE(b->ReadOnly());
    // Closing a leaves b connected; the list empties only after b closes.
    a->Close();
    EXPECT_TRUE(b->Connected());
    b->Close();
    EXPECT_EQ(TZIDDatabaseDataList::Instance().Count(), 0u);
  }
  // Multi-user objects of different sessions attach as separate users.
  {
    // Objects in different sessions get separate entries and session IDs, and both are closed when
    // the block ends.
    TZIDSession other("Other");
    other.SetSessionName("Other");
    auto a = Station("DbA");
    auto b = Station("DbB");
    a->SetMultiUser(true);
    b->SetMultiUser(true);
    b->SetSessionName("Other");
    a->Open();
    b->Open();
    EXPECT_NE(a->EngineSession()->SharedDatabase(), b->EngineSession()->SharedDatabase());
    EXPECT_EQ(TZIDDatabaseDataList::Instance().Count(), 2u);
    EXPECT_NE(a->EngineSession()->sessionID, b->EngineSession()->sessionID);
  }
  EXPECT_EQ(TZIDDatabaseDataList::Instance().Count(), 0u);
  // Single-user and multi-user cannot mix inside one process.
  auto a = Station("DbA");
  auto b = Station("DbB");
  b->SetMultiUser(true);
  a->Open();
  EXPECT_THROW(b->Open(), EZIDException);
  EXPECT_FALSE(b->Connected());
}

TEST_F(DatabaseTest, ClientsCloseWhenTheConnectionCloses) {
  CreateFila();
  // Each client logs its name when it is closed, so the log shows the order of the closes.
  struct Client : TZIDDatabaseClient {
    Client(std::vector<std::string>& log, std::string name, bool query)
        : log_(log), name_(std::move(name)), query_(query) {}
    bool IsQuery() const override { return query_; }
    void CloseForDisconnect() override { log_.push_back(name_); }
    std::vector<std::string>& log_;
    std::string name_;
    bool query_;
  };
  std::vector<std::string> closed;
  Client table(closed, "FilaT", false), query(closed, "Query", true);
  auto db = Station();
  db->Open();
  db->AttachClient(&table);
  db->AttachClient(&query);
  db->Close();
  // Queries close before tables, even though the table was attached first.
  EXPECT_EQ(closed, (std::vector<std::string>{"Query", "FilaT"}));
}

TEST_F(DatabaseTest, PropertyRules) {
  CreateFila();
  auto db = Station();
  auto other = Station("DbX");
  try {
    // The duplicate check ignores case: "DB1" collides with db's database name Db1.
    other->SetDatabaseName("DB1");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DbX: Duplicate database name 'DB1'");
  }
  db->Open();
  // The session name and CreateDatabase are refused while connected.
  EXPECT_THROW(db->SetSessionName("Other"), EDatabaseError);
  EXPECT_THROW(db->CreateDatabase(), EDatabaseError);
  db->SetDatabaseFileName("Fila.zid");  // the same name keeps the connection
  EXPECT_TRUE(db->Connected());
  // Setting a different file name disconnects; setting the same name keeps the connection.
  db->SetDatabaseFileName("Other.zid");
  EXPECT_FALSE(db->Connected());

  // StartTransaction needs a connection, a second start is refused, and Rollback after Commit is
  // refused.
  EXPECT_THROW(db->StartTransaction(), EDatabaseError);
  db->SetDatabaseFileName("Fila.zid");
  db->Open();
  db->StartTransaction();
  EXPECT_THROW(db->StartTransaction(), EDatabaseError);
  db->Commit();
  EXPECT_THROW(db->Rollback(), EDatabaseError);
}

// A rollback that fails once the transaction's changes are thrown away
// (here in the step after the pages) still ends the transaction: the
// session's next change is committed on its own, never kept in a
// transaction nobody ends. One that fails before (a page still pinned)
// leaves it open for another rollback.
TEST_F(DatabaseTest, ARollbackFailingAfterItsPagesAreGoneEndsTheTransaction) {
  CreateFila();
  auto db = Station();
  db->Open();
  TZIDDiskDatabaseData& data = db->EngineSession()->Database();
  const SessionID session = db->EngineSession()->sessionID;
  db->StartTransaction();
  { PagePin added = PagePin::Add(data.PageManager(), session, kTableRecordPage); }
  // The hook throws after the pages are discarded, which is the case in which the transaction
  // still ends.
  data.SetRollbackHook([](SessionID) { throw EZIDException(kNativeFileFlush, "Cannot flush file buffers"); });
  EXPECT_THROW(db->Rollback(), EZIDException);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_FALSE(data.PageManager().HasUncommittedPages(session));

  data.SetRollbackHook({});
  db->StartTransaction();
  // This pin stays held, so the rollback fails before discarding and the transaction stays open
  // until the pin is released.
  PagePin held = PagePin::Add(data.PageManager(), session, kTableRecordPage);
  EXPECT_THROW(db->Rollback(), EZIDException);  // a page still pinned
  EXPECT_TRUE(db->InTransaction());
  held.Release();
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
}

// A commit refused because the name no longer leads to the open file keeps
// its native code and says what happened to the file; the connection tells
// whether its name still leads to the file it has open.
TEST_F(DatabaseTest, ACommitIntoARemovedOrReplacedFileSaysSo) {
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* message;
  };
  const Case cases[] = {
      {"removed", [] { std::filesystem::remove("Fila.zid"); },
       "Cannot write changes. Database file 'Fila.zid' was removed - Native error: 20196"},
      {"replaced",
       [] {
         // Copying and then renaming leaves a different file under the same name.
         std::filesystem::copy_file("Fila.zid", "Copy.zid");
         std::filesystem::rename("Copy.zid", "Fila.zid");
       },
       "Cannot write changes. Database file 'Fila.zid' was replaced by another file - Native error: 20196"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("Fila.zid");
    CreateFila();
    auto db = Station();
    EXPECT_FALSE(db->NamesOpenFile());
    db->Open();
    EXPECT_TRUE(db->NamesOpenFile());
    const SessionID session = db->EngineSession()->sessionID;
    db->StartTransaction();
    { PagePin added = PagePin::Add(db->EngineSession()->Database().PageManager(), session, kTableRecordPage); }
    c.change();
    EXPECT_FALSE(db->NamesOpenFile());
    try {
      db->Commit();
      ADD_FAILURE() << "the commit went through";
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), kNativeFileChangedOutside);
      EXPECT_STREQ(e.what(), c.message);
    }
    // Ends the transaction if the refused commit left it open, so that Close runs cleanly.
    if (db->InTransaction()) db->Rollback();
    db->Close();
  }
}

// A stand-in cipher for the password tests: XOR with the password.
class XorHook : public TZIDEncryptionHook {
 public:
  // An empty password refuses. Otherwise each byte is XORed with the password repeated, so Decrypt
  // is the same operation as Encrypt.
  bool Encrypt(std::uint8_t, void* buffer, std::size_t length, const std::string& pw) override {
    if (pw.empty()) return false;
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < length; ++i) p[i] ^= std::uint8_t(pw[i % pw.size()]);
    return true;
  }
  bool Decrypt(std::uint8_t c, void* buffer, std::size_t length, const std::string& pw) override {
    return Encrypt(c, buffer, length, pw);
  }
};

TEST_F(DatabaseTest, WrongPasswordAsksForAnotherOne) {
  XorHook hook;
  TZIDEncryptionHook* previous = ZIDSetEncryptionHook(&hook);
  {
    TZIDDatabase maker;
    maker.SetDatabaseFileName("Fila.zid");
    maker.SetPassword("secret");
    maker.SetCipherCode(1);
    maker.CreateDatabase();
  }
  auto db = Station();
  // Cancel: the engine's password error passes on.
  try {
    // No password is queued, so AskPassword answers false (a cancel) after one prompt, and the
    // wrong-password error passes on.
    db->Open();
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeWrongPassword);
  }
  EXPECT_EQ(user_->passwordPrompts, 1);
  EXPECT_FALSE(db->Connected());

  // "wrong" takes a second prompt and "secret" a third, and the connection keeps the accepted
  // password.
  user_->passwords = {"wrong", "secret"};
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(user_->passwordPrompts, 3);
  EXPECT_EQ(db->Password(), "secret");

  // Another connection object with a different password is refused.
  auto second = Station("DbB");
  second->SetPassword("other");
  // Silent mode gives no prompt, so the different password is refused with the invalid-password
  // code.
  second->SetSilentMode(true);
  try {
    second->Open();
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeInvalidPassword);
  }
  db->Close();
  ZIDSetEncryptionHook(previous);
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

TEST_F(DatabaseTest, RebuildThatCannotStartFailsTheConnect) {
  CreateFila();
  MarkNotClosed();
  // A directory at the tmp path blocks the rebuild's copy. Open then throws the conversion error,
  // nothing stays connected or listed, and the file keeps state 1.
  std::filesystem::create_directory("Fila.zid.tmp");  // the copy cannot be made
  user_->answerYes = true;
  auto db = Station();
  try {
    db->Open();
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeConversionFailed);
    EXPECT_EQ(std::string(e.what()).rfind("Cannot convert database to the new format.", 0), 0u);
  }
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(TZIDDatabaseDataList::Instance().Count(), 0u);
  EXPECT_EQ(CloseState(), 1);  // the old file is untouched
}

}  // namespace
}  // namespace zid
