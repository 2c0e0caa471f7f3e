// Compatibility and covering of table lock kinds, and the per-session list.
#include "disk/table_lock_list.h"

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {
namespace {

// kCompatible[held][requested]: 1 when a session may take `requested` while
// another session holds `held`.
constexpr std::uint8_t kCompatible[kTableLockKindCount][kTableLockKindCount] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
};

// Kinds outside 0 to 6 make both rule functions return false.
bool ValidKind(int kind) { return kind >= 0 && kind < kTableLockKindCount; }

}  // namespace

bool TableLockCompatible(int held, int requested) {
  if (!ValidKind(held) || !ValidKind(requested)) return false;
  // The first argument picks the row (the held kind) and the second the column, so swapping them
  // asks a different question.
  return kCompatible[held][requested] != 0;
}

bool TableLockCovers(int a, int b) {
  if (!ValidKind(a) || !ValidKind(b)) return false;
  // Kind a fails to cover b as soon as one kind is compatible with a but not with b; every valid
  // kind covers itself.
  for (int x = 0; x < kTableLockKindCount; ++x)
    if (kCompatible[a][x] && !kCompatible[b][x]) return false;
  return true;
}

std::optional<std::size_t> TZIDTableLockList::Find(int kind, TableLockKey table) const {
  // The first match wins; Add does not check for duplicates.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].kind == kind && entries_[i].table == table) return i;
  return std::nullopt;
}

std::optional<std::size_t> TZIDTableLockList::FindCovering(int kind, TableLockKey table) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    // An entry of the same kind is skipped, so the entry (kind, table) itself is never returned.
    if (e.table == table && e.kind != kind && TableLockCovers(e.kind, kind)) return i;
  }
  return std::nullopt;
}

void TZIDTableLockList::Add(const TZIDTableLockEntry& entry) { entries_.push_back(entry); }

void TZIDTableLockList::RemoveAt(std::size_t index) {
  // Later entries move down one place, so any index found before this call is stale afterwards.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TZIDTableLockList::CheckEmpty() const {
  if (!entries_.empty()) throw EZIDException(kNativeTableLocksRemain, "Some table locks still exist");
}

}  // namespace zid
