// One table shared by two real processes on a multi-user database, plain
// and encrypted: the open locks between them, and each side seeing the
// other's committed records through the counters file.
#include <gtest/gtest.h>

#include "common/native_codes.h"
#include "disk/child_process.h"
#include "table/blob_field_stream.h"
#include "table/database_data.h"
#include "table_cursor.h"
#include "zid_error.h"

namespace zid {
namespace {

// A multi-user connection with the table "Fila" (Id INTEGER) ready to open.
struct Shared {
  // Sets multiUser on the session before ConnectSession, so this connection shares the file with
  // the other process. The table data "Fila" is found or created under the new TZIDDatabaseData,
  // and the cursor is built over it.
  Shared(const std::string& file, const std::string& password) {
    TZIDDiskDatabaseSettings settings;
    settings.fileName = file;
    settings.maxConnections = 10;
    settings.password = password;
    data = std::make_unique<TZIDDiskDatabaseData>(settings);
    session.multiUser = true;
    data->ConnectSession(session);
    tables = std::make_unique<TZIDDatabaseData>(*data);
    cursor = std::make_unique<test::TestCursor>(session, tables->FindOrCreateTableData("Fila"));
  }
  // The cursor goes first and the tables second, because each refers to what comes after it. The
  // session is disconnected only then. A throw from DisconnectSession is swallowed, because this
  // destructor also runs while a failed test unwinds.
  ~Shared() {
    cursor.reset();
    tables.reset();
    try {
      data->DisconnectSession(session);
    } catch (...) {}
  }
  // A failed Post throws, so callers need not check each insert.
  void Add(int32_t id) {
    cursor->Append();
    cursor->SetInt(0, id);
    if (!cursor->Post()) throw std::runtime_error("insert failed");
  }

  // Members are destroyed in reverse order, so data outlives session, tables and cursor. The
  // destructor's explicit resets keep that same order ahead of the disconnect.
  std::unique_ptr<TZIDDiskDatabaseData> data;
  TZIDBaseSession session;
  std::unique_ptr<TZIDDatabaseData> tables;
  std::unique_ptr<test::TestCursor> cursor;
};

struct Protection {
  const char* password;
  uint8_t cipher;
};

class MultiUserTableTest : public ::testing::TestWithParam<Protection> {};

// The steps are these. The child opens the table, adds 1..3 and sends 'o'. The parent fails an
// exclusive open, reads 1..3, adds 4 and sends 'c'. The child then expects a count of 4. Child
// exit codes 2 and 3 name the step that failed.
TEST_P(MultiUserTableTest, OpenLocksAndCountersBetweenProcesses) {
  SetUserLocaleName("en_US");
  const std::string password = GetParam().password;
  test::TempDir dir{"zidtable"};
  const std::string file = dir.File("shared.zid");
  {
    // The block scope closes this creating connection before either process opens the file as
    // multi-user.
    test::OpenedDatabase db(file, 4096, password, GetParam().cipher);
    ASSERT_EQ(db.Pages().IsEncrypted(), !password.empty());
    TZIDDatabaseData tables(*db.data);
    TZIDFieldDefs fields;
    TZIDFieldDef& f = fields.InternalAddCreated();
    f.Name = "Id";
    f.SetType(kDtInteger);
    tables.FindOrCreateTableData("Fila").CreateTable(fields, TZIDIndexDefs{}, TZIDConstraintDefs{});
  }

  // This runs in the child process. It captures file and password by reference.
  test::ChildProcess child([&](const test::ChildProcess::Channel& ch) {
    Shared s(file, password);
    s.cursor->Open();
    for (int i = 1; i <= 3; ++i) s.Add(i);
    ch.Send('o');
    if (ch.Receive() != 'c') return 2;
    // The parent added a record: the count comes from the counters file.
    const int64_t count = s.tables->FindTableData("Fila")->RecordCount(*s.cursor);
    s.cursor->Close();
    return count == 4 ? 0 : 3;
  });
  // The parent blocks here until the child holds the table open with its records posted.
  ASSERT_EQ(child.channel().Receive(), 'o');

  Shared s(file, password);
  // The other process has the table open: no exclusive open here.
  EXPECT_ZID_ERROR(s.cursor->Open(true), kNativeExclusiveOtherUser);
  s.cursor->Open(false);
  // The parent reads the child's records in the order the child inserted them.
  EXPECT_EQ(s.cursor->Ints(0), (std::vector<int32_t>{1, 2, 3}));
  s.Add(4);
  child.channel().Send('c');
  // Wait returns the child's exit code, which is 0 only when the child counted 4.
  EXPECT_EQ(child.Wait(), 0);
  s.cursor->Close();
  // Now alone: the exclusive open succeeds.
  s.cursor->Open(true);
  EXPECT_EQ(s.cursor->Ints(0).size(), 4u);
  s.cursor->Close();
}

// The name generator tests the password's first character, so the empty password is named "Plain".
// Names must be valid test identifiers.
INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, MultiUserTableTest,
                         ::testing::Values(Protection{"", 0}, Protection{"segredo", 4}),
                         [](const auto& info) { return std::string(*info.param.password ? "Encrypted" : "Plain"); });

}  // namespace
}  // namespace zid

namespace zid {
namespace {

// A BLOB value written by one process reads back in the other, and its
// replacement by the other reads back in the first.
TEST_P(MultiUserTableTest, BlobValuesPassBetweenProcesses) {
  SetUserLocaleName("en_US");
  const std::string password = GetParam().password;
  test::TempDir dir{"zidtable"};
  const std::string file = dir.File("shared.zid");
  {
    test::OpenedDatabase db(file, 4096, password, GetParam().cipher);
    TZIDDatabaseData tables(*db.data);
    TZIDFieldDefs fields;
    TZIDFieldDef& id = fields.InternalAddCreated();
    id.Name = "Id";
    id.SetType(kDtInteger);
    TZIDFieldDef& memo = fields.InternalAddCreated();
    memo.Name = "Nota";
    memo.SetType(kDtMemo);
    memo.BlobCompressionAlgorithm = 1;
    memo.BlobCompressionMode = 6;
    tables.FindOrCreateTableData("Fila").CreateTable(fields, TZIDIndexDefs{}, TZIDConstraintDefs{});
  }
  // Field 1 is Nota. The stream is opened and closed against the cursor's record buffer, and
  // callers Post afterwards.
  auto write = [](Shared& s, const std::string& text) {
    TZIDDiskTableData& t = s.cursor->Table();
    auto stream = t.OpenBlob(*s.cursor, s.cursor->RecordBuffer.data(), 1, true);
    stream->Write(text.data(), static_cast<int64_t>(text.size()));
    t.CloseBlob(*s.cursor, s.cursor->RecordBuffer.data(), *stream);
  };
  // First moves onto the table's only record. The string is sized from the stream before the read
  // fills it.
  auto read = [](Shared& s) {
    s.cursor->First();
    auto stream = s.cursor->Table().OpenBlob(*s.cursor, s.cursor->RecordBuffer.data(), 1, false);
    std::string text(static_cast<size_t>(stream->Size()), '\0');
    stream->Read(text.data(), static_cast<int64_t>(text.size()));
    return text;
  };
  // The two values differ in length and content (20000 against 9003 characters), so reading a
  // stale value cannot pass.
  const std::string first(20000, 'a'), second = std::string(9000, 'b') + "fim";

  // The child posts the first value and sends 'w'. After 'u' it rereads and expects the parent's
  // replacement. Exit codes 2 to 4 name the failing step.
  test::ChildProcess child([&](const test::ChildProcess::Channel& ch) {
    Shared s(file, password);
    s.cursor->Open();
    s.cursor->Append();
    s.cursor->SetInt(0, 1);
    write(s, first);
    if (!s.cursor->Post()) return 2;
    ch.Send('w');
    if (ch.Receive() != 'u') return 3;
    const bool same = read(s) == second;
    s.cursor->Close();
    return same ? 0 : 4;
  });
  ASSERT_EQ(child.channel().Receive(), 'w');
  Shared s(file, password);
  s.cursor->Open();
  EXPECT_EQ(read(s), first);
  // The cursor is still on the record just read and not appending, so the following Post updates
  // that record.
  write(s, second);
  ASSERT_TRUE(s.cursor->Post());
  child.channel().Send('u');
  EXPECT_EQ(child.Wait(), 0);
  s.cursor->Close();
}

}  // namespace
}  // namespace zid
