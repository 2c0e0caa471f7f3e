// A table stand-in for the record index tests: rows of an 8-bit text
// column (column 0) and a signed 32-bit (or 64-bit) column (column 1) kept in memory by
// RecordID, with a byte-wise text comparison (ASCII case folding when
// asked). The real table host (typed locale comparison, record pages) is
// exercised by the table tests.
#pragma once

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "index/record_key_ref.h"

namespace zid::test {

class RowHost : public TZIDRecordKeyHost {
 public:
  // Memory record: 1 null-bitmap byte, text of `textSize` bytes, an
  // integer of `intSize` bytes (4: storage type 7, 8: storage type 8).
  explicit RowHost(int32_t textSize, int32_t intSize = 4) : textSize_(textSize), intSize_(intSize) {}

  int32_t TextOffset() const { return 1; }
  int32_t IntOffset() const { return 1 + textSize_; }
  int32_t MemoryRecordSize() const override { return 1 + textSize_ + intSize_; }

  std::vector<uint8_t> Row(const char* text, const int64_t* number) const {
    std::vector<uint8_t> r(static_cast<size_t>(MemoryRecordSize()), 0);
    if (text) {
      const std::string t(text);
      std::copy_n(t.begin(), std::min(t.size(), static_cast<size_t>(textSize_) - 1), r.begin() + TextOffset());
    } else r[0] |= 1;
    if (number && intSize_ == 8) StoreLE<int64_t>(r.data() + IntOffset(), *number);
    else if (number) StoreLE<int32_t>(r.data() + IntOffset(), static_cast<int32_t>(*number));
    else r[0] |= 2;
    return r;
  }
  std::vector<uint8_t> Row(const char* text, int64_t number) const { return Row(text, &number); }
  std::vector<uint8_t> Row(const char* text, int number) const { return Row(text, int64_t{number}); }
  std::vector<uint8_t> Row(const char* text, std::nullptr_t) const {
    return Row(text, static_cast<const int64_t*>(nullptr));
  }

  TZIDRecordKeyColumnInfo TextColumn(int32_t maxIndexed, bool desc = false, bool ci = false) const {
    return {TextOffset(), 0, textSize_, maxIndexed, 3, desc, ci};
  }
  TZIDRecordKeyColumnInfo IntColumn(bool desc = false) const {
    return {IntOffset(), 1, intSize_, 20, static_cast<uint8_t>(intSize_ == 8 ? 8 : 7), desc, false};
  }

  int CompareValues(uint8_t storageType, const uint8_t* a, const uint8_t* b, int32_t size, bool ci,
                    int32_t length) override {
    ++comparisons;
    if (storageType == 7) {
      const int32_t x = LoadLE<int32_t>(a), y = LoadLE<int32_t>(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (storageType == 8) {
      const int64_t x = LoadLE<int64_t>(a), y = LoadLE<int64_t>(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    const std::string sa(reinterpret_cast<const char*>(a), strnlen(reinterpret_cast<const char*>(a), size));
    const std::string sb(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), size));
    const size_t n = length < 0 ? std::max(sa.size(), sb.size()) + 1 : static_cast<size_t>(length);
    const int r = ci ? strncasecmp(sa.c_str(), sb.c_str(), n) : strncmp(sa.c_str(), sb.c_str(), n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  // With `plainIntegers` the int32 column is declared ordered as a plain
  // integer, so the trees compare its keys inline.
  int32_t PlainIntegerWidth(uint8_t storageType, int32_t size) const override {
    if (!plainIntegers) return 0;
    if (storageType == 7 && size >= 4) return 4;
    return storageType == 8 && size >= 8 ? 8 : 0;
  }
  bool ReadRecord(int32_t, const RecordID& id, uint8_t* buffer) override {
    ++reads;
    auto it = rows.find({id.pageNo, id.slot});
    if (it == rows.end()) return false;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return true;
  }
  void ForEachRecord(int32_t, const std::function<void(const RecordID&, const uint8_t*)>& visit) override {
    for (const auto& [k, row] : rows) visit(RecordID{k.first, k.second}, row.data());
  }

  std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>> rows;
  int reads = 0;
  int comparisons = 0;
  bool plainIntegers = false;

 private:
  int32_t textSize_;
  int32_t intSize_;
};

}  // namespace zid::test
