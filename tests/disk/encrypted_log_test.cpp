// An encrypted database's redo log: its records hold the pages plain under
// the log's stream cipher, the pages are enciphered with the stored
// chaining only where they go in place, and a log an earlier build wrote
// (whole enciphered pages) still replays.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../crypto/reference_chaining.h"
#include "child_process.h"
#include "common/byte_order.h"
#include "common/crc.h"
#include "crypto/cipher.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "disk/file_layout.h"
#include "redo_log_fixture.h"

namespace zid {
namespace {

using test::Bytes;
using test::ReadAll;

constexpr char kMarker[] = "TRUCK-MARKER-4711";
constexpr std::int64_t kPageArea = 380;  // of a fresh file (header at 0)
constexpr std::size_t kPage = 4096;

void OpenWith(TZIDDiskPageManager& pm, const std::string& path, const TZIDPassword& password) {
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabaseFile(path, password, multiUser, false, repair, readOnly);
  ASSERT_FALSE(repair);
}

bool Holds(const Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Every file of the folder, the log and any temporary file included.
bool FolderHolds(const std::string& folder, const std::string& text) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && Holds(ReadAll(entry.path().string()), text)) return true;
  return false;
}

// The stored page deciphered by the reference chaining, apart from the
// page manager's code: its data, checked against its DataCRC.
Bytes ReferencePageData(const Bytes& file, PageNo pageNo, std::uint8_t code, const std::string& password) {
  const std::uint8_t* page = file.data() + kPageArea + pageNo * kPage;
  EXPECT_EQ(page[page_header::kPageCipher], code);
  std::unique_ptr<TZIDCipher> cipher = TZIDCipher::FromPassword(code, password);
  Bytes data = test::ReferenceDecipher(cipher->Block(), Bytes(page + kPageHeaderSize, page + kPage));
  EXPECT_EQ(ZIDCrc32(data.data(), data.size()), LoadLE<std::uint32_t>(page + 14)) << "page " << pageNo;
  return data;
}

// A record page added to pm (not committed), text at its start: its number.
PageNo AddPage(TZIDDiskPageManager& pm, const std::string& text = "") {
  PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
  std::memcpy(p.Data(), text.c_str(), text.size() + 1);
  return p->GetPageNo();
}

// Commits of marked pages (durable and not, pages changed again and again),
// a checkpoint, more commits and the close, under several ciphers: the log
// and the folder never hold the marker in plain, and every page the file
// holds deciphers by the reference chaining to what was committed.
TEST(EncryptedLogTest, RecordsHoldNoPlainTextAndStoredPagesKeepTheirForm) {
  for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{4}, std::uint8_t{6}}) {
    SCOPED_TRACE(int{code});
    test::TempDir dir;
    const std::string path = dir.File("Fila.zid");
    const TZIDPassword password{"segredo", code};
    std::vector<PageNo> pages;
    auto text = [](int page, int round) {
      return std::string(kMarker) + "-" + std::to_string(page) + "-" + std::to_string(round);
    };
    {
      TZIDDiskPageManager pm;
      pm.CreateDatabaseFile(path, password);
      for (int i = 0; i < 6; ++i) pages.push_back(AddPage(pm, text(i, 0)));
      pm.CommitDurable(0);
      for (int round = 1; round <= 6; ++round) {
        for (int i = 0; i < 6; i += round % 2 ? 1 : 2) test::SetText(pm, pages[i], text(i, round));
        if (round % 2) pm.CommitDurable(0);
        else pm.Commit(0);
        EXPECT_FALSE(FolderHolds(dir.File(""), kMarker)) << "round " << round;
        if (round == 3) pm.Checkpoint(true);
      }
      EXPECT_TRUE(std::filesystem::exists(path + "-log"));
      pm.CloseDatabaseFile();
    }
    EXPECT_FALSE(FolderHolds(dir.File(""), kMarker));
    const Bytes file = ReadAll(path);
    for (int i = 0; i < 6; ++i) {
      const int round = i % 2 ? 5 : 6;  // the last round that changed page i
      const Bytes data = ReferencePageData(file, pages[i], code, password.Password);
      EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), text(i, round).c_str());
    }
    TZIDDiskPageManager pm;
    OpenWith(pm, path, password);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(test::Text(pm, pages[i]), text(i, i % 2 ? 5 : 6));
    pm.CloseDatabaseFile();
  }
}

// A cipher through the engine's own that fails (answers false) at one
// chosen call to encipher.
class FailAtCallHook : public TZIDEncryptionHook {
 public:
  explicit FailAtCallHook(int failing) : failing_(failing) {}
  bool Encrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) override {
    return calls_++ != failing_ && ZIDEncipherBuffer(cipher, buffer, length, password);
  }
  bool Decrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) override {
    return ZIDDecipherBuffer(cipher, buffer, length, password);
  }

 private:
  int calls_ = 0;
  const int failing_;
};

// A transaction big enough to spill its pages to the file before its
// commit (enciphered in groups, side by side), under several ciphers, and
// once with a cipher failing in the middle of a spill (the pages stay in
// memory and go with the commit): the pages read back within the
// transaction, the folder never holds their text plain, and each page the
// file holds deciphers by the reference chaining, before the commit as
// after it, and reads back after a reopen.
TEST(EncryptedLogTest, SpilledPagesAreStoredInTheirFormAndReadBack) {
  struct Case {
    std::uint8_t code;
    int failingCall;  // -1: none
  };
  for (const Case c : {Case{0, -1}, Case{1, -1}, Case{5, -1}, Case{1, 20}}) {
    SCOPED_TRACE(testing::Message() << int{c.code} << " failing at " << c.failingCall);
    FailAtCallHook hook(c.failingCall);
    struct HookScope {
      TZIDEncryptionHook* hook;
      TZIDEncryptionHook* previous = hook ? ZIDSetEncryptionHook(hook) : nullptr;
      ~HookScope() {
        if (hook) ZIDSetEncryptionHook(previous);
      }
    } hookScope{c.failingCall >= 0 ? &hook : nullptr};
    test::TempDir dir;
    const std::string path = dir.File("Fila.zid");
    const TZIDPassword password{"segredo", c.code};
    auto text = [](int i) { return std::string(kMarker) + "-" + std::to_string(i); };
    constexpr int kPages = 300;
    // The pages the file holds in their stored form: each deciphers to its text.
    auto storedPages = [&](const Bytes& file, const std::vector<PageNo>& pages) {
      int stored = 0;
      for (int i = 0; i < kPages; ++i) {
        const std::size_t at = kPageArea + std::size_t(pages[i]) * kPage;
        if (at + kPage > file.size() || std::memcmp(file.data() + at, kPageSignature, 4) != 0) continue;
        const Bytes data = ReferencePageData(file, pages[i], c.code, password.Password);
        EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), text(i).c_str()) << "page " << pages[i];
        ++stored;
      }
      return stored;
    };
    std::vector<PageNo> pages;
    {
      TZIDDiskPageManager pm;
      pm.CreateDatabaseFile(path, password);
      AddPage(pm, "committed");
      pm.CommitDurable(0);
      for (int i = 0; i < kPages; ++i) pages.push_back(AddPage(pm, text(i)));
      EXPECT_GE(storedPages(ReadAll(path), pages), kPages / 3);
      EXPECT_FALSE(FolderHolds(dir.File(""), kMarker));
      for (int i = 0; i < kPages; ++i) ASSERT_EQ(test::Text(pm, pages[i]), text(i));
      pm.CommitDurable(0);
      EXPECT_FALSE(FolderHolds(dir.File(""), kMarker));
      pm.CloseDatabaseFile();
    }
    EXPECT_EQ(storedPages(ReadAll(path), pages), kPages);
    TZIDDiskPageManager pm;
    OpenWith(pm, path, password);
    for (int i = 0; i < kPages; ++i) ASSERT_EQ(test::Text(pm, pages[i]), text(i));
    pm.CloseDatabaseFile();
  }
}

// A commit that crashes before its checkpoint is replayed at the next open,
// which the password opens first; the keystream is the log's own (two logs
// of the same commits differ), and a reader in another handle reads the
// commits waiting in the log through its key.
TEST(EncryptedLogTest, RecordsReplayAndReadThroughTheKeyAlone) {
  test::TempDir dir;
  const std::string path = dir.File("Fila.zid");
  const TZIDPassword password{"segredo", 1};
  PageNo pageNo = -1;
  {
    TZIDDiskPageManager pm;
    pm.CreateDatabaseFile(path, password);
    pageNo = AddPage(pm);
    pm.CommitDurable(0);
    test::SetText(pm, pageNo, std::string(kMarker) + " waiting");
    pm.CommitDurable(0);
    // Left in the log, as by a process killed now.
    std::filesystem::copy_file(path, path + ".kept");
    std::filesystem::copy_file(path + "-log", path + "-log.kept");
    pm.CloseDatabaseFile();
  }
  std::filesystem::rename(path + ".kept", path);
  std::filesystem::rename(path + "-log.kept", path + "-log");
  {
    // A reader of another handle reads through the log, changing nothing.
    const std::string copy = dir.File("Copia.zid");
    std::filesystem::copy_file(path, copy);
    std::filesystem::copy_file(path + "-log", copy + "-log");
    TZIDDiskPageManager reader;
    bool multiUser = false, repair = false, readOnly = true;
    reader.OpenDatabaseFile(copy, password, multiUser, false, repair, readOnly);
    EXPECT_EQ(test::Text(reader, pageNo), std::string(kMarker) + " waiting");
    reader.CloseDatabaseFile();
    EXPECT_TRUE(std::filesystem::exists(copy + "-log"));
  }
  EXPECT_FALSE(Holds(ReadAll(path + "-log"), kMarker));
  {
    TZIDDiskPageManager pm;
    EXPECT_THROW(OpenWith(pm, path, {"wrong", 1}), EZIDException);
  }
  EXPECT_TRUE(std::filesystem::exists(path + "-log"));  // a wrong password writes nothing
  TZIDDiskPageManager pm;
  OpenWith(pm, path, password);
  EXPECT_FALSE(std::filesystem::exists(path + "-log"));
  EXPECT_EQ(test::Text(pm, pageNo), std::string(kMarker) + " waiting");
  pm.CloseDatabaseFile();
  const Bytes data = ReferencePageData(ReadAll(path), pageNo, 1, password.Password);
  EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), (std::string(kMarker) + " waiting").c_str());
}

// A log written by an earlier build holds whole pages as stored
// (enciphered) in records of version 3: the page manager replays it as it
// is, the password or not playing any part in the bytes it writes.
TEST(EncryptedLogTest, AnEarlierBuildsLogOfWholeEncipheredPagesStillReplays) {
  test::TempDir dir;
  const std::string path = dir.File("Fila.zid");
  const TZIDPassword password{"segredo", 1};
  PageNo pageNo = -1;
  {
    TZIDDiskPageManager pm;
    pm.CreateDatabaseFile(path, password);
    pageNo = AddPage(pm, "before");
    pm.Commit(0);
    pm.CloseDatabaseFile();
  }
  Bytes file = ReadAll(path);
  Bytes page(file.begin() + kPageArea + pageNo * kPage, file.begin() + kPageArea + (pageNo + 1) * kPage);
  ASSERT_TRUE(ZIDDecipherBuffer(1, page.data() + kPageHeaderSize, kPage - kPageHeaderSize, password.Password));
  std::strcpy(reinterpret_cast<char*>(page.data() + kPageHeaderSize), "after");
  StoreLE<std::uint32_t>(page.data() + 14, ZIDCrc32(page.data() + kPageHeaderSize, kPage - kPageHeaderSize));
  ASSERT_TRUE(ZIDEncipherBuffer(1, page.data() + kPageHeaderSize, kPage - kPageHeaderSize, password.Password));
  std::array<std::uint8_t, kFileHeaderSize> header;
  std::copy(file.begin(), file.begin() + kFileHeaderSize, header.begin());
  const TZIDFileHeader before = TZIDFileHeader::Decode(header.data());
  StoreLE<std::int32_t>(header.data() + kChangeCountOffset, before.ChangeCount + 1);
  {
    // The earlier build's log: no cipher, the page as stored.
    TZIDRedoLog log(path);
    log.SetSoleWriter(true);
    log.SetIdentity(before.Identity);
    log.SetBaseRun(before.LogRun);
    const TZIDLogGeometry geometry{static_cast<std::uint16_t>(kPage), kPageArea, 0};
    StoreLE<std::uint64_t>(header.data() + kLogRunOffset, log.OpenRun(geometry));
    TZIDCommitImage image;
    image.pages[pageNo] = page;
    image.header = header;
    log.Append(image, geometry, /*flush=*/true);
  }
  const Bytes logBytes = ReadAll(path + "-log");
  ASSERT_GT(logBytes.size(), 520u);
  EXPECT_EQ(LoadLE<std::uint16_t>(logBytes.data() + 4), 3);        // the log header's version
  EXPECT_EQ(LoadLE<std::uint16_t>(logBytes.data() + 512 + 4), 3);  // the record's
  TZIDDiskPageManager pm;
  OpenWith(pm, path, password);
  EXPECT_FALSE(std::filesystem::exists(path + "-log"));
  EXPECT_EQ(test::Text(pm, pageNo), "after");
  EXPECT_EQ(pm.Header().ChangeCount, before.ChangeCount + 1);
  pm.CloseDatabaseFile();
}

// Multi-user writers keep their records in the log's run; a reader of
// another process reads a committed state through the run's records,
// deciphered with the key its password gives, and a writer killed between
// its record and its writes in place has its commit completed from the
// record by the next taker of the allocation lock.
TEST(EncryptedLogTest, AKeptRunIsReadAndCompletedThroughTheKey) {
  test::TempDir dir;
  const std::string path = dir.File("Fila.zid");
  const TZIDPassword password{"segredo", 0};
  PageNo p1 = -1, p2 = -1;
  {
    TZIDDiskPageManager pm;
    pm.CreateDatabaseFile(path, password);
    p1 = AddPage(pm);
    p2 = AddPage(pm);
    pm.Commit(0);
    pm.CloseDatabaseFile();
  }
  auto openMultiUser = [&](TZIDDiskPageManager& pm, bool readOnly) {
    bool multiUser = true, repair = false;
    pm.OpenDatabaseFile(path, password, multiUser, false, repair, readOnly);
  };
  TZIDDiskPageManager reader;
  openMultiUser(reader, /*readOnly=*/true);
  test::ChildProcess writer([&](const test::ChildProcess::Channel& channel) {
    TZIDDiskPageManager pm;
    openMultiUser(pm, false);
    for (int r = 1; channel.Receive() == 'g'; ++r) {
      test::SetText(pm, p1, std::string(kMarker) + std::to_string(r));
      test::SetText(pm, p2, std::string(kMarker) + std::to_string(r));
      pm.Commit(0);
      channel.Send('c');
    }
    // The last commit: killed right after its record, before it goes in place.
    test::SetText(pm, p1, "last");
    test::SetText(pm, p2, "last");
    const std::string file = path;
    ZIDSetFileFaultHook([file](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
      if (op == TZIDFileOperation::Flush && name == TZIDRedoLog::PathFor(file)) ::raise(SIGKILL);
      return 0;
    });
    pm.Commit(0);
    return 0;
  });
  for (int r = 1; r <= 5; ++r) {
    writer.channel().Send('g');
    ASSERT_EQ(writer.channel().Receive(), 'c');
    TZIDDiskPageManager::ReadSnapshot snapshot(reader);
    EXPECT_EQ(test::Text(reader, p1), std::string(kMarker) + std::to_string(r));
    EXPECT_EQ(test::Text(reader, p2), std::string(kMarker) + std::to_string(r));
  }
  EXPECT_FALSE(Holds(ReadAll(path + "-log"), kMarker));
  writer.channel().Send('q');
  writer.Wait();
  reader.CloseDatabaseFile();
  TZIDDiskPageManager pm;
  openMultiUser(pm, false);
  const std::string last = test::Text(pm, p1);
  EXPECT_TRUE(last == "last" || last == std::string(kMarker) + "5") << last;
  EXPECT_EQ(test::Text(pm, p2), last);
  pm.CloseDatabaseFile();
  const Bytes file = ReadAll(path);
  for (const PageNo pageNo : {p1, p2}) {
    const Bytes data = ReferencePageData(file, pageNo, 0, password.Password);
    EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), last.c_str());
  }
}

}  // namespace
}  // namespace zid
