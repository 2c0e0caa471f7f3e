// Encrypted databases end to end, with the tool as real processes: a queue
// file made by `zid create-queue --password --cipher` under each of the
// eight ciphers, filled through the engine, read back by `zid dump`,
// checked by `zid check`, refused with a wrong password (30445) and with a
// damaged page (30446); a file whose cipher changed keeps reading the
// pages written under the old one; repair keeps encryption exactly when
// the file had it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "access/database.h"
#include "access/table_dataset.h"
#include "crypto/cipher.h"
#include "run_tool.h"
#include "support/temp_dir.h"
#include "table/user_locale.h"

namespace zid {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPageArea = 380, kPageSize = 4096;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The PageCipher byte of every page of a type.
std::multiset<int> PageCiphers(const Bytes& file, std::uint16_t type) {
  std::multiset<int> codes;
  for (std::size_t at = kPageArea; at + kPageSize <= file.size(); at += kPageSize)
    if (file[at + 8] == type && file[at + 9] == 0) codes.insert(file[at + 20]);
  return codes;
}

class ZidEncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    file_ = dir_ + "/Fila.zid";
  }
  test::ToolResult Zid(const std::vector<std::string>& args) { return test::RunTool("zid", args, dir_); }

  // Appends records from..to-1 to "Fila" through the engine; returns their
  // lines as `zid dump` prints them.
  std::string Fill(const std::string& password, int from, int to) {
    TZIDDatabase db("Fill");
    db.SetDatabaseName("Crypt");
    db.SetDatabaseFileName(file_);
    db.SetPassword(password);
    db.SetSilentMode(true);
    db.Open();
    TZIDTable t("T");
    t.SetDatabaseName("Crypt");
    t.SetTableName("Fila");
    t.Open();
    std::string lines;
    for (int i = from; i < to; ++i) {
      const std::string plate = "PLATE-" + std::to_string(i), origin = "Origin of truck " + std::to_string(i);
      t.Append();
      t.SetText(t.FieldByName("Matricula"), plate);
      t.SetText(t.FieldByName("Origem"), origin);
      t.Post();
      lines += ",," + plate + ",,," + origin + std::string(19, ',') + "\n";
    }
    t.Close();
    db.Close();
    return lines;
  }

  test::TempDir scratch_{"zidcrypt"};
  std::string dir_ = scratch_.String();
  std::string file_;
};

class ZidEachCipherTest : public ZidEncryptionTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(ZidEachCipherTest, CreatedFilledReopenedRefusedAndDamaged) {
  const std::uint8_t code = GetParam();
  const std::string name(ZIDCipherName(code)), password = "s3cr3t w0rd";
  const auto created = Zid({"create-queue", file_, "--password", password, "--cipher", name});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const auto info = Zid({"info", file_});
  EXPECT_NE(info.out.find("encrypted: 255\ncipher: " + name + "\n"), std::string::npos) << info.out;

  const std::string lines = Fill(password, 0, 60);
  const Bytes raw = ReadAll(file_);
  EXPECT_EQ(std::search(raw.begin(), raw.end(), lines.begin() + 2, lines.begin() + 9), raw.end())
      << "a record is stored in plain text";
  const std::multiset<int> codes = PageCiphers(raw, 10);
  EXPECT_GE(codes.size(), 3u);
  EXPECT_EQ(codes.count(code), codes.size());

  const auto dump = Zid({"dump", file_, "Fila", "--password", password});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, lines);
  const auto check = Zid({"check", "--password", password, file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  // A wrong password is the engine's refusal; none at all is said in words.
  struct Refusal {
    std::vector<std::string> args;
    const char* said;
  };
  for (const Refusal& wrong : {Refusal{{"dump", file_, "Fila", "--password", "s3cr3t W0rd"},
                                       "Cannot open database - incorrect password - Native error: 30445"},
                               Refusal{{"dump", file_, "Fila"}, "is encrypted: give its password"},
                               Refusal{{"check", file_}, "is encrypted: give its password"}}) {
    const auto refused = Zid(wrong.args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(wrong.said), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("s3cr3t"), std::string::npos) << "the password is printed back";
  }

  // One byte of a record page's data changed on disk.
  Bytes damaged = raw;
  std::size_t victim = 0;
  for (std::size_t at = kPageArea; at + kPageSize <= damaged.size() && !victim; at += kPageSize)
    if (damaged[at + 8] == 10) victim = at;
  ASSERT_NE(victim, 0u);
  damaged[victim + 40 + 1000] ^= 0x01;
  WriteAll(file_, damaged);
  const auto bad = Zid({"dump", file_, "Fila", "--password", password});
  EXPECT_EQ(bad.exitCode, 1);
  const std::string pageNo = std::to_string((victim - kPageArea) / kPageSize);
  EXPECT_NE(bad.err.find("Decrypt page error. Check CRC failed. PageNo: " + pageNo), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("30446"), std::string::npos) << bad.err;
}

INSTANTIATE_TEST_SUITE_P(AllCodes, ZidEachCipherTest, ::testing::Range<std::uint8_t>(0, 8),
                         [](const auto& info) { return std::string(ZIDCipherName(info.param)); });

// The stored cipher changes from Twofish_128 to Rijndael_128 (the check
// block enciphered anew): pages written before keep code 5 and still read,
// pages written after carry code 0.
TEST_F(ZidEncryptionTest, PagesWrittenUnderTheOldCipherStayReadable) {
  ASSERT_EQ(Zid({"create-queue", file_, "--password", "pw", "--cipher", "5"}).exitCode, 0);
  std::string lines = Fill("pw", 0, 60);
  Bytes raw = ReadAll(file_);
  std::uint8_t* block = raw.data() + 76;
  ASSERT_EQ(block[2], 5);
  ASSERT_TRUE(ZIDDecipherBuffer(5, block + 4, 256, "pw"));
  ASSERT_TRUE(ZIDEncipherBuffer(0, block + 4, 256, "pw"));
  block[2] = 0;
  WriteAll(file_, raw);
  EXPECT_NE(Zid({"info", file_}).out.find("cipher: Rijndael_128\n"), std::string::npos);

  lines += Fill("pw", 60, 100);
  const std::multiset<int> codes = PageCiphers(ReadAll(file_), 10);
  EXPECT_GT(codes.count(5), 0u);
  EXPECT_GT(codes.count(0), 0u);
  const auto dump = Zid({"dump", file_, "Fila", "--password", "pw"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, lines);
  EXPECT_EQ(Zid({"check", file_, "--password", "pw"}).exitCode, 0);
}

// Repair keeps the cipher and password of an encrypted file and never
// encrypts a plain one, whatever password it is given.
TEST_F(ZidEncryptionTest, RepairKeepsEncryptionExactlyWhenTheFileHadIt) {
  ASSERT_EQ(Zid({"create-queue", file_}).exitCode, 0);
  std::string lines = Fill("", 0, 5);
  const auto plain = Zid({"repair", file_, "secret"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_NE(Zid({"info", file_}).out.find("encrypted: 0\n"), std::string::npos);
  EXPECT_EQ(Zid({"dump", file_, "Fila"}).out, lines);

  std::filesystem::remove(file_);
  ASSERT_EQ(Zid({"create-queue", file_, "--password", "secret", "--cipher", "blowfish"}).exitCode, 0);
  lines = Fill("secret", 0, 5);
  for (const std::vector<std::string>& repair : {std::vector<std::string>{"repair", file_, "secret"},
                                                 std::vector<std::string>{"repair", file_, "--password", "secret"}}) {
    const auto r = Zid(repair);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Zid({"info", file_}).out.find("cipher: Blowfish\n"), std::string::npos);
    EXPECT_EQ(Zid({"dump", file_, "Fila", "--password", "secret"}).out, lines);
    EXPECT_EQ(Zid({"dump", file_, "Fila"}).exitCode, 1);
  }
  EXPECT_EQ(Zid({"repair", file_, "wrong"}).exitCode, 1);
}

// Commits left in the log of an encrypted file (its writer still has it
// open when the file and the log are copied): the records hold the pages
// under the log's key, so without the password `zid info` and `zid check`
// say that the log holds commits that need it and write nothing; with it,
// they are applied.
TEST_F(ZidEncryptionTest, CommitsInTheLogWaitForThePassword) {
  ASSERT_EQ(Zid({"create-queue", file_, "--password", "pw"}).exitCode, 0);
  std::string lines = Fill("pw", 0, 5);
  const std::string copy = dir_ + "/Copia.zid";
  {
    TZIDDatabase db("Left");
    db.SetDatabaseName("Left");
    db.SetDatabaseFileName(file_);
    db.SetPassword("pw");
    db.SetSilentMode(true);
    db.Open();
    TZIDTable t("T");
    t.SetDatabaseName("Left");
    t.SetTableName("Fila");
    t.Open();
    for (int i = 5; i < 8; ++i) {
      const std::string plate = "PLATE-" + std::to_string(i), origin = "Origin of truck " + std::to_string(i);
      t.Append();
      t.SetText(t.FieldByName("Matricula"), plate);
      t.SetText(t.FieldByName("Origem"), origin);
      t.Post();
      lines += ",," + plate + ",,," + origin + std::string(19, ',') + "\n";
    }
    std::filesystem::copy_file(file_, copy);
    std::filesystem::copy_file(file_ + "-log", copy + "-log");
    t.Close();
    db.Close();
  }
  const Bytes file = ReadAll(copy), log = ReadAll(copy + "-log");
  const std::string plate = "PLATE-6";
  EXPECT_EQ(std::search(log.begin(), log.end(), plate.begin(), plate.end()), log.end()) << "plain text in the log";
  const auto info = Zid({"info", copy});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("redo_log: 3 commits that need the password to be applied\n"), std::string::npos) << info.out;
  const auto check = Zid({"check", copy});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("3 commits waiting to be written in place, which need the password to be applied"),
            std::string::npos)
      << check.out;
  // Given the password, check reads the commits through it.
  const auto keyed = Zid({"check", copy, "--password", "pw"});
  EXPECT_EQ(keyed.exitCode, 0) << keyed.out << keyed.err;
  EXPECT_NE(keyed.out.find("3 commits waiting to be written in place\n"), std::string::npos) << keyed.out;
  EXPECT_EQ(ReadAll(copy), file);
  EXPECT_EQ(ReadAll(copy + "-log"), log);
  const auto dump = Zid({"dump", copy, "Fila", "--password", "pw"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, lines);
}

TEST_F(ZidEncryptionTest, CipherOptionsAreChecked) {
  const auto unknown = Zid({"create", file_, "--password", "x", "--cipher", "AES"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("Rijndael_128, Rijndael_256"), std::string::npos) << unknown.err;
  EXPECT_EQ(Zid({"create", file_, "--cipher", "3"}).exitCode, 2);
  EXPECT_EQ(Zid({"create", file_, "--password"}).exitCode, 2);
  EXPECT_FALSE(std::filesystem::exists(file_));
  ASSERT_EQ(Zid({"create", file_, "--password", "x"}).exitCode, 0);
  EXPECT_NE(Zid({"info", file_}).out.find("cipher: Rijndael_128\n"), std::string::npos);
  EXPECT_EQ(Zid({"tables", file_, "--password", "x"}).exitCode, 0);
  EXPECT_EQ(Zid({"tables", file_, "--password", "y"}).exitCode, 1);
}

}  // namespace
}  // namespace zid
