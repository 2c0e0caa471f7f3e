// Logs kept aside (format and rules in redo_log.h): a log renamed out of
// the way under a free name (a damaged log, or one of another file), and
// TZIDLogSalvage, which lets a repair by hand open a database whose log is
// damaged or another file's instead of refusing it.
#include <unistd.h>

#include <atomic>
#include <utility>

#include "disk/file_names.h"
#include "disk/redo_log.h"

namespace zid {

std::string TZIDRedoLog::SetAside(const std::string& path, const std::string& suffix) {
  std::string aside = path + suffix;
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) aside = path + suffix + "." + std::to_string(n);
  ZIDRenameFile(path, aside);
  ZIDFlushDirectoryOf(path);
  return aside;
}

namespace {
std::atomic<const TZIDLogSalvage*> gSalvage{nullptr};
}  // namespace

TZIDLogSalvage::TZIDLogSalvage(Report report) : report_(std::move(report)), previous_(gSalvage.exchange(this)) {}

TZIDLogSalvage::~TZIDLogSalvage() { gSalvage.store(previous_); }

const TZIDLogSalvage::Report* TZIDLogSalvage::Active() {
  const TZIDLogSalvage* salvage = gSalvage.load();
  return salvage ? &salvage->report_ : nullptr;
}

}  // namespace zid
