// The power-loss file layer: the recorder and the disk a power loss leaves
// (see power_loss.h).
#include "disk/power_loss.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zid::test {

// Gives each kind's own spelling for log text; "?" is returned only for a value outside the listed
// kinds.
const char* PowerLossOpName(TPowerLossOp::Kind kind) {
  switch (kind) {
    case TPowerLossOp::Kind::Created:
      return "Created";
    case TPowerLossOp::Kind::Wrote:
      return "Wrote";
    case TPowerLossOp::Kind::Resized:
      return "Resized";
    case TPowerLossOp::Kind::Reserved:
      return "Reserved";
    case TPowerLossOp::Kind::Flushed:
      return "Flushed";
    case TPowerLossOp::Kind::Removed:
      return "Removed";
    case TPowerLossOp::Kind::Renamed:
      return "Renamed";
    case TPowerLossOp::Kind::DirectoryFlushed:
      return "DirectoryFlushed";
    case TPowerLossOp::Kind::Marker:
      return "Marker";
  }
  return "?";
}

// Builds one line per op: the kind, the file name, then figures for that kind. A 10-byte write at
// 4096 reads "Wrote f.zid @4096 +10", and a marker shows its value after its label.
std::string DescribePowerLossOp(const TPowerLossOp& op) {
  std::ostringstream text;
  text << PowerLossOpName(op.kind) << " " << op.name;
  switch (op.kind) {
    case TPowerLossOp::Kind::Wrote:
      text << " @" << op.position << " +" << op.bytes.size();
      break;
    case TPowerLossOp::Kind::Resized:
      text << " to " << op.size;
      break;
    case TPowerLossOp::Kind::Reserved:
      text << " @" << op.position << " +" << op.size;
      break;
    case TPowerLossOp::Kind::Renamed:
      text << " to " << op.to;
      break;
    case TPowerLossOp::Kind::Marker:
      text << " " << op.size;
      break;
    default:
      break;
  }
  return text.str();
}

// ---------------------------------------------------------------------------
// Recorder

namespace {

// The directory's path without links or a trailing slash.
std::string CanonicalDirectory(const std::string& directory) {
  std::error_code ec;
  // Resolves links in the part of the path that exists, and keeps the text as given if that fails.
  // A trailing slash leaves an empty filename, so "/tmp/d/" becomes "/tmp/d", the form that NameOf
  // and DirectoryFlushed compare against.
  std::filesystem::path path = std::filesystem::weakly_canonical(directory, ec);
  if (ec) path = directory;
  if (!path.has_filename()) path = path.parent_path();
  return path.string();
}

}  // namespace

TPowerLossRecorder::TPowerLossRecorder(const std::string& directory) {
  namespace fs = std::filesystem;
  recording_.directory = CanonicalDirectory(directory);
  // Only regular files directly in the directory are snapshot. Subdirectories are skipped here,
  // and NameOf later drops paths inside them.
  for (const fs::directory_entry& entry : fs::directory_iterator(recording_.directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    recording_.initialFiles[entry.path().filename().string()] =
        std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The snapshot is read before the trace is set, so the recorded ops replay on top of
  // initialFiles.
  ZIDSetFileTrace(this);
}

TPowerLossRecorder::~TPowerLossRecorder() {
  // Finish has already cleared the trace and set listening_ false, so this clears it only for a
  // recorder never finished.
  if (listening_) ZIDSetFileTrace(nullptr);
}

TPowerLossRecording TPowerLossRecorder::Finish() {
  // Clearing the trace before taking the lock stops new ops. The lock then waits for any Add in
  // progress before the recording is moved out.
  ZIDSetFileTrace(nullptr);
  listening_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(recording_);
}

std::string TPowerLossRecorder::NameOf(const std::string& path) const {
  const std::string& directory = recording_.directory;
  // Matches text only, with no canonicalising. With directory "/t/d", "/t/d/f.zid" gives "f.zid",
  // while "/t/dx/f", "/t/d/" and "/t/d/sub/f" give an empty name, which the callers below drop.
  if (path.size() <= directory.size() + 1 || path.compare(0, directory.size(), directory) != 0 ||
      path[directory.size()] != '/')
    return {};
  std::string name = path.substr(directory.size() + 1);
  return name.find('/') == std::string::npos ? name : std::string();
}

void TPowerLossRecorder::Add(TPowerLossOp op) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ops keep the order in which Add took the lock, and that is the order AdvanceTo replays them
  // in.
  recording_.ops.push_back(std::move(op));
}

void TPowerLossRecorder::Mark(const std::string& label, std::int64_t value) {
  // A marker reuses name for its label and size for its value. The disk replay skips it, so it
  // only labels a point in the op list.
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::Marker;
  op.name = label;
  op.size = value;
  Add(std::move(op));
}

int TPowerLossRecorder::Flushes(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts under the lock, so it can be called while recording goes on.
  return static_cast<int>(std::count_if(recording_.ops.begin(), recording_.ops.end(), [&](const TPowerLossOp& op) {
    return op.kind == TPowerLossOp::Kind::Flushed && op.name == name;
  }));
}

void TPowerLossRecorder::Created(const std::string& path) {
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::Created;
  op.name = NameOf(path);
  if (!op.name.empty()) Add(std::move(op));
}

void TPowerLossRecorder::Wrote(const std::string& path, std::int64_t position, const void* bytes, std::size_t count) {
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::Wrote;
  op.name = NameOf(path);
  if (op.name.empty()) return;
  op.position = position;
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  // The bytes are copied, so the caller's buffer may change after the call.
  op.bytes.assign(from, from + count);
  Add(std::move(op));
}

void TPowerLossRecorder::Resized(const std::string& path, std::int64_t size) {
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::Resized;
  op.name = NameOf(path);
  op.size = size;
  if (!op.name.empty()) Add(std::move(op));
}

void TPowerLossRecorder::Reserved(const std::string& path, std::int64_t position, std::int64_t count) {
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::Reserved;
  op.name = NameOf(path);
  op.position = position;
  op.size = count;
  if (!op.name.empty()) Add(std::move(op));
}

void TPowerLossRecorder::Flushed(const std::string& path) {
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::Flushed;
  op.name = NameOf(path);
  if (!op.name.empty()) Add(std::move(op));
}

void TPowerLossRecorder::Removed(const std::string& path) {
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::Removed;
  op.name = NameOf(path);
  if (!op.name.empty()) Add(std::move(op));
}

void TPowerLossRecorder::Renamed(const std::string& from, const std::string& to) {
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::Renamed;
  op.name = NameOf(from);
  op.to = NameOf(to);
  // A rename with exactly one side in the directory cannot be replayed as a name change there, so
  // it throws. A rename with both sides outside is ignored.
  if (op.name.empty() != op.to.empty())
    throw std::logic_error("power-loss recorder: a rename into or out of the directory: " + from + " -> " + to);
  if (!op.name.empty()) Add(std::move(op));
}

void TPowerLossRecorder::DirectoryFlushed(const std::string& directory) {
  // Compared in canonical form, so a flush of the same directory spelt through a link or with a
  // trailing slash still counts. It carries no name because it commits all pending name changes.
  if (CanonicalDirectory(directory) != recording_.directory) return;
  TPowerLossOp op;
  op.kind = TPowerLossOp::Kind::DirectoryFlushed;
  Add(std::move(op));
}

// ---------------------------------------------------------------------------
// Disk

TPowerLossDisk::TPowerLossDisk(const TPowerLossRecording& recording) : recording_(recording) {
  for (const auto& [name, bytes] : recording.initialFiles) {
    // Each initial file starts with identical flushed and live bytes and no pending ops, under the
    // same name on disk and live.
    inodes_.push_back({bytes, bytes, {}});
    liveNames_[name] = diskNames_[name] = static_cast<int>(inodes_.size()) - 1;
  }
}

int TPowerLossDisk::LiveInode(const std::string& name) const {
  auto found = liveNames_.find(name);
  // An op naming a file the replay holds no live name for means the recording and the replay
  // disagree.
  if (found == liveNames_.end())
    throw std::logic_error("power-loss disk: a change to " + name + ", which has no name in the directory");
  return found->second;
}

void TPowerLossDisk::Apply(const TPowerLossOp& op, std::vector<std::uint8_t>& bytes, std::int64_t* firstSector,
                           std::int64_t* endSector) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::int64_t from = 0, to = 0;  // the bytes changed
  // Reports the changed bytes as a half-open sector range. A 2-byte write at position kSectorSize
  // - 1 gives from kSectorSize - 1 and to kSectorSize + 1, so first 0 and end 2.
  switch (op.kind) {
    case TPowerLossOp::Kind::Wrote: {
      from = op.position;
      to = op.position + static_cast<std::int64_t>(op.bytes.size());
      if (to > size) bytes.resize(static_cast<std::size_t>(to));
      std::copy(op.bytes.begin(), op.bytes.end(), bytes.begin() + op.position);
      break;
    }
    case TPowerLossOp::Kind::Resized:
      // Shrinking and growing both mark the sectors between the old and the new size.
      from = std::min(size, op.size);
      to = std::max(size, op.size);
      bytes.resize(static_cast<std::size_t>(op.size));
      break;
    case TPowerLossOp::Kind::Reserved:
      // A reservation inside the current size changes nothing and leaves from and to at 0, an
      // empty range.
      if (op.position + op.size > size) {
        from = size;
        to = op.position + op.size;
        bytes.resize(static_cast<std::size_t>(to));
      }
      break;
    default:
      break;
  }
  *firstSector = from / kSectorSize;
  *endSector = to > from ? (to + kSectorSize - 1) / kSectorSize : *firstSector;
}

void TPowerLossDisk::ApplyName(const NameChange& change, std::map<std::string, int>& names) {
  switch (change.kind) {
    case TPowerLossOp::Kind::Created:
      names[change.name] = change.inode;
      break;
    case TPowerLossOp::Kind::Removed:
      names.erase(change.name);
      break;
    // Any entry already under the target name is replaced, as a rename over an existing file does.
    case TPowerLossOp::Kind::Renamed:
      names.erase(change.name);
      names[change.to] = change.inode;
      break;
    default:
      break;
  }
}

void TPowerLossDisk::AdvanceTo(std::size_t cut) {
  // Replay only moves forward, so a caller testing many cuts must ask for them in ascending order.
  if (cut < cut_ || cut > recording_.ops.size()) throw std::logic_error("power-loss disk: cut out of order");
  for (; cut_ < cut; ++cut_) {
    const TPowerLossOp& op = recording_.ops[cut_];
    switch (op.kind) {
      case TPowerLossOp::Kind::Created: {
        // A new file is named in the live names at once. Its name reaches diskNames_ only at the
        // next DirectoryFlushed.
        inodes_.push_back({});
        NameChange change{op.kind, op.name, {}, static_cast<int>(inodes_.size()) - 1};
        ApplyName(change, liveNames_);
        pendingNames_.push_back(change);
        break;
      }
      case TPowerLossOp::Kind::Removed:
      case TPowerLossOp::Kind::Renamed: {
        // The inode is looked up at replay time, so a pending removal or rename stays tied to that
        // file even if later ops reuse the name.
        NameChange change{op.kind, op.name, op.to, LiveInode(op.name)};
        ApplyName(change, liveNames_);
        pendingNames_.push_back(change);
        break;
      }
      case TPowerLossOp::Kind::DirectoryFlushed:
        // Pending name changes reach diskNames_ in their original order, so a create followed by a
        // rename ends with only the new name.
        for (const NameChange& change : pendingNames_) ApplyName(change, diskNames_);
        pendingNames_.clear();
        break;
      case TPowerLossOp::Kind::Wrote:
      case TPowerLossOp::Kind::Resized:
      case TPowerLossOp::Kind::Reserved: {
        Inode& inode = inodes_[static_cast<std::size_t>(LiveInode(op.name))];
        std::int64_t first, end;
        Apply(op, inode.live, &first, &end);
        // The op's index is queued rather than its bytes; State replays the op from the recording.
        inode.pending.push_back(cut_);
        break;
      }
      case TPowerLossOp::Kind::Flushed: {
        Inode& inode = inodes_[static_cast<std::size_t>(LiveInode(op.name))];
        // A flush of a file makes all its live bytes durable and drops its pending ops.
        inode.disk = inode.live;
        inode.pending.clear();
        break;
      }
      case TPowerLossOp::Kind::Marker:
        break;
    }
  }
}

TPowerLossState TPowerLossDisk::State(std::uint64_t seed, std::string* description, bool* namesLost) const {
  std::mt19937_64 random(seed);
  std::ostringstream told;
  std::map<std::string, int> names = diskNames_;
  // Keeps a random prefix of the pending name changes, from none to all, so a later name change
  // never survives without the earlier ones. namesAtOnce_ keeps them all.
  std::size_t keptNames = std::uniform_int_distribution<std::size_t>(0, pendingNames_.size())(random);
  if (namesAtOnce_) keptNames = pendingNames_.size();
  for (std::size_t i = 0; i < keptNames; ++i) ApplyName(pendingNames_[i], names);
  if (namesLost) *namesLost = keptNames < pendingNames_.size();
  told << "names: " << keptNames << " of " << pendingNames_.size() << " pending changes kept";

  // How likely each pending change of a file is to have reached the disk,
  // drawn per file: from none through a few and most to all.
  static constexpr double kReach[] = {0.0, 0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 0.98, 1.0};
  constexpr int kReaches = static_cast<int>(sizeof kReach / sizeof kReach[0]);
  TPowerLossState state;
  // Only files with a name on this disk are returned. A created file whose name was dropped
  // vanishes, and a kept name with no flush starts from empty flushed bytes.
  for (const auto& [name, number] : names) {
    const Inode& inode = inodes_[static_cast<std::size_t>(number)];
    // One probability per file covers its sector writes and size changes alike. At 0.0 the result
    // is the flushed bytes and size; at 1.0 every change lands and the result equals the live
    // bytes.
    const double reach = kReach[std::uniform_int_distribution<int>(0, kReaches - 1)(random)];
    std::bernoulli_distribution reached(reach);
    std::vector<std::uint8_t> out = inode.disk, live;
    // live is copied only when there are pending ops to replay.
    if (!inode.pending.empty()) live = inode.disk;
    std::size_t size = inode.disk.size();
    int sectors = 0, keptSectors = 0;
    for (std::size_t index : inode.pending) {
      const std::size_t before = live.size();
      std::int64_t first, end;
      Apply(recording_.ops[index], live, &first, &end);
      // A size change that reaches the disk sets size to the size just after that op, so the last
      // one reached wins.
      if (live.size() != before && reached(random)) size = live.size();
      for (std::int64_t sector = first; sector < end; ++sector) {
        ++sectors;
        // Each sector is kept or lost on its own. A kept sector takes its content as of this op,
        // and a later op overwrites it only if that later sector is kept too.
        if (!reached(random)) continue;
        ++keptSectors;
        const auto at = static_cast<std::size_t>(sector * kSectorSize);
        const std::size_t sectorEnd = at + kSectorSize;
        if (out.size() < sectorEnd) out.resize(sectorEnd);
        // Zeroing first makes the part of a sector past the live end read as zeros rather than as
        // older bytes.
        std::fill(out.begin() + at, out.begin() + sectorEnd, 0);
        if (at < live.size())
          std::copy(live.begin() + at, live.begin() + std::min(sectorEnd, live.size()), out.begin() + at);
      }
    }
    // Truncates or zero-extends to the chosen size, which may cut off kept sectors or leave a tail
    // that no data reached.
    out.resize(size);
    told << "; " << name << ": " << inode.pending.size() << " pending changes, " << keptSectors << " of " << sectors
         << " sector writes kept, " << size << " bytes (flushed " << inode.disk.size() << ", live " << inode.live.size()
         << ")";
    state[name] = std::move(out);
  }
  if (description) *description = told.str();
  return state;
}

void TPowerLossDisk::Materialise(const TPowerLossState& state, const std::string& directory) {
  // Each file in the state is written over, truncated first. Files in the directory that the state
  // does not name are left as they are.
  for (const auto& [name, bytes] : state) {
    std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("power-loss disk: cannot write " + directory + "/" + name);
  }
}

std::uint64_t TPowerLossDisk::Digest(const TPowerLossState& state) {
  // Folds each name, then its bytes, then its length as text into one value by xor and multiply,
  // in the map's name order. Since std::hash varies by implementation, digests compare only within
  // one build.
  std::uint64_t digest = 1469598103934665603ull;
  auto mix = [&](std::string_view bytes) {
    digest = (digest ^ std::hash<std::string_view>()(bytes)) * 1099511628211ull;
  };
  for (const auto& [name, bytes] : state) {
    mix(name);
    mix(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    mix(std::to_string(bytes.size()));
  }
  return digest;
}

}  // namespace zid::test
