// One transaction of a command on its connection, undone unless the
// command committed it: a failed or interrupted command leaves the file as
// it was, but for pages the engine had to take at the file's end, which go
// again (free pages inside the file stay free, as `zid check` accepts).
#pragma once

#include <cstdint>
#include <string>

namespace zid {
class TZIDDatabase;
}

namespace zid::tool {

// Rolls the connection's transaction back unless it was committed. Records
// that outgrew the memory the engine keeps them in took pages at the file's
// end: when the file grew, the free pages at its end are cut off again.
class TransactionGuard {
 public:
  TransactionGuard(TZIDDatabase& db, const std::string& file);
  ~TransactionGuard();
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  void Commit();

 private:
  std::uintmax_t FileSize() const;

  TZIDDatabase& db_;
  std::string file_;
  std::uintmax_t size_;
};

}  // namespace zid::tool
