// A power-loss file layer for crash tests. TPowerLossRecorder listens to the
// file trace (disk/file_trace.h) and keeps every change the engine makes to
// the files of one directory, with its bytes, in order, and markers the
// test inserts ("commit 17 acknowledged"). TPowerLossDisk replays such a
// recording up to a cut point and builds, from a seed, one state a power
// loss at that point could leave on the disk:
//
// - Each file (an inode: names follow its creation, renames and removal)
//   holds every write and size change made before its last flush. Those
//   made after it may each be on the disk or not, in any order, each
//   512-byte sector on its own: a sector ends as it stood after any one of
//   the pending writes that touched it, or as the flush left it. Its size
//   is the flushed one or the one after any pending change. Each file is
//   drawn on its own.
// - A name created, removed or renamed is on the disk only once its
//   directory was flushed after it; before that, a random prefix of the
//   pending name changes is.
//
// The files of the directory when recording starts are taken as on the
// disk. The same recording, cut point and seed always give the same state,
// so that a failing one can be built again and looked at by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "disk/file_trace.h"

namespace zid::test {

struct TPowerLossOp {
  enum class Kind { Created, Wrote, Resized, Reserved, Flushed, Removed, Renamed, DirectoryFlushed, Marker };
  Kind kind = Kind::Marker;
  std::string name;                 // file name inside the directory; a marker's label
  std::string to;                   // Renamed: the new name
  std::int64_t position = 0;        // Wrote, Reserved
  std::int64_t size = 0;            // Resized: the new size; Reserved: the count; Marker: its value
  std::vector<std::uint8_t> bytes;  // Wrote
};

const char* PowerLossOpName(TPowerLossOp::Kind kind);
// "Wrote Fila.zid-log @4096 +512", for reports.
std::string DescribePowerLossOp(const TPowerLossOp& op);

struct TPowerLossRecording {
  std::string directory;
  std::map<std::string, std::vector<std::uint8_t>> initialFiles;  // name -> bytes, on the disk
  std::vector<TPowerLossOp> ops;
};

// Records while it lives (one at a time: it is the process-wide listener).
// Changes to files outside the directory are not kept.
class TPowerLossRecorder : public TZIDFileTrace {
 public:
  explicit TPowerLossRecorder(const std::string& directory);
  ~TPowerLossRecorder() override;
  TPowerLossRecorder(const TPowerLossRecorder&) = delete;
  TPowerLossRecorder& operator=(const TPowerLossRecorder&) = delete;

  void Mark(const std::string& label, std::int64_t value);
  // Flushes of the named file recorded so far.
  int Flushes(const std::string& name);
  // Stops listening and hands the recording over.
  TPowerLossRecording Finish();

  void Created(const std::string& path) override;
  void Wrote(const std::string& path, std::int64_t position, const void* bytes, std::size_t count) override;
  void Resized(const std::string& path, std::int64_t size) override;
  void Reserved(const std::string& path, std::int64_t position, std::int64_t count) override;
  void Flushed(const std::string& path) override;
  void Removed(const std::string& path) override;
  void Renamed(const std::string& from, const std::string& to) override;
  void DirectoryFlushed(const std::string& directory) override;

 private:
  // The name inside the directory, or "" for a path outside it.
  std::string NameOf(const std::string& path) const;
  void Add(TPowerLossOp op);

  std::mutex mutex_;
  TPowerLossRecording recording_;
  bool listening_ = true;
};

// name -> bytes: the files a power loss leaves in the directory.
using TPowerLossState = std::map<std::string, std::vector<std::uint8_t>>;

class TPowerLossDisk {
 public:
  static constexpr std::int64_t kSectorSize = 512;

  explicit TPowerLossDisk(const TPowerLossRecording& recording);
  // Replays the operations before cut (cuts only move forward).
  void AdvanceTo(std::size_t cut);
  std::size_t Cut() const { return cut_; }
  // Every name change on the disk at once, as a file system that orders
  // names before data keeps them (to tell faults of names from others).
  void SetNamesDurableAtOnce(bool atOnce) { namesAtOnce_ = atOnce; }
  // The state the seed draws at the cut; with description, what was drawn;
  // with namesLost, whether a name change made was left off the disk.
  TPowerLossState State(std::uint64_t seed, std::string* description = nullptr, bool* namesLost = nullptr) const;
  // Writes the state's files into directory (which exists and is empty).
  static void Materialise(const TPowerLossState& state, const std::string& directory);
  // A digest of the state, to notice states drawn twice.
  static std::uint64_t Digest(const TPowerLossState& state);

 private:
  struct Inode {
    std::vector<std::uint8_t> disk;    // as the last flush left it
    std::vector<std::uint8_t> live;    // as the engine sees it
    std::vector<std::size_t> pending;  // data operations since the last flush
  };
  struct NameChange {
    TPowerLossOp::Kind kind;
    std::string name, to;
    int inode;
  };
  int LiveInode(const std::string& name) const;
  static void Apply(const TPowerLossOp& op, std::vector<std::uint8_t>& bytes, std::int64_t* firstSector,
                    std::int64_t* endSector);
  static void ApplyName(const NameChange& change, std::map<std::string, int>& names);

  const TPowerLossRecording& recording_;
  std::size_t cut_ = 0;
  bool namesAtOnce_ = false;
  std::vector<Inode> inodes_;
  std::map<std::string, int> liveNames_, diskNames_;
  std::vector<NameChange> pendingNames_;  // since the directory's last flush
};

}  // namespace zid::test
