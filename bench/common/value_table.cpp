// Packing generated values.
#include "value_table.h"

#include <stdexcept>

ValueTable::ValueTable(int rows, int columns, const std::function<std::vector<BenchValue>(int)>& make)
    : rows_(rows), columns_(columns) {
  // Every slot is reserved up front, so the per-slot vectors do not reallocate while filling.
  const std::size_t slots = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  isInt_.reserve(slots);
  ints_.reserve(slots);
  lengths_.reserve(slots);
  for (int row = 0; row < rows; ++row) {
    const std::vector<BenchValue> values = make(row);
    // A row of another width throws, so no table is ever built with ragged rows.
    if (static_cast<int>(values.size()) != columns) throw std::logic_error("generated row has the wrong width");
    for (const BenchValue& value : values) {
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        isInt_.push_back(1);
        ints_.push_back(*i);
        lengths_.push_back(0);
      } else {
        const std::string& s = std::get<std::string>(value);
        isInt_.push_back(0);
        // The text's offset is taken before appending: "ab" then "c" give offsets 0 and 3 in
        // "ab\0c\0".
        ints_.push_back(static_cast<std::int64_t>(text_.size()));
        lengths_.push_back(static_cast<std::uint32_t>(s.size()));
        text_ += s;
        text_ += '\0';
      }
    }
  }
}

std::string_view ValueTable::Text(int row, int column) const {
  const std::size_t slot = Slot(row, column);
  // The view stops before the zero byte that follows each text.
  return std::string_view(text_).substr(static_cast<std::size_t>(ints_[slot]), lengths_[slot]);
}
