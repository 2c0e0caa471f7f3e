// Bit array over record positions with rank and select.
#include "table/record_bitmap.h"

#include <bit>

#include "table/record_manager.h"

namespace zid {

// Growing adds zeroed words. Shrinking to a size that is not a multiple of 64 also clears the bits
// past the new size in the last word, so Count and FindForward never see stale marks. For example,
// shrinking to 70 keeps two words and masks the second with (1 << 6) - 1.
void TZIDRecordBitmap::Resize(int64_t positions) {
  if (positions < 0) positions = 0;
  words_.resize(static_cast<size_t>((positions + 63) / 64), 0);
  if (positions < size_ && positions % 64 != 0 && !words_.empty())
    words_.back() &= (uint64_t{1} << (positions % 64)) - 1;
  size_ = positions;
}

// Counts every word in full; this is correct only because Resize keeps the bits past size_
// cleared.
int64_t TZIDRecordBitmap::Count() const {
  int64_t n = 0;
  for (uint64_t w : words_) n += std::popcount(w);
  return n;
}

void TZIDRecordBitmap::Reset() {
  words_.clear();
  size_ = 0;
  Active = false;
}

bool TZIDRecordBitmap::Bit(int64_t position) const {
  if (position < 0 || position >= size_) return false;
  return (words_[static_cast<size_t>(position / 64)] >> (position % 64)) & 1;
}

void TZIDRecordBitmap::Mark(const RecordID& id, bool passing) {
  // A single mark cannot be placed in an index-ordered bitmap, so the whole bitmap is emptied and
  // made inactive instead.
  if (IndexOrder) {
    Reset();
    return;
  }
  const int64_t position = records_.RecordIDToPosition(id);
  if (position < 0) return;
  // Marking past the end grows the bitmap just enough to hold the position.
  if (position >= size_) Resize(position + 1);
  uint64_t& word = words_[static_cast<size_t>(position / 64)];
  const uint64_t bit = uint64_t{1} << (position % 64);
  word = passing ? (word | bit) : (word & ~bit);
}

bool TZIDRecordBitmap::Passes(const RecordID& id) const { return Bit(records_.RecordIDToPosition(id)); }

bool TZIDRecordBitmap::IsStale() const { return records_.TableChangeCount != ChangeCount; }

// Rank is the popcount of every word before the position's word plus the bits below it in that
// word, plus one; the record's own bit is not checked. For position 66, word 0 is counted whole,
// then word 1 is masked to bits 64 and 65.
int64_t TZIDRecordBitmap::NumberOf(const RecordID& id) const {
  const int64_t position = records_.RecordIDToPosition(id);
  if (position < 0 || position >= size_) return -1;
  int64_t rank = 0;
  const size_t fullWords = static_cast<size_t>(position / 64);
  for (size_t i = 0; i < fullWords; ++i) rank += std::popcount(words_[i]);
  if (position % 64) rank += std::popcount(words_[fullWords] & ((uint64_t{1} << (position % 64)) - 1));
  return rank + 1;
}

bool TZIDRecordBitmap::RecordAt(int64_t n, RecordID& id) const {
  if (n <= 0) return false;
  for (size_t i = 0; i < words_.size(); ++i) {
    const int bits = std::popcount(words_[i]);
    if (n > bits) {
      n -= bits;
      continue;
    }
    uint64_t w = words_[i];
    // Clears the n-1 lowest set bits, so countr_zero then finds the n-th one.
    for (int64_t k = 1; k < n; ++k) w &= w - 1;
    id = records_.PositionToRecordID(static_cast<int64_t>(i) * 64 + std::countr_zero(w));
    return true;
  }
  return false;
}

bool TZIDRecordBitmap::FindForward(int64_t from, RecordID& id) const {
  for (int64_t p = from < 0 ? 0 : from; p < size_; ++p) {
    const uint64_t w = words_[static_cast<size_t>(p / 64)] >> (p % 64);
    if (w == 0) {
      // An empty rest-of-word jumps p to that word's bit 63, so ++p starts the next word.
      p = (p / 64) * 64 + 63;
      continue;
    }
    id = records_.PositionToRecordID(p + std::countr_zero(w));
    return true;
  }
  return false;
}

bool TZIDRecordBitmap::FindBackward(int64_t from, RecordID& id) const {
  for (int64_t p = from >= size_ ? size_ - 1 : from; p >= 0; --p) {
    if (Bit(p)) {
      id = records_.PositionToRecordID(p);
      return true;
    }
  }
  return false;
}

bool TZIDRecordBitmap::First(RecordID& id) const { return FindForward(0, id); }
bool TZIDRecordBitmap::Last(RecordID& id) const { return FindBackward(size_ - 1, id); }
bool TZIDRecordBitmap::Next(const RecordID& from, RecordID& id) const {
  // Searches start one position past `from`, and Prior one position before it; a result of -1
  // makes FindBackward return false.
  return FindForward(records_.RecordIDToPosition(from) + 1, id);
}
bool TZIDRecordBitmap::Prior(const RecordID& from, RecordID& id) const {
  return FindBackward(records_.RecordIDToPosition(from) - 1, id);
}

}  // namespace zid
