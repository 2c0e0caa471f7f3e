// TZIDCommitState: where a commit of the disk page manager stands, as one
// state with its transitions named here and nowhere else. Between commits
// the manager is kIdle, or held by a commit that failed in a way the next
// one must deal with first (kTorn, kRecordToVoid); a commit or a spill
// passes through its own state while it runs:
//
//   kIdle --BeginGathering--> kGathering | kGatheringAhead   (CommitLogged stages the pages)
//   kGathering* --EndGathering--> kIdle                      (staged: the record follows; or the commit failed)
//   kIdle --BeginSpill--> kSpilling --EndSpill--> kIdle      (a big transaction's pages go to the file early)
//   kIdle --StoppedInPlace--> kTorn                          (writes in place failed and could not be undone,
//                                                             or another process died in its own)
//   kTorn --Completed--> kIdle                               (the log's records replayed into the file)
//   kIdle --RecordUnvoided--> kRecordToVoid                  (a failed record may be whole in the log)
//   kRecordToVoid --Voided--> kIdle                          (cancelled, or the log emptied)
//
// kGatheringAhead is a big commit's gathering: its pages go to the log
// ahead of its record. kTorn: the log holds the truth, and the file is
// completed from it before the next commit or checkpoint (every lock is
// then taken on the file). kRecordToVoid: this process keeps the commit
// and allocation locks, so that no other process replays the log or reads
// through it, and refuses commits and checkpoints until the record is
// voided. Nothing spills outside kIdle.
#pragma once

#include <cstdint>

#include "common/debug_check.h"

namespace zid {

enum class TZIDCommitStateKind : std::uint8_t {
  kIdle,
  kGathering,
  kGatheringAhead,
  kSpilling,
  kTorn,
  kRecordToVoid,
};

class TZIDCommitState {
 public:
  using Kind = TZIDCommitStateKind;

  Kind Now() const { return kind_; }
  bool Is(Kind kind) const { return kind_ == kind; }
  bool Gathering() const { return kind_ == Kind::kGathering || kind_ == Kind::kGatheringAhead; }

  void BeginGathering(bool big) { Move(Kind::kIdle, big ? Kind::kGatheringAhead : Kind::kGathering); }
  void EndGathering() {
    ZID_DEBUG_CHECK(Gathering());
    kind_ = Kind::kIdle;
  }
  void BeginSpill() { Move(Kind::kIdle, Kind::kSpilling); }
  void EndSpill() { Move(Kind::kSpilling, Kind::kIdle); }
  // Asked again while torn: stays so.
  void StoppedInPlace() {
    ZID_DEBUG_CHECK(kind_ == Kind::kIdle || kind_ == Kind::kTorn);
    kind_ = Kind::kTorn;
  }
  // A recovery that found nothing to complete leaves kIdle as it was.
  void Completed() {
    ZID_DEBUG_CHECK(kind_ == Kind::kIdle || kind_ == Kind::kTorn);
    kind_ = Kind::kIdle;
  }
  void RecordUnvoided() { Move(Kind::kIdle, Kind::kRecordToVoid); }
  void Voided() { Move(Kind::kRecordToVoid, Kind::kIdle); }
  // A file made, opened or closed.
  void Reset() { kind_ = Kind::kIdle; }

 private:
  void Move([[maybe_unused]] Kind from, Kind to) {
    ZID_DEBUG_CHECK(kind_ == from);
    kind_ = to;
  }

  Kind kind_ = Kind::kIdle;
};

}  // namespace zid
