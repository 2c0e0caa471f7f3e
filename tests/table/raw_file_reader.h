// An independent reader of a database file for the tests: it knows the
// byte layout (preamble sizes, page header, record page slot bitmap) and
// nothing of the engine's code, and lists the records a table's record
// pages hold.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zid::test {

class RawDatabaseFile {
 public:
  explicit RawDatabaseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < 400 || std::memcmp(bytes_.data(), "DUD0IVIDIVUDOVOD", 16) != 0) return;
    const uint16_t headerSize = U16(16);
    pageSize_ = U16(26);
    const uint16_t lockAreaSize = U16(headerSize + 280u);
    pageStart_ = headerSize + 280u + lockAreaSize + 4u;
    valid_ = pageSize_ >= 512;
  }

  bool Valid() const { return valid_; }
  int32_t PageCount() const { return valid_ ? static_cast<int32_t>((bytes_.size() - pageStart_) / pageSize_) : 0; }

  // The stored records of every live record page (type 10) that carries
  // the table's identifier, in page and slot order.
  std::vector<std::vector<uint8_t>> Records(int32_t tableID, int32_t storedSize) const {
    std::vector<std::vector<uint8_t>> out;
    const int32_t dataSize = pageSize_ - 40;
    const auto perPage = static_cast<int32_t>(std::trunc((dataSize - 1) / (storedSize + 0.125)));
    const int32_t bitmapBytes = (perPage + 7) / 8;
    for (int32_t p = 1; p < PageCount(); ++p) {
      const size_t at = pageStart_ + static_cast<size_t>(p) * pageSize_;
      if (std::memcmp(&bytes_[at], "ZIDP", 4) != 0) continue;
      if (I32(at + 4) == 2147483647 || U16(at + 8) != 10 || I32(at + 22) != tableID) continue;
      const uint8_t* data = &bytes_[at + 40];
      for (int32_t s = 0; s < perPage; ++s) {
        if (!((data[s / 8] >> (s % 8)) & 1)) continue;
        const uint8_t* rec = data + bitmapBytes + static_cast<size_t>(s) * storedSize;
        out.emplace_back(rec, rec + storedSize);
      }
    }
    return out;
  }

 private:
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(bytes_[at] | (bytes_[at + 1] << 8)); }
  int32_t I32(size_t at) const {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes_[at]) | (static_cast<uint32_t>(bytes_[at + 1]) << 8) |
                                (static_cast<uint32_t>(bytes_[at + 2]) << 16) |
                                (static_cast<uint32_t>(bytes_[at + 3]) << 24));
  }

  std::vector<uint8_t> bytes_;
  uint16_t pageSize_ = 0;
  size_t pageStart_ = 0;
  bool valid_ = false;
};

}  // namespace zid::test
