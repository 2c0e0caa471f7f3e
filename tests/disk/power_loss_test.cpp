// The power-loss file layer itself, on files written through the database
// file and the names of files: what it records, and the states it draws —
// flushed bytes always kept, later ones kept or not per 512-byte sector,
// names only after their directory's flush, the same seed giving the same
// state.
#include "disk/power_loss.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "disk/database_file.h"
#include "disk/file_names.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using test::TPowerLossDisk;
using test::TPowerLossOp;
using test::TPowerLossRecorder;
using test::TPowerLossRecording;
using test::TPowerLossState;

constexpr std::size_t kSector = TPowerLossDisk::kSectorSize;

// Every state the seeds 0..count-1 draw at the cut.
std::vector<TPowerLossState> States(const TPowerLossRecording& recording, std::size_t cut, int count) {
  TPowerLossDisk disk(recording);
  disk.AdvanceTo(cut);
  std::vector<TPowerLossState> states;
  for (int seed = 0; seed < count; ++seed) states.push_back(disk.State(static_cast<std::uint64_t>(seed)));
  return states;
}

// A file written twice over three sectors, flushed between, then written
// again without a flush; and a second file created in the directory.
TEST(PowerLossTest, FlushedBytesStayAndLaterOnesAreKeptPerSectorInAnyOrder) {
  test::TempDir dir;
  const std::string path = dir.File("a.db");
  TPowerLossRecording recording;
  {
    TPowerLossRecorder recorder(dir.File(""));
    TZIDDatabaseFile file;
    file.Create(path);
    std::vector<std::uint8_t> bytes(3 * kSector, 'A');
    file.WriteAt(bytes.data(), 0, 0, bytes.size());
    file.Flush();
    ZIDFlushDirectoryOf(path);
    recorder.Mark("flushed", 1);
    std::fill(bytes.begin(), bytes.end(), 'B');
    file.WriteAt(bytes.data(), 0, 0, bytes.size());
    std::fill(bytes.begin(), bytes.end(), 'C');
    file.WriteAt(bytes.data(), 0, kSector, bytes.size());  // past the end: the file grows
    file.Close();
    recording = recorder.Finish();
  }
  std::vector<std::string> kinds;
  for (const TPowerLossOp& op : recording.ops) kinds.push_back(test::PowerLossOpName(op.kind));
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"Created", "Wrote", "Flushed", "DirectoryFlushed", "Marker", "Wrote", "Wrote"}));

  // At the end: each sector holds A, B or C as the writes left it, on its
  // own; the size is the flushed one or the grown one.
  std::set<std::string> sectorsSeen;  // e.g. "ABC" for the first three sectors
  std::set<std::size_t> sizes;
  for (const TPowerLossState& state : States(recording, recording.ops.size(), 2000)) {
    ASSERT_EQ(state.count("a.db"), 1u);
    const std::vector<std::uint8_t>& bytes = state.at("a.db");
    sizes.insert(bytes.size());
    std::string sectors;
    for (std::size_t at = 0; at < bytes.size(); at += kSector) {
      const char first = static_cast<char>(bytes[at]);
      for (std::size_t i = at; i < at + kSector && i < bytes.size(); ++i) ASSERT_EQ(bytes[i], bytes[at]);
      sectors += first;
    }
    // Sector 0 was written A then B; sectors 1-2 A, B, C; sector 3 only C.
    ASSERT_TRUE(sectors[0] == 'A' || sectors[0] == 'B') << sectors;
    for (std::size_t s = 1; s < 3; ++s) ASSERT_NE(std::string("ABC").find(sectors[s]), std::string::npos) << sectors;
    if (sectors.size() > 3) {
      ASSERT_TRUE(sectors[3] == 'C' || sectors[3] == '\0') << sectors;
    }
    sectorsSeen.insert(sectors.substr(0, 3));
  }
  EXPECT_EQ(sizes, (std::set<std::size_t>{3 * kSector, 4 * kSector}));
  // Torn and reordered: a later sector newer than an earlier one, and the
  // other way round; the first write's B under the second's C.
  for (const char* expected : {"AAA", "BBB", "BCC", "ACA", "BAC", "BBC", "ABB"})
    EXPECT_EQ(sectorsSeen.count(expected), 1u) << expected;

  // Cut at the marker: only the flushed bytes.
  std::size_t marker = 0;
  while (recording.ops[marker].kind != TPowerLossOp::Kind::Marker) ++marker;
  for (const TPowerLossState& state : States(recording, marker, 20))
    EXPECT_EQ(state.at("a.db"), std::vector<std::uint8_t>(3 * kSector, 'A'));
}

// Names: a new file's name, a rename and a removal are there only once the
// directory was flushed after them; before, any prefix of them is.
TEST(PowerLossTest, NamesOutliveAPowerLossOnlyAfterTheirDirectoryIsFlushed) {
  test::TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
  ASSERT_TRUE(ZIDCreateFileIfMissing(a));  // there before the recording: on the disk
  TPowerLossRecording recording;
  {
    TPowerLossRecorder recorder(dir.File(""));
    ZIDCreateFileIfMissing(b);
    ZIDRenameFile(b, c);
    ZIDRemoveFile(a);
    recorder.Mark("names changed", 0);
    ZIDFlushDirectoryOf(c);
    recording = recorder.Finish();
  }
  auto names = [](const TPowerLossState& state) {
    std::string all;
    for (const auto& entry : state) all += entry.first;
    return all;
  };
  std::set<std::string> seen;
  for (const TPowerLossState& state : States(recording, 4, 200)) seen.insert(names(state));
  // Nothing, b created, b renamed to c, a removed.
  EXPECT_EQ(seen, (std::set<std::string>{"a", "ab", "ac", "c"}));
  for (const TPowerLossState& state : States(recording, recording.ops.size(), 20)) EXPECT_EQ(names(state), "c");
}

// The same seed at the same cut draws the same state, however the disk got
// to the cut; the state is written out as files.
TEST(PowerLossTest, AStateIsBuiltAgainFromItsSeedAndWrittenOut) {
  test::TempDir dir;
  TPowerLossRecording recording;
  {
    TPowerLossRecorder recorder(dir.File(""));
    TZIDDatabaseFile file;
    file.Create(dir.File("f"));
    ZIDFlushDirectoryOf(dir.File("f"));
    for (int i = 0; i < 40; ++i) {
      std::vector<std::uint8_t> bytes(700, static_cast<std::uint8_t>(i));
      file.WriteAt(bytes.data(), 0, i * 300, bytes.size());
      if (i % 10 == 9) file.Flush();
    }
    file.SetSize(5000);
    file.Close();
    recording = recorder.Finish();
  }
  TPowerLossDisk walked(recording);
  for (std::size_t cut = 0; cut < 30; ++cut) walked.AdvanceTo(cut);
  std::set<std::uint64_t> digests;
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    TPowerLossDisk direct(recording);
    direct.AdvanceTo(30);
    walked.AdvanceTo(30);
    EXPECT_EQ(TPowerLossDisk::Digest(direct.State(seed)), TPowerLossDisk::Digest(walked.State(seed)));
    digests.insert(TPowerLossDisk::Digest(direct.State(seed)));
  }
  EXPECT_GT(digests.size(), 10u);

  test::TempDir out;
  const TPowerLossState state = walked.State(7);
  TPowerLossDisk::Materialise(state, out.File(""));
  TZIDDatabaseFile file;
  file.Open(out.File("f"), kAccessReadWrite, kShareReadWrite);
  ASSERT_EQ(file.GetSize(), static_cast<std::int64_t>(state.at("f").size()));
  std::vector<std::uint8_t> bytes(state.at("f").size());
  if (!bytes.empty()) {
    ASSERT_TRUE(file.ReadAt(bytes.data(), 0, bytes.size()));
  }
  EXPECT_EQ(bytes, state.at("f"));
}

}  // namespace
}  // namespace zid
