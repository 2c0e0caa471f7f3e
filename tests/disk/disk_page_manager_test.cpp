// Creating, opening and validating database files; the preamble's bytes;
// direct page access; object IDs; the encryption seam.
#include "disk/disk_page_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "crypto/cipher.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using test::NativeCodeOf;

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct OpenResult {
  bool multiUser, needsRepair, readOnly;
};

OpenResult Open(TZIDDiskPageManager& pm, const std::string& path, bool multiUser = false,
                const TZIDPassword& password = {}) {
  OpenResult r{multiUser, false, false};
  pm.OpenDatabaseFile(path, password, r.multiUser, false, r.needsRepair, r.readOnly);
  return r;
}

// A database with two committed pages, closed.
std::string MakeDatabase(const test::TempDir& dir, const std::string& name) {
  std::string path = dir.File(name);
  TZIDDiskPageManager pm;
  pm.CreateDatabaseFile(path, {});
  for (const char* text : {"first", "second"}) {
    PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
    std::strcpy(reinterpret_cast<char*>(p.Data()), text);
  }
  pm.Commit(0);
  pm.CloseDatabaseFile();
  return path;
}

TEST(TZIDDiskPageManagerTest, NewFilePreambleBytes) {
  test::TempDir dir;
  std::string path = dir.File("new.zid");
  {
    TZIDDiskPageManager pm;
    pm.CreateDatabaseFile(path, {}, 8, 4096);
  }
  std::vector<std::uint8_t> f = ReadAll(path);
  ASSERT_EQ(f.size(), 380u);
  std::vector<std::uint8_t> want(380, 0);
  std::memcpy(want.data(), "DUD0IVIDIVUDOVOD", 16);
  const std::uint8_t tail[] = {76,   0,    0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xB8, 0x14, 0x40,        // size, 5.18
                               0x00, 0x10, 8,    0,                                               // 4096, 8
                               0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0, 0,  // 0, -1, 0
                               2,    0};                                                          // consistent, plain
  std::memcpy(want.data() + 16, tail, sizeof tail);
  want[76] = 280 & 0xFF;  // crypto block size
  want[77] = 280 >> 8;
  want[356] = 20;  // lock area size
  // The first reserved bytes of the header name the database: random, never 0.
  EXPECT_NE(std::vector<std::uint8_t>(f.begin() + 44, f.begin() + 52), std::vector<std::uint8_t>(8, 0));
  std::copy(f.begin() + 44, f.begin() + 52, want.begin() + 44);
  EXPECT_EQ(f, want);
}

TEST(TZIDDiskPageManagerTest, OpensAHeaderInsideALargerFile) {
  test::TempDir dir;
  std::string plain = MakeDatabase(dir, "plain.zid");
  std::vector<std::uint8_t> db = ReadAll(plain);
  // A decoy signature with the wrong header size at 0, the database later.
  std::vector<std::uint8_t> shifted(13001 + db.size(), 0x5A);
  std::memcpy(shifted.data(), "DUD0IVIDIVUDOVOD", 16);
  shifted[16] = 75;
  std::memcpy(shifted.data() + 13001, db.data(), db.size());
  std::string path = dir.File("shifted.zid");
  WriteAll(path, shifted);

  TZIDDiskPageManager pm;
  OpenResult r = Open(pm, path);
  EXPECT_FALSE(r.needsRepair);
  EXPECT_EQ(pm.HeaderPosition(), 13001);
  EXPECT_EQ(pm.PageAreaStart(), 13001 + 380);
  EXPECT_EQ(pm.PageOffset(3), 13001 + 380 + 3 * 4096);
  PagePin p = PagePin::Get(pm, 0, 3, true, kTableRecordPage);
  EXPECT_STREQ(reinterpret_cast<char*>(p.Data()), "second");
  p.MarkDirty();
  p.Release();
  pm.Commit(0);  // writes go to the shifted positions too
  pm.CloseDatabaseFile();
  std::vector<std::uint8_t> after = ReadAll(path);
  EXPECT_EQ(LoadLE<std::int32_t>(after.data() + 13001 + 38), 2);  // ChangeCount
  EXPECT_EQ(std::memcmp(after.data(), shifted.data(), 13001), 0);
}

TEST(TZIDDiskPageManagerTest, HeaderFaults) {
  test::TempDir dir;
  std::string good = MakeDatabase(dir, "good.zid");
  std::vector<std::uint8_t> bytes = ReadAll(good);
  struct Case {
    const char* name;
    void (*spoil)(std::vector<std::uint8_t>&);
    int code;  // raised by open, 0 for none
    bool needsRepair;
  };
  const Case cases[] = {
      {"sound", [](auto&) {}, 0, false},
      {"version 2.5", [](auto& b) { StoreLE(b.data() + 18, 2.5); }, 0, true},
      {"close state 1", [](auto& b) { b[42] = 1; }, 0, true},
      {"crypto block size", [](auto& b) { StoreLE<std::uint16_t>(b.data() + 76, 279); }, kNativeInvalidDatabaseFormat,
       false},
      {"page size 40", [](auto& b) { StoreLE<std::uint16_t>(b.data() + 26, 40); }, kNativeInvalidDatabaseFormat, false},
      {"last used past the end", [](auto& b) { StoreLE<std::int32_t>(b.data() + 34, 6); }, kNativeInvalidDatabaseFormat,
       false},
      {"negative page count", [](auto& b) { StoreLE<std::int32_t>(b.data() + 30, -5); }, kNativeInvalidDatabaseFormat,
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> spoilt = bytes;
    c.spoil(spoilt);
    std::string path = dir.File(std::string(c.name) + ".zid");
    WriteAll(path, spoilt);
    TZIDDiskPageManager pm;
    OpenResult r{};
    EXPECT_EQ(NativeCodeOf([&] { r = Open(pm, path); }), c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(r.needsRepair, c.needsRepair) << c.name;
    }
  }

  std::vector<std::uint8_t> wrong = bytes;
  std::memcpy(wrong.data(), "NOTADATABASEFILE", 16);
  std::string path = dir.File("wrong.zid");
  WriteAll(path, wrong);
  TZIDDiskPageManager pm;
  try {
    Open(pm, path);
    FAIL() << "a wrong signature was accepted";
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.Message(),
              "Invalid file format. Found signature: 'NOTADATABASEFILE', expected: "
              "'DUD0IVIDIVUDOVOD' - Native error: 10470");
  }
}

TEST(TZIDDiskPageManagerTest, ReadOnlyAttributeOpensReadOnlySingleUser) {
  test::TempDir dir;
  std::string path = MakeDatabase(dir, "ro.zid");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::vector<std::uint8_t> before = ReadAll(path);

  TZIDDiskPageManager pm;
  OpenResult r = Open(pm, path, /*multiUser=*/true);
  EXPECT_TRUE(r.readOnly);
  EXPECT_FALSE(r.multiUser);
  EXPECT_FALSE(pm.MultiUser());
  EXPECT_TRUE(pm.ReadOnly());
  // The counter is 0 in the file: each call gives 1 + something below 10000
  // and stores nothing.
  for (int i = 0; i < 20; ++i) {
    std::int32_t id = pm.NextObjectID();
    EXPECT_GE(id, 1);
    EXPECT_LT(id, 10001);
  }
  PagePin p = PagePin::Get(pm, 0, 2, false, kTableRecordPage);
  EXPECT_STREQ(reinterpret_cast<char*>(p.Data()), "first");
  p.Release();
  pm.CloseDatabaseFile();
  EXPECT_EQ(ReadAll(path), before);
}

TEST(TZIDDiskPageManagerTest, NextObjectIDCountsInTheFile) {
  test::TempDir dir;
  std::string path = MakeDatabase(dir, "ids.zid");
  {
    TZIDDiskPageManager pm;
    Open(pm, path);
    EXPECT_EQ(pm.NextObjectID(), 1);
    EXPECT_EQ(pm.NextObjectID(), 2);
  }
  TZIDDiskPageManager pm;
  Open(pm, path);
  EXPECT_EQ(pm.NextObjectID(), 3);
  EXPECT_EQ(LoadLE<std::int32_t>(ReadAll(path).data() + 376), 3);
}

TEST(TZIDDiskPageManagerTest, PageAddressingAndParts) {
  test::TempDir dir;
  std::string path = MakeDatabase(dir, "parts.zid");
  TZIDDiskPageManager pm;
  Open(pm, path);
  try {
    pm.PageOffset(-1);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.Message(), "Invalid PageNo = -1 - Native error: 10471");
  }
  std::uint8_t buf[8] = {};
  pm.WritePagePart("abcdefgh", 3, 8, 4088);  // ends exactly at the page end
  pm.ReadPagePart(buf, 3, 8, 4088);
  EXPECT_EQ(std::memcmp(buf, "abcdefgh", 8), 0);
  try {
    pm.ReadPagePart(buf, 3, 8, 4089);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.Message(), "Error - invalid page offset = 4097, page size = 4096 - Native error: 10476");
  }
  EXPECT_EQ(NativeCodeOf([&] { pm.WritePagePart(buf, 3, 1, 4096); }), kNativePagePartWriteOffset);
  EXPECT_EQ(NativeCodeOf([&] { pm.ReadPagePart(buf, -1, 1, 0); }), kNativeInvalidPageNo);

  // Page versions are read only in multi-user mode. Outside a commit a
  // single writer keeps the stamp until its next commit or checkpoint.
  pm.WritePageVersion(2, 1234);
  EXPECT_EQ(pm.ReadPageVersion(2), kFreedPageVersion);
  pm.Checkpoint(/*flush=*/false);
  pm.CloseDatabaseFile();  // a single writer keeps multi-user openers out
  TZIDDiskPageManager shared;
  Open(shared, path, /*multiUser=*/true);
  EXPECT_EQ(shared.ReadPageVersion(2), 1234);
  EXPECT_EQ(shared.ReadPageVersion(100000), kFreedPageVersion);  // past the end
}

TEST(TZIDDiskPageManagerTest, TruncateFreeTailCutsPagesAfterTheLastUsed) {
  test::TempDir dir;
  std::string path = MakeDatabase(dir, "tail.zid");  // pages 2 and 3 used of 6
  TZIDDiskPageManager pm;
  Open(pm, path);
  pm.TruncateFreeTail();
  EXPECT_EQ(pm.Header().TotalPageCount, 4);
  EXPECT_EQ(ReadAll(path).size(), 380u + 6 * 4096);  // the cut goes with the next commit
  pm.Checkpoint(/*flush=*/false);
  EXPECT_EQ(ReadAll(path).size(), 380u + 4 * 4096);
  pm.TruncateFreeTail();
  EXPECT_EQ(pm.Header().TotalPageCount, 4);
  // Growth starts again from the shortened file.
  {
    PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
    EXPECT_EQ(p->GetPageNo(), 4);
  }
  pm.Commit(0);
}

TEST(TZIDDiskPageManagerTest, OpenAndCreateRefuseAnOpenManager) {
  test::TempDir dir;
  std::string path = MakeDatabase(dir, "busy.zid");
  TZIDDiskPageManager pm;
  Open(pm, path);
  EXPECT_EQ(NativeCodeOf([&] { Open(pm, path); }), kNativeHeaderWrite);
  EXPECT_EQ(NativeCodeOf([&] { pm.CreateDatabaseFile(dir.File("other.zid"), {}); }), kNativeDatabaseFileInUse);
  pm.CloseDatabaseFile();
  EXPECT_EQ(NativeCodeOf([&] { pm.ReadHeader(); }), kNativeHeaderReadFileClosed);
  EXPECT_EQ(NativeCodeOf([&] { pm.WriteHeader(false); }), kNativeHeaderWriteFileClosed);
  EXPECT_EQ(NativeCodeOf([&] { pm.NextObjectID(); }), kNativeObjectIdFileClosed);
}

// A stand-in cipher for the encryption seam: XOR with a key byte derived
// from the password and cipher code, so a wrong password decrypts wrongly.
class XorHook : public TZIDEncryptionHook {
 public:
  bool Encrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) override {
    Apply(cipher, buffer, length, password);
    return true;
  }
  bool Decrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) override {
    Apply(cipher, buffer, length, password);
    return true;
  }

 private:
  static void Apply(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) {
    std::uint8_t key = static_cast<std::uint8_t>(ZIDCrc32(password.data(), password.size()) + cipher) | 1;
    auto* b = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < length; ++i) b[i] ^= static_cast<std::uint8_t>(key + i);
  }
};

class EncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = ZIDSetEncryptionHook(&hook_); }
  void TearDown() override { ZIDSetEncryptionHook(previous_); }
  XorHook hook_;
  TZIDEncryptionHook* previous_ = nullptr;
};

TEST_F(EncryptionTest, PagesAreStoredEncryptedAndCheckedOnRead) {
  test::TempDir dir;
  std::string path = dir.File("enc.zid");
  TZIDPassword password{"secret", 5};
  {
    TZIDDiskPageManager pm;
    pm.CreateDatabaseFile(path, password);
    {
      PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
      std::strcpy(reinterpret_cast<char*>(p.Data()), "plain text here");
    }
    pm.Commit(0);
    pm.CloseDatabaseFile();
  }
  std::vector<std::uint8_t> bytes = ReadAll(path);
  EXPECT_EQ(bytes[43], 255);  // Encrypted
  EXPECT_EQ(bytes[78], 5);    // CryptoAlgorithm
  const std::uint8_t* page2 = bytes.data() + 380 + 2 * 4096;
  EXPECT_EQ(page2[20], 5);  // PageCipher
  EXPECT_EQ(std::memcmp(page2 + 40, "plain text here", 15) != 0, true);
  const std::uint8_t* pfs = bytes.data() + 380;
  EXPECT_EQ(pfs[40], 0x07);  // map pages stay plain

  {
    TZIDDiskPageManager pm;
    EXPECT_EQ(NativeCodeOf([&] { Open(pm, path, false, {"wrong", 5}); }), kNativeWrongPassword);
  }
  {
    TZIDDiskPageManager pm;
    Open(pm, path, false, {"secret", 0});  // the cipher code comes from the file
    EXPECT_EQ(pm.Password().CryptoAlgorithm, 5);
    PagePin p = PagePin::Get(pm, 0, 2, true, kTableRecordPage);
    EXPECT_STREQ(reinterpret_cast<char*>(p.Data()), "plain text here");
  }
  bytes[380 + 2 * 4096 + 100] ^= 0x40;  // damage the stored data
  WriteAll(path, bytes);
  TZIDDiskPageManager pm;
  Open(pm, path, false, password);
  EXPECT_EQ(NativeCodeOf([&] { pm.GetPage(0, 2, true, kTableRecordPage); }), kNativePageDecrypt);
  EXPECT_EQ(pm.SharedCache().Find(2), nullptr);
}

// With the engine's own ciphers (Rijndael deciphers and checks a page in
// one pass): one bit changed anywhere in a stored page's data, in its first
// blocks, its middle, its last whole blocks or its final bytes, or in its
// stored CRC, fails the read, and the page is not cached.
TEST(TZIDDiskPageManagerEncryption, ADamagedPageIsReportedWhateverTheCipherAndPlace) {
  ASSERT_EQ(ZIDEncryptionHook(), nullptr);
  test::TempDir dir;
  for (std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{5}}) {
    const std::string path = dir.File("damaged" + std::to_string(code) + ".zid");
    {
      TZIDDiskPageManager pm;
      pm.CreateDatabaseFile(path, {"pw", code});
      PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
      for (int i = 0; i < 4000; ++i) p.Data()[i] = static_cast<std::uint8_t>(i * 7);
      p.Release();
      pm.Commit(0);
      pm.CloseDatabaseFile();
    }
    const std::vector<std::uint8_t> stored = ReadAll(path);
    const std::size_t page2 = 380 + 2 * 4096;
    {
      TZIDDiskPageManager pm;
      Open(pm, path, false, {"pw", code});
      PagePin p = PagePin::Get(pm, 0, 2, true, kTableRecordPage);
      EXPECT_EQ(p.Data()[3999], static_cast<std::uint8_t>(3999 * 7));
    }
    for (std::size_t at : {std::size_t{14}, std::size_t{40}, std::size_t{300}, std::size_t{2100}, std::size_t{4060},
                           std::size_t{4080}, std::size_t{4092}}) {
      std::vector<std::uint8_t> bytes = stored;
      bytes[page2 + at] ^= 0x01;
      WriteAll(path, bytes);
      TZIDDiskPageManager pm;
      Open(pm, path, false, {"pw", code});
      EXPECT_EQ(NativeCodeOf([&] { pm.GetPage(0, 2, true, kTableRecordPage); }), kNativePageDecrypt)
          << int{code} << " / byte " << at;
      EXPECT_EQ(pm.SharedCache().Find(2), nullptr);
    }
  }
}

TEST(TZIDDiskPageManagerEncryption, UnencryptedFileIgnoresThePasswordAndUnknownCipherIsRefused) {
  test::TempDir dir;
  std::string path = MakeDatabase(dir, "plain.zid");
  TZIDDiskPageManager pm;
  Open(pm, path, false, {"anything", 3});
  EXPECT_FALSE(pm.IsEncrypted());
  pm.CloseDatabaseFile();
  TZIDDiskPageManager other;
  EXPECT_EQ(NativeCodeOf([&] { other.CreateDatabaseFile(dir.File("e.zid"), {"pw", 8}); }), kNativeUnknownCipher);
}

// The stored cipher code of a database changed (its check block enciphered
// anew under the new code): pages keep the code they were written with.
void ChangeStoredCipher(const std::string& path, const std::string& password, std::uint8_t code) {
  std::vector<std::uint8_t> bytes = ReadAll(path);
  std::uint8_t* block = bytes.data() + 76;
  ASSERT_TRUE(ZIDDecipherBuffer(block[2], block + 4, 256, password));
  ASSERT_TRUE(ZIDEncipherBuffer(code, block + 4, 256, password));
  block[2] = code;
  WriteAll(path, bytes);
}

TEST(TZIDDiskPageManagerEncryption, EachPageIsReadWithTheCipherItWasWrittenWith) {
  ASSERT_EQ(ZIDEncryptionHook(), nullptr);  // the engine's own ciphers
  test::TempDir dir;
  std::string path = dir.File("switch.zid");
  {
    TZIDDiskPageManager pm;
    pm.CreateDatabaseFile(path, {"pw", 5});
    {
      PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
      std::strcpy(reinterpret_cast<char*>(p.Data()), "under five");
    }
    pm.Commit(0);
    pm.CloseDatabaseFile();
  }
  ChangeStoredCipher(path, "pw", 0);
  std::vector<std::uint8_t> bytes = ReadAll(path);
  EXPECT_EQ(bytes[380 + 2 * 4096 + 20], 5);  // PageCipher
  {
    TZIDDiskPageManager pm;
    Open(pm, path, false, {"pw", 7});  // the code comes from the file
    EXPECT_EQ(pm.Password().CryptoAlgorithm, 0);
    {
      PagePin p = PagePin::Get(pm, 0, 2, true, kTableRecordPage);
      EXPECT_STREQ(reinterpret_cast<char*>(p.Data()), "under five");
      std::strcpy(reinterpret_cast<char*>(p.Data()), "now zero");
      p.MarkDirty();
    }
    pm.Commit(0);
    pm.CloseDatabaseFile();
  }
  bytes = ReadAll(path);
  EXPECT_EQ(bytes[380 + 2 * 4096 + 20], 0);
  {
    TZIDDiskPageManager pm;
    Open(pm, path, false, {"pw", 0});
    PagePin p = PagePin::Get(pm, 0, 2, true, kTableRecordPage);
    EXPECT_STREQ(reinterpret_cast<char*>(p.Data()), "now zero");
  }
  TZIDDiskPageManager pm;
  EXPECT_EQ(NativeCodeOf([&] { Open(pm, path, false, {"PW", 0}); }), kNativeWrongPassword);
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

// A cipher that fails after a set number of calls, to interrupt a commit
// between its two header writes.
class FailingHook : public TZIDEncryptionHook {
 public:
  explicit FailingHook(int callsBeforeFailure) : left_(callsBeforeFailure) {}
  bool Encrypt(std::uint8_t, void*, std::size_t, const std::string&) override { return Step(); }
  bool Decrypt(std::uint8_t, void*, std::size_t, const std::string&) override { return Step(); }

 private:
  bool Step() {
    if (left_-- <= 0) throw std::runtime_error("cipher failure");
    return true;
  }
  int left_;
};

// An encrypted database's commit runs no page cipher: its pages go to the
// log plain under the log's stream cipher, and are enciphered where they
// go in place. A cipher that fails there (the close's checkpoint) leaves
// the commit to the log, which the next open replays.
TEST(TZIDDiskPageManagerCommit, ACheckpointWhoseCipherFailsLeavesTheCommitToTheLog) {
  test::TempDir dir;
  std::string path = dir.File("cut.zid");
  FailingHook hook(1000);
  TZIDEncryptionHook* previous = ZIDSetEncryptionHook(&hook);
  std::int32_t changeCount = 0;
  PageNo first = -1, second = -1;
  {
    TZIDDiskPageManager pm;
    pm.CreateDatabaseFile(path, {"pw", 1});
    {
      PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
      std::strcpy(reinterpret_cast<char*>(p.Data()), "first");
      first = p->GetPageNo();
    }
    {
      PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
      std::strcpy(reinterpret_cast<char*>(p.Data()), "second");
      second = p->GetPageNo();
    }
    hook = FailingHook(0);  // no cipher call at all
    pm.Commit(0);
    changeCount = pm.Header().ChangeCount;
    hook = FailingHook(1);  // the first page's encrypt succeeds
    EXPECT_THROW(pm.CloseDatabaseFile(), std::runtime_error);
    hook = FailingHook(1000);
  }
  EXPECT_TRUE(std::filesystem::exists(path + "-log"));
  TZIDDiskPageManager pm;
  bool mu = false, repair = false, ro = false;
  pm.OpenDatabaseFile(path, {"pw", 1}, mu, false, repair, ro);
  EXPECT_FALSE(repair);
  EXPECT_EQ(pm.Header().CloseState, kCloseStateConsistent);
  EXPECT_EQ(pm.Header().ChangeCount, changeCount);
  EXPECT_STREQ(reinterpret_cast<char*>(PagePin::Get(pm, 0, first, true, kTableRecordPage).Data()), "first");
  EXPECT_STREQ(reinterpret_cast<char*>(PagePin::Get(pm, 0, second, true, kTableRecordPage).Data()), "second");
  pm.CloseDatabaseFile();
  ZIDSetEncryptionHook(previous);
}

// A file removed or replaced under a single-user writer, by any change of
// the names on its path, fails the writer's next commit (20196) instead of
// taking the commit into a file nobody opens again; a name changed beside
// it does not, and a removed redo log is made again.
TEST(TZIDDiskPageManagerCommit, AFileRemovedOrReplacedUnderAWriterFailsItsNextCommit) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path& sub, const fs::path& file)> change;
    int code;
  };
  const std::vector<Case> cases = {
      {"another file created beside it",
       [](const fs::path& sub, const fs::path&) { WriteAll((sub / "other").string(), {1}); }, 0},
      {"its redo log removed (made again)",
       [](const fs::path&, const fs::path& file) { fs::remove(file.string() + "-log"); }, 0},
      {"removed", [](const fs::path&, const fs::path& file) { fs::remove(file); }, kNativeFileChangedOutside},
      {"renamed away", [](const fs::path& sub, const fs::path& file) { fs::rename(file, sub / "old.zid"); },
       kNativeFileChangedOutside},
      {"replaced by a copy",
       [](const fs::path& sub, const fs::path& file) {
         fs::copy_file(file, sub / "copy.zid");
         fs::rename(sub / "copy.zid", file);
       },
       kNativeFileChangedOutside},
      {"its directory replaced by a copy",
       [](const fs::path& sub, const fs::path&) {
         fs::rename(sub, fs::path(sub).concat(".old"));
         fs::copy(fs::path(sub).concat(".old"), sub);
       },
       kNativeFileChangedOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path sub = dir.File("sub");
    fs::create_directory(sub);
    const fs::path file = sub / "w.zid";
    TZIDDiskPageManager pm;
    pm.CreateDatabaseFile(file.string(), {});
    pm.CloseDatabaseFile();
    Open(pm, file.string());
    auto commitOnePage = [&] {
      { PagePin p = PagePin::Add(pm, 0, kTableRecordPage); }
      pm.Commit(0);
    };
    commitOnePage();
    commitOnePage();
    c.change(sub, file);
    EXPECT_EQ(NativeCodeOf(commitOnePage), c.code);
    if (c.code != 0) pm.Rollback(0);
    if (c.code == 0) {
      EXPECT_TRUE(fs::exists(file.string() + "-log"));  // the records go where the name points
    }
    // And at the commit after it: the change is not forgotten once seen.
    EXPECT_EQ(NativeCodeOf(commitOnePage), c.code);
    if (c.code != 0) pm.Rollback(0);
  }
}

// In transient-open mode the file is open only around each operation, and
// a header write refuses to overwrite a commit another program left half
// done.
TEST(TZIDDiskPageManagerTransient, FileIsOpenOnlyAroundOperations) {
  test::TempDir dir;
  std::string path = dir.File("transient.zid");
  ZIDSetTransientOpenMode(true);
  struct Reset {
    ~Reset() { ZIDSetTransientOpenMode(false); }
  } reset;
  TZIDDiskPageManager pm;
  pm.CreateDatabaseFile(path, {});
  { PagePin p = PagePin::Add(pm, 0, kTableRecordPage); }
  pm.Commit(0);
  EXPECT_TRUE(pm.IsOpen());
  // Nobody holds the file between operations: an exclusive handle gets in.
  {
    TZIDDatabaseFile other;
    other.Open(path, kAccessReadWrite, kShareNone);
    // Another program is in the middle of a commit.
    std::vector<std::uint8_t> header(kFileHeaderSize);
    other.ReadAtStrict(header.data(), 1, 0, kFileHeaderSize);
    StoreLE<std::int32_t>(header.data() + 38, 99);
    header[42] = kCloseStateCommitting;
    other.WriteAt(header.data(), 1, 0, kFileHeaderSize);
    other.Close();
  }
  pm.Header().ChangeCount = 1;
  EXPECT_EQ(NativeCodeOf([&] { pm.WriteHeader(/*check=*/true); }), kNativeFileChangedOutside);
  pm.WriteHeader(/*check=*/false);
  pm.CloseDatabaseFile();
}

// A checkpoint that fails after its header went in place under CloseState
// 1 leaves that header in the file: the process's own, so its next commit
// goes on (the check is for other programs) and the log completes both.
TEST(TZIDDiskPageManagerTransient, ACheckpointThatFailedHalfWayDoesNotBlockTheNextCommit) {
  test::TempDir dir;
  std::string path = dir.File("transient.zid");
  ZIDSetTransientOpenMode(true);
  struct Reset {
    ~Reset() {
      ZIDSetTransientOpenMode(false);
      ZIDSetFileFaultHook({});
    }
  } reset;
  TZIDDiskPageManager pm;
  pm.CreateDatabaseFile(path, {});
  PageNo pageNo;
  {
    PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
    pageNo = p->GetPageNo();
    std::memcpy(p.Data(), "one", 4);
  }
  pm.Commit(0);
  int writes = 0;
  ZIDSetFileFaultHook([&](TZIDFileOperation operation, const std::string& file, std::int64_t, std::int64_t) {
    // The header under CloseState 1 goes in place, the first page fails.
    return operation == TZIDFileOperation::Write && file == path && ++writes == 2 ? EIO : 0;
  });
  EXPECT_THROW(pm.Checkpoint(/*flush=*/false), EZIDException);
  ZIDSetFileFaultHook({});
  {
    PagePin p = PagePin::Get(pm, 0, pageNo, true, kTableRecordPage);
    std::memcpy(p.Data(), "two", 4);
    p.MarkDirty();
  }
  pm.Commit(0);
  pm.CloseDatabaseFile();
  TZIDDiskPageManager reopened;
  bool multiUser = false, repair = true, readOnly = false;
  reopened.OpenDatabaseFile(path, {}, multiUser, false, repair, readOnly);
  EXPECT_FALSE(repair);
  PagePin p = PagePin::Get(reopened, 0, pageNo, true, kTableRecordPage);
  EXPECT_STREQ(reinterpret_cast<const char*>(p.Data()), "two");
}

}  // namespace
}  // namespace zid
