// `zid create FILE [--page-size N] [--pages-per-extent N] [--max-connections N]`:
// builds a new, empty database file. An existing file is never replaced.
// With `--password TEXT [--cipher NAME|CODE]` the file is encrypted
// (Rijndael_128 unless a cipher is named).
#include <charconv>
#include <filesystem>
#include <ostream>

#include "access/database.h"
#include "command.h"
#include "common/types.h"
#include "disk/file_layout.h"
#include "password_option.h"

namespace zid::tool {
namespace {

struct Limits {
  const char* option;
  long min;
  long max;
  const char* why = "";
};

// Parses a whole decimal number within the limits.
bool ParseNumber(const std::string& text, const Limits& limits, long& value, std::ostream& err) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < limits.min || value > limits.max) {
    err << "zid create: " << limits.option << " takes a number from " << limits.min << " to " << limits.max
        << limits.why << ", not '" << text << "'\n";
    return false;
  }
  return true;
}

int Create(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The format allows any page above its 40-byte header, but a table's
  // index pages must hold two entries and its lists must fit: below 128
  // bytes a table can no longer be made.
  static const Limits kPageSize{"--page-size", 128, 65535, " (smaller pages cannot hold a table's index entries)"};
  static const Limits kPagesPerExtent{"--pages-per-extent", 1, 1024};
  static const Limits kMaxConnections{"--max-connections", 1, kMaxConnectionsLimit};
  std::string file;
  long pageSize = kDefaultPageSize, pagesPerExtent = kDefaultPagesPerExtent, maxConnections = kDefaultMaxConnections;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const Limits* limits = a == "--page-size"          ? &kPageSize
                           : a == "--pages-per-extent" ? &kPagesPerExtent
                           : a == "--max-connections"  ? &kMaxConnections
                                                       : nullptr;
    if (limits) {
      if (i + 1 >= args.size()) {
        err << "zid create: " << a << " needs a value\n";
        return 2;
      }
      long& target = limits == &kPageSize ? pageSize : limits == &kPagesPerExtent ? pagesPerExtent : maxConnections;
      if (!ParseNumber(args[++i], *limits, target, err)) return 2;
    } else if (file.empty() && !a.starts_with("--")) {
      file = a;
    } else {
      err << "usage: zid create FILE [--page-size N] [--pages-per-extent N] [--max-connections N]\n";
      return 2;
    }
  }
  if (file.empty()) {
    err << "usage: zid create FILE [--page-size N] [--pages-per-extent N] [--max-connections N]\n";
    return 2;
  }
  if (ZidPassword().cipher && ZidPassword().password.empty()) {
    err << "zid create: --cipher needs --password\n";
    return 2;
  }
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    err << "zid create: '" << file << "' already exists\n";
    return 1;
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabase db;
    db.SetDatabaseFileName(file);
    db.SetPageSize(static_cast<std::uint16_t>(pageSize));
    db.SetPagesPerExtent(static_cast<std::uint16_t>(pagesPerExtent));
    db.SetMaxConnections(static_cast<std::int32_t>(maxConnections));
    db.SetPassword(ZidPassword().password);
    db.SetCipherCode(ZidPassword().cipher.value_or(0));
    db.CreateDatabase();
    out << "created " << file << "\n";
    return 0;
  });
}

const ZidCommandRegistrar kCreate({"create",
                                   "create FILE [--page-size N] [--pages-per-extent N] "
                                   "[--max-connections N] [--password TEXT [--cipher NAME|CODE]]",
                                   "create an empty database", &Create});

}  // namespace
}  // namespace zid::tool
