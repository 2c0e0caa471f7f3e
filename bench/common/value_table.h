// Generated benchmark values packed into a few flat buffers, so a side's
// timed loop only binds values and its peak memory is not inflated by one
// heap string per field. Rows x columns of integers or texts, read by
// (row, column). Which values go in is table_shape.h's business.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "table_shape.h"

class ValueTable {
 public:
  // Fills rows x columns by calling make(row) for each row; every row must
  // have `columns` values.
  ValueTable(int rows, int columns, const std::function<std::vector<BenchValue>(int)>& make);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  bool IsInteger(int row, int column) const { return isInt_[Slot(row, column)] != 0; }
  std::int64_t Integer(int row, int column) const { return ints_[Slot(row, column)]; }
  std::string_view Text(int row, int column) const;
  // The same text as a C string: each text is kept with a terminating
  // zero byte after it, so a side that takes C strings copies nothing.
  const char* TerminatedText(int row, int column) const { return Text(row, column).data(); }

 private:
  std::size_t Slot(int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column);
  }

  int rows_;
  int columns_;
  std::vector<std::uint8_t> isInt_;
  std::vector<std::int64_t> ints_;      // the integer, or the text's offset into text_
  std::vector<std::uint32_t> lengths_;  // the text's length
  std::string text_;                    // the texts, each followed by a zero byte
};
