// The index form of `zid create-table --index` and `zid add-index`:
// NAME:FIELD[,FIELD...][:primary|:unique][:nocase][:desc]. nocase and desc
// apply to every column.
#pragma once

#include <string>

namespace zid {
class TZIDIndexDef;
}

namespace zid::tool {

// Fills def from the text; "" when done, else what is wrong with it.
std::string ParseIndexArgument(const std::string& text, TZIDIndexDef& def);

}  // namespace zid::tool
