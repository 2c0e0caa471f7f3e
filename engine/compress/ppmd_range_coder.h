// The carry-less range coder of PPMd: 32-bit low and range, a byte is
// shifted out when the top byte of low is settled, and when the range falls
// below 2^15 without that, the range is cut so that it is (this loses a
// little precision instead of propagating carries). The encoder writes into
// a fixed buffer and notes an overflow instead of writing past it; the
// decoder reads from a fixed buffer and notes a read past its end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zid::ppmd {

class TPpmdRangeEncoder {
 public:
  TPpmdRangeEncoder(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  // The next symbol's scale (total count), as a divisor or as a power of 2;
  // set as soon as it is known, so that the division does not wait for the
  // symbol's search.
  void SetScale(uint32_t scale) { range_ /= scale; }
  void SetShiftScale(int shift) { range_ >>= shift; }
  // Codes the counts [lowCount, highCount) of the scale set.
  void Encode(uint32_t lowCount, uint32_t highCount) {
    low_ += lowCount * range_;
    range_ *= highCount - lowCount;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

  size_t Written() const { return written_; }
  bool Overflowed() const { return overflow_; }

 private:
  static constexpr uint32_t kTop = 1u << 24, kBottom = 1u << 15;
  void Normalize() {
    // low + range never passes 2^32, and where it reaches 2^32 the range is
    // below 2^32 - 2^24; so a range of 2^24 or more always leaves low's top
    // byte unsettled, and the loop below would stop at once.
    if (__builtin_expect(range_ >= kTop, 1)) return;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) break;
        range_ = (0u - low_) & (kBottom - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Put(uint8_t b) {
    if (written_ < capacity_) out_[written_++] = b;
    else overflow_ = true;
  }

  uint8_t* out_;
  size_t capacity_;
  size_t written_ = 0;
  bool overflow_ = false;
  uint32_t low_ = 0, range_ = 0xFFFFFFFFu;
};

class TPpmdRangeDecoder {
 public:
  TPpmdRangeDecoder(const uint8_t* in, size_t length) : in_(in), length_(length) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Get();
  }

  // The next symbol's scale (total count), as a divisor or as a power of 2.
  // The count the code stands at is then floor((code - low) / range), and it
  // is below a cumulative count c exactly when code - low < range * c: the
  // comparison saves a division. A count at or above the scale is possible
  // only in a damaged stream (Below(scale) is false); so is a range of 0,
  // under which nothing is below.
  void SetScale(uint32_t scale) { range_ /= scale; }
  void SetShiftScale(int shift) { range_ >>= shift; }
  // c up to the scale: range * scale never passes the range before SetScale.
  bool Below(uint32_t c) const { return code_ - low_ < range_ * c; }
  void RemoveSubrange(uint32_t lowCount, uint32_t highCount) {
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
    Normalize();
  }

  size_t Consumed() const { return position_; }
  bool Overran() const { return overrun_; }

 private:
  static constexpr uint32_t kTop = 1u << 24, kBottom = 1u << 15;
  void Normalize() {
    // low + range never passes 2^32, and where it reaches 2^32 the range is
    // below 2^32 - 2^24; so a range of 2^24 or more always leaves low's top
    // byte unsettled, and the loop below would stop at once.
    if (__builtin_expect(range_ >= kTop, 1)) return;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) break;
        range_ = (0u - low_) & (kBottom - 1);
      }
      code_ = (code_ << 8) | Get();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  uint8_t Get() {
    if (position_ < length_) return in_[position_++];
    overrun_ = true;
    return 0;
  }

  const uint8_t* in_;
  size_t length_;
  size_t position_ = 0;
  bool overrun_ = false;
  uint32_t low_ = 0, code_ = 0, range_ = 0xFFFFFFFFu;
};

}  // namespace zid::ppmd
