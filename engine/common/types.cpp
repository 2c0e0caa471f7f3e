// Names of the page types, as they appear in messages.
#include "common/types.h"

namespace zid {

std::string_view PageTypeName(PageType type) {
  static constexpr std::string_view kNames[] = {
      "Unknown Page",           "Empty Page",     "EAM Page",        "PFS Page",           "FileSystemDirectory Page",
      "ActiveSessionList Page", "TableList Page", "TableLocks Page", "TableMetaData Page", "TableMostUpdated Page",
      "TableRecord Page",       "TableBlob Page", "TableIndex Page",
  };
  return type <= kLastPageType ? kNames[type] : kNames[kUnknownPage];
}

}  // namespace zid
