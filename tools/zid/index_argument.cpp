// Parsing an index given on the command line.
#include "index_argument.h"

#include <sstream>
#include <vector>

#include "table/index_def.h"

namespace zid::tool {
namespace {

// Splits on every separator, keeping empty pieces between two separators, so "a,,b" gives "a", "",
// "b" and the empty field is caught below.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  // std::getline yields no piece after a trailing separator, so an empty one is added: "ix:a:"
  // then fails as the unknown flag '' instead of passing.
  if (!text.empty() && text.back() == by) parts.push_back({});
  return parts;
}

}  // namespace

std::string ParseIndexArgument(const std::string& text, TZIDIndexDef& def) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() < 2 || parts[0].empty() || parts[1].empty())
    return "'" + text + "' is not NAME:FIELD[,FIELD...][:primary|unique][:nocase][:desc]";
  def.Name = parts[0];
  bool nocase = false, desc = false;
  // Flags follow the field list in any order and may repeat: "ix:a:desc:primary" sets both.
  for (size_t i = 2; i < parts.size(); ++i) {
    if (parts[i] == "primary") def.Primary = true;
    else if (parts[i] == "unique") def.Unique = true;
    else if (parts[i] == "nocase") nocase = true;
    else if (parts[i] == "desc") desc = true;
    else return "unknown index flag '" + parts[i] + "' (primary, unique, nocase, desc)";
  }
  if (def.Primary && def.Unique) return "an index is primary or unique, not both";
  for (const std::string& field : Split(parts[1], ',')) {
    if (field.empty()) return "an empty field name in '" + text + "'";
    // Every column takes the same desc and nocase, since the flags are read once for the whole
    // index.
    def.Columns.push_back({field, desc, nocase, 20});
  }
  return {};
}

}  // namespace zid::tool
