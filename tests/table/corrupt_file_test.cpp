// The engine under a damaged database file. A sample database is built
// once; every case copies it, damages the copy in one deterministic way
// (flipped bytes, a page of garbage or zeros, a cut-off file, header
// fields, counts, lengths and page numbers set to extreme values) and reads
// everything in it in a child process. Each case must end normally or with
// the engine's error, with every buffer returned and the file closed; a
// crash, a hang, any other exception, a read that runs in circles or one
// that ends normally with fewer or more records than the table's counters
// promise fails the case and names its seed. Build with -fsanitize=address,undefined to
// catch reads out of bounds that do not crash.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <new>

#include "common/native_codes.h"
#include "corrupt_file_fixture.h"
#include "zid_error.h"

namespace zid {
namespace {

using test::FileDamage;
using test::ReadEverything;
using test::ReadReport;

constexpr int kQueueRows = 300;
constexpr int kWeightRows = 1500;
// Rows of the undamaged sample read by ReadEverything: "Fila" in storage
// order, "Pesos" in storage order and through its two indexes, each both
// ways. The sample dismisses every seventh truck from the fourth and deletes
// every fifth weight from the second.
constexpr int64_t kQueueRowsLeft = kQueueRows - (kQueueRows - 3 + 6) / 7;
constexpr int64_t kWeightRowsLeft = kWeightRows - (kWeightRows - 1 + 4) / 5;
constexpr int64_t kSampleRowsRead = 2 * kQueueRowsLeft + 3 * 2 * kWeightRowsLeft;

// How one case ended in its child process.
enum CaseExit : int {
  kEnded = 0,  // normally or with the engine's error
  kOtherException = 10,
  kEngineFault = 11,  // pinned pages, a walk in circles
  kMemoryKept = 12,
  kFileLeftOpen = 13,
};

// With ZID_CORRUPT_VERBOSE set every case says how it ended.
int RunCase(const std::string& file, const test::ReadOptions& options, const std::string& label) {
  const bool verbose = std::getenv("ZID_CORRUPT_VERBOSE") != nullptr;
  const int64_t before = TZIDMemoryManager::Instance().AllocatedBytes();
  try {
    const ReadReport report = ReadEverything(file, options);
    if (!report.problem.empty()) {
      std::cerr << report.problem << "\n";
      return kEngineFault;
    }
    if (verbose) std::cout << label << " -> read " << report.tables << " tables, " << report.rows << " rows\n";
  } catch (const EZIDException& e) {
    if (verbose) std::cout << label << " -> " << e.what() << "\n";
  } catch (const std::bad_alloc&) {
    std::cerr << "std::bad_alloc\n";
    return kOtherException;
  } catch (const std::exception& e) {
    std::cerr << "exception: " << e.what() << "\n";
    return kOtherException;
  } catch (...) {
    std::cerr << "unknown exception\n";
    return kOtherException;
  }
  if (const int64_t kept = TZIDMemoryManager::Instance().AllocatedBytes() - before; kept != 0) {
    std::cerr << kept << " bytes of engine memory not returned\n";
    return kMemoryKept;
  }
  if (test::OpenDescriptorsOn(file) != 0) {
    std::cerr << "database file left open\n";
    return kFileLeftOpen;
  }
  return kEnded;
}

// Runs the case in a child process, so a crash or a hang is a finding of
// this case and not the end of the test. Empty when the case passed.
std::string RunCaseInChild(const std::string& file, const test::ReadOptions& options, const std::string& label = "") {
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::alarm(120);  // a hang ends the child with SIGALRM
    const int exit = RunCase(file, options, label);
    std::cout.flush();
    ::_exit(exit);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return "waitpid failed";
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGALRM ? "hang" : "killed by signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case kEnded:
      return "";
    case kOtherException:
      return "exception other than EZIDException";
    case kEngineFault:
      return "engine fault";
    case kMemoryKept:
      return "engine memory not returned";
    case kFileLeftOpen:
      return "database file left open";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// One walk over one table in one order (null: storage order) and
// direction: the rows read and the native code of the error that ended it
// (0 when it ended normally, -1 when it ran in circles).
struct Walk {
  int64_t rows = 0;
  int code = 0;
};

Walk WalkTable(const std::string& file, const std::string& name, const char* index, bool forward) {
  Walk walk;
  try {
    test::OpenedFile db(file, false);
    TZIDDiskTableData& table = db.Table(name);
    test::TestCursor cursor(db.Session(), table);
    test::OpenCursor open(cursor);
    if (index) {
      const TZIDIndexDefs& defs = table.IndexManager()->IndexDefs();
      cursor.IndexObjectID = defs[defs.IndexOfName(index)].ObjectID;
    }
    cursor.AtBeginning = forward;
    cursor.AtEnd = !forward;
    while (forward ? cursor.Next() : cursor.Prior())
      if (++walk.rows > 100000) {
        walk.code = -1;
        break;
      }
  } catch (const EZIDException& e) {
    walk.code = e.NativeCode();
  }
  return walk;
}

class CorruptFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("zidtable");
    sample_ = new std::string(dir_->File("sample.zid"));
    test::BuildSampleDatabase(*sample_, kQueueRows, kWeightRows);
    sampleBytes_ = new std::vector<uint8_t>(test::ReadFileBytes(*sample_));
    const std::string small = dir_->File("small-pages.zid");
    test::BuildSampleDatabase(small, kQueueRows, kWeightRows, 512);
    smallPageBytes_ = new std::vector<uint8_t>(test::ReadFileBytes(small));
    const std::string encrypted = dir_->File("encrypted.zid");
    // Smaller: every commit of the sample is flushed, and the damage needs
    // only a few pages of each kind.
    test::BuildSampleDatabase(encrypted, kQueueRows / 3, kWeightRows / 5, 4096, {kPassword, 3});
    encryptedBytes_ = new std::vector<uint8_t>(test::ReadFileBytes(encrypted));
  }
  static void TearDownTestSuite() {
    delete encryptedBytes_;
    delete smallPageBytes_;
    delete sampleBytes_;
    delete sample_;
    delete dir_;
  }

  // A copy of a sample (odd seeds: the one with 512-byte pages) with the
  // damage of `seed`; returns what was done.
  std::string DamagedCopy(uint32_t seed, const std::string& file) {
    std::vector<uint8_t> bytes = seed % 2 ? *smallPageBytes_ : *sampleBytes_;
    const std::string what = FileDamage(bytes, seed).Apply();
    test::WriteFileBytes(file, bytes);
    return what;
  }

  // A copy of the sample changed by `damage`, named `name`.
  template <typename Damage>
  std::string Copy(const std::string& name, Damage damage) {
    std::vector<uint8_t> bytes = *sampleBytes_;
    test::RawDatabase raw(bytes);
    damage(raw);
    const std::string file = dir_->File(name);
    test::WriteFileBytes(file, bytes);
    return file;
  }

  static test::TempDir* dir_;
  static std::string* sample_;
  static std::vector<uint8_t>* sampleBytes_;
  static std::vector<uint8_t>* smallPageBytes_;
  static std::vector<uint8_t>* encryptedBytes_;  // triple DES, the 24-byte blocks
  static constexpr const char* kPassword = "segredo";
};

test::TempDir* CorruptFileTest::dir_ = nullptr;
std::string* CorruptFileTest::sample_ = nullptr;
std::vector<uint8_t>* CorruptFileTest::sampleBytes_ = nullptr;
std::vector<uint8_t>* CorruptFileTest::smallPageBytes_ = nullptr;
std::vector<uint8_t>* CorruptFileTest::encryptedBytes_ = nullptr;

TEST_F(CorruptFileTest, UndamagedSampleReadsWhole) {
  for (const std::string& file : {*sample_, dir_->File("small-pages.zid")})
    for (bool multiUser : {false, true}) {
      const ReadReport report = ReadEverything(file, {.multiUser = multiUser, .password = {}});
      EXPECT_EQ(report.problem, "");
      EXPECT_EQ(report.tables, 2);
      EXPECT_EQ(report.rows, kSampleRowsRead);
    }
  EXPECT_EQ(RunCaseInChild(*sample_, {}), "");
  EXPECT_EQ(
      RunCaseInChild(Copy("changed.zid", [](test::RawDatabase&) {}), {.change = true, .repair = true, .password = {}}),
      "");
}

// A record page listed in a table's page index that carries another
// table's identifier is not a page of this table: a walk in storage order
// that reaches it stops with "Record not found" instead of ending early
// (forwards) or starting over from the last record (backwards, for ever).
TEST_F(CorruptFileTest, ForeignRecordPageInATableStopsAWalkWithAnError) {
  const std::string file = Copy("foreign.zid", [](test::RawDatabase& raw) {
    const std::vector<int32_t> pages = raw.RecordPages("Pesos");
    ASSERT_GE(pages.size(), 3u);
    StoreLE<int32_t>(raw.Page(pages[pages.size() / 2]) + 22, raw.Table("Fila").id);
  });
  EXPECT_EQ(WalkTable(file, "Pesos", nullptr, true).code, kNativeReadNext);
  EXPECT_EQ(WalkTable(file, "Pesos", nullptr, false).code, kNativeReadPrior);
  // The queue table's walk is not disturbed.
  EXPECT_EQ(WalkTable(file, "Fila", nullptr, true).rows, kQueueRowsLeft);
}

// One flipped byte in the table list's identifier of a table, or in the
// key size of its record page index's root, makes the first page a walk
// reaches no record page of this table: the walk fails there as it fails
// at any later page, and never reads as an empty table.
TEST_F(CorruptFileTest, FirstRecordPageThatIsNotTheTablesFailsTheWalk) {
  int32_t pageIndexRoot = -1;
  {
    test::OpenedFile db(*sample_, false);
    test::TestCursor cursor(db.Session(), db.Table("Pesos"));
    test::OpenCursor open(cursor);
    pageIndexRoot = db.Table("Pesos").RecordManager()->PageIndexRoot();
  }
  const std::string wrongID = Copy("wrong-id.zid", [](test::RawDatabase& raw) {
    ASSERT_TRUE(raw.ChangeTableEntry("Pesos", [](uint8_t* entry) { entry[256] ^= 0x04; }));
  });
  const std::string wrongKeySize =
      Copy("wrong-key-size.zid", [&](test::RawDatabase& raw) { raw.Data(pageIndexRoot)[12] ^= 0x01; });
  EXPECT_EQ(WalkTable(wrongID, "Pesos", nullptr, true).code, kNativeReadFirst);
  EXPECT_EQ(WalkTable(wrongID, "Pesos", nullptr, false).code, kNativeReadLast);
  // The root's entries no longer line up: the page number read from one is
  // no page of this table, or the tree itself fails.
  for (bool forward : {true, false}) {
    const Walk walk = WalkTable(wrongKeySize, "Pesos", nullptr, forward);
    EXPECT_EQ(walk.rows, 0);
    EXPECT_GT(walk.code, 0);
  }
}

// One flipped bit in the slot bitmap of a record page: the page holds a
// record fewer (or more) than its page index entry counts. A walk in
// storage order that enters it fails there instead of ending normally with
// a record missing (or one made up).
TEST_F(CorruptFileTest, RecordPageThatDisagreesWithItsPageIndexEntryFailsTheWalk) {
  for (const uint8_t bit : {0x01, 0x80}) {
    const std::string file = Copy("bitmap.zid", [&](test::RawDatabase& raw) {
      const std::vector<int32_t> pages = raw.RecordPages("Pesos");
      ASSERT_GE(pages.size(), 3u);
      raw.Data(pages[pages.size() / 2])[0] ^= bit;
    });
    EXPECT_EQ(WalkTable(file, "Pesos", nullptr, true).code, kNativeReadNext) << int{bit};
    EXPECT_EQ(WalkTable(file, "Pesos", nullptr, false).code, kNativeReadPrior) << int{bit};
  }
}

// A page listed twice in a table's page index (an entry copied over its
// neighbour) would lead a walk in storage order back to pages it has read:
// the walk stops with "Record not found" instead of going round for ever.
TEST_F(CorruptFileTest, PageListedTwiceInAPageIndexStopsAWalkWithAnError) {
  int32_t pageIndexRoot = -1;
  {
    test::OpenedFile db(*sample_, false);
    test::TestCursor cursor(db.Session(), db.Table("Pesos"));
    test::OpenCursor open(cursor);
    pageIndexRoot = db.Table("Pesos").RecordManager()->PageIndexRoot();
  }
  const std::string file = Copy("listed-twice.zid", [&](test::RawDatabase& raw) {
    uint8_t* data = raw.Data(pageIndexRoot);  // a leaf: the table has few pages
    ASSERT_EQ(data[1], 1);
    ASSERT_GE(LoadLE<uint16_t>(data + 14), 6);
    std::memcpy(data + 18 + 4 * 6, data + 18 + 3 * 6, 4);  // entry 4 names entry 3's page
  });
  EXPECT_EQ(WalkTable(file, "Pesos", nullptr, true).code, kNativeReadNext);
  EXPECT_NE(WalkTable(file, "Pesos", nullptr, false).code, -1);  // it ends
}

// A header that claims far more pages than the file holds (a file cut
// short, or a damaged count) must not size anything by that count: neither
// the bitmap of a filtered walk over a table whose page index names a page
// far out, nor the page scan of a page index repair.
TEST_F(CorruptFileTest, PageCountBeyondTheFileSizesNothing) {
  int32_t pageIndexRoot = -1;
  {
    test::OpenedFile db(*sample_, false);
    test::TestCursor cursor(db.Session(), db.Table("Pesos"));
    test::OpenCursor open(cursor);
    pageIndexRoot = db.Table("Pesos").RecordManager()->PageIndexRoot();
  }
  const auto claimFarMorePages = [](test::RawDatabase& raw) {
    StoreLE<int32_t>(raw.Page(0) - test::RawDatabase::kPageArea + 30, INT32_MAX - 1);
  };
  const auto sampleTotalPages = [&] { return LoadLE<int32_t>(sampleBytes_->data() + 30); };
  const std::string farPage = Copy("far-page.zid", [&](test::RawDatabase& raw) {
    claimFarMorePages(raw);
    // The last record page the page index lists (its root is a leaf here)
    // becomes page 2000000000.
    uint8_t* data = raw.Data(pageIndexRoot);
    ASSERT_EQ(data[1], 1);
    const uint16_t entries = LoadLE<uint16_t>(data + 14);
    StoreLE<int32_t>(data + 18 + (entries - 1) * 6, 2000000000);
  });
  {
    test::OpenedFile db(farPage, false);
    test::TestCursor cursor(db.Session(), db.Table("Pesos"));
    cursor.Filter = [](const uint8_t*) { return true; };
    test::OpenCursor open(cursor);
    cursor.AtBeginning = true;
    EXPECT_ZID_ERROR(cursor.Next(), kNativeInvalidPageNo);
  }
  // The record count, the counters file's last value, disagrees with the
  // page index: opening for repair rebuilds the index from the pages the
  // file holds. With a page count a little too high (a tail cut off before
  // the header was written) the repair succeeds; with one far too high the
  // new index finds no map page where the header says there is one.
  for (const int32_t claimed : {sampleTotalPages() + 1000, INT32_MAX - 1}) {
    const std::string wrongCount = Copy("wrong-count.zid", [&](test::RawDatabase& raw) {
      StoreLE<int32_t>(raw.Page(0) - test::RawDatabase::kPageArea + 30, claimed);
      const int32_t counters = raw.Table("Pesos").counters;
      std::vector<uint8_t> content = raw.Content(counters);
      StoreLE<int32_t>(&content[content.size() - 4], 5);
      ASSERT_TRUE(raw.SetContent(counters, content));
    });
    test::OpenedFile db(wrongCount, false);
    test::TestCursor cursor(db.Session(), db.Table("Pesos"));
    cursor.RepairRequested = true;
    if (claimed == INT32_MAX - 1) {
      EXPECT_ZID_ERROR(cursor.Open(), kNativeFreeSpaceSearchMap);
      continue;
    }
    test::OpenCursor open(cursor);
    EXPECT_EQ(db.Table("Pesos").RecordManager()->RecordCount, kWeightRowsLeft);
  }
}

// ZID_CORRUPT_SEEDS and ZID_CORRUPT_FIRST_SEED widen the search.
TEST_F(CorruptFileTest, DamagedFilesEndNormallyOrWithTheEngineError) {
  const uint32_t first = EnvNumber("ZID_CORRUPT_FIRST_SEED", 1);
  const uint32_t count = EnvNumber("ZID_CORRUPT_SEEDS", 800);
  const std::string file = dir_->File("damaged.zid");
  std::vector<std::string> failures;
  for (uint32_t seed = first; seed < first + count; ++seed) {
    const std::string what = DamagedCopy(seed, file);
    // Every fourth case multi-user, every third one adds and deletes rows,
    // every fifth one asks for a repair of page indexes that disagree, every
    // seventh one filters its rows.
    const test::ReadOptions options{.multiUser = seed % 4 == 0,
                                    .change = seed % 3 == 0,
                                    .repair = seed % 5 == 2,
                                    .filter = seed % 7 == 3,
                                    .password = {}};
    const std::string label = "seed " + std::to_string(seed) + (seed % 2 ? " (512-byte pages)" : "") +
                              (options.multiUser ? " (multi-user)" : "") + (options.change ? " (changing)" : "") +
                              (options.repair ? " (repairing)" : "") + (options.filter ? " (filtering)" : "") + ": " +
                              what;
    const std::string outcome = RunCaseInChild(file, options, label);
    if (!outcome.empty()) failures.push_back(label + " -> " + outcome);
  }
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

// An encrypted sample under the same damage: a page that fails its
// checksum raises 30446, and nothing else changes in the rule.
TEST_F(CorruptFileTest, DamagedEncryptedFilesEndNormallyOrWithTheEngineError) {
  const std::string file = dir_->File("damaged-encrypted.zid");
  test::WriteFileBytes(file, *encryptedBytes_);
  ASSERT_EQ(RunCaseInChild(file, {.password = kPassword}), "");
  const uint32_t count = EnvNumber("ZID_CORRUPT_SEEDS", 800) / 4;
  std::vector<std::string> failures;
  for (uint32_t seed = 1; seed <= count; ++seed) {
    std::vector<uint8_t> bytes = *encryptedBytes_;
    const std::string what = FileDamage(bytes, seed).Apply();
    test::WriteFileBytes(file, bytes);
    const test::ReadOptions options{.multiUser = seed % 4 == 0, .change = seed % 3 == 0, .password = kPassword};
    const std::string label = "encrypted, seed " + std::to_string(seed) + ": " + what;
    const std::string outcome = RunCaseInChild(file, options, label);
    if (!outcome.empty()) failures.push_back(label + " -> " + outcome);
  }
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace zid
