// An encrypted multi-user file read by one process while another commits
// to it: each page the reader takes from the file or from the log (a
// commit waiting to go in place) is deciphered and its CRC checked, and a
// read under a snapshot sees one commit whole, every record's text
// deciphered right.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../disk/child_process.h"
#include "access/local_session.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"
#include "multi_user_fixture.h"

namespace zid {
namespace {

constexpr std::int64_t kRows = 60;  // about five record pages
constexpr std::int64_t kCommits = 25;

// The Pad of row id after commit k (0: as made): differs in every row and
// every commit, so a page deciphered wrong or taken from another commit
// shows.
std::string PadFor(std::int64_t id, std::int64_t k) {
  std::string pad = "linha " + std::to_string(id) + " commit " + std::to_string(k) + " ";
  pad.resize(200, static_cast<char>('a' + (id + k) % 26));
  return pad;
}

class MultiUserEncryptedTest : public test::MultiUserFixture {
 protected:
  static std::unique_ptr<TZIDDatabase> Connect(const std::string& name, const std::string& file) {
    return MultiUserFixture::Connect(name, file, "segredo");
  }

  static void MakeTable(const std::string& file, std::uint8_t cipher) {
    {
      TZIDDatabase maker("Maker");
      maker.SetDatabaseFileName(file);
      maker.SetPassword("segredo");
      maker.SetCipherCode(cipher);
      maker.CreateDatabase();
    }
    auto db = Connect("Maker", file);
    TZIDTable creator("Creator");
    creator.SetDatabaseName("Maker");
    creator.SetTableName("T");
    creator.CreateTable({{"Id", kDtLargeInt, 0, true}, {"Count", kDtLargeInt, 0}, {"Pad", kDtString, 250}});
    auto t = Dataset("Maker");
    t->Open();
    db->StartTransaction();
    for (std::int64_t id = 1; id <= kRows; ++id) {
      t->Append();
      Set(*t, "Id", id);
      Set(*t, "Count", 0);
      t->SetText(t->FieldByName("Pad"), PadFor(id, 0));
      t->Post();
    }
    db->Commit();
    t->Close();
    db->Close();
  }

  // Reads every row under a snapshot: the commit they all show, or -1 with
  // the reason in why when they do not show one commit whole.
  static std::int64_t ReadCommit(TZIDDatabase& db, TZIDTable& t, std::string& why) {
    TZIDDiskPageManager::ReadSnapshot snapshot(db.EngineSession()->Database().PageManager());
    std::int64_t commit = -1, rows = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      const std::int64_t id = Get(t, "Id"), count = Get(t, "Count");
      if (rows == 0) commit = count;
      ++rows;
      if (count != commit) why = "row " + std::to_string(id) + " at commit " + std::to_string(count);
      else if (t.GetText(t.FieldByName("Pad")) != PadFor(id, count)) why = "row " + std::to_string(id) + "'s text";
      if (!why.empty()) return -1;
    }
    if (rows != kRows) {
      why = std::to_string(rows) + " rows";
      return -1;
    }
    return commit;
  }
};

// The writer commits kCommits transactions, each rewriting every row, each
// once the reader asks for it; the reader reads each commit while the
// writer's process holds it (its pages in the writer's cache and in the
// log, waiting to go in place), then asks for the next.
TEST_F(MultiUserEncryptedTest, AReaderSeesEachCommitWholeAndDecipheredWhileAnotherProcessCommits) {
  for (std::uint8_t cipher : {std::uint8_t{1}, std::uint8_t{5}}) {
    SCOPED_TRACE(int{cipher});
    const std::string file = "shared" + std::to_string(cipher) + ".zid";
    MakeTable(file, cipher);

    test::ChildProcess writer([&](const test::ChildProcess::Channel& channel) {
      auto db = Connect("Writer", file);
      auto t = Dataset("Writer");
      t->Open();
      for (std::int64_t k = 1; k <= kCommits; ++k) {
        if (channel.Receive() != 'g') return 2;
        db->StartTransaction();
        for (t->First(); !t->Eof(); t->Next()) {
          const std::int64_t id = Get(*t, "Id");
          t->Edit();
          Set(*t, "Count", k);
          t->SetText(t->FieldByName("Pad"), PadFor(id, k));
          t->Post();
        }
        db->Commit();
        channel.Send('c');
      }
      if (channel.Receive() != 'e') return 3;
      t->Close();
      db->Close();
      return 0;
    });

    auto db = Connect("Reader", file);
    auto t = Dataset("Reader");
    t->Open();
    std::string why;
    ASSERT_EQ(ReadCommit(*db, *t, why), 0) << why;
    for (std::int64_t k = 1; k <= kCommits; ++k) {
      writer.channel().Send('g');
      ASSERT_EQ(writer.channel().Receive(), 'c');
      ASSERT_EQ(ReadCommit(*db, *t, why), k) << why;
    }
    writer.channel().Send('e');
    ASSERT_EQ(writer.Wait(), 0);
    EXPECT_EQ(ReadCommit(*db, *t, why), kCommits) << why;
    t->Close();
    db->Close();
  }
}

}  // namespace
}  // namespace zid
