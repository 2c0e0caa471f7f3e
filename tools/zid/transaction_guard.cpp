// A command's transaction, rolled back unless committed.
#include "transaction_guard.h"

#include <filesystem>

#include "access/database.h"
#include "access/local_session.h"
#include "disk/disk_database_data.h"

namespace zid::tool {

// The size is taken before StartTransaction, so the destructor compares against the file as it was
// before any page the transaction took.
TransactionGuard::TransactionGuard(TZIDDatabase& db, const std::string& file)
    : db_(db), file_(file), size_(FileSize()) {
  db_.StartTransaction();
}

TransactionGuard::~TransactionGuard() {
  try {
    if (!db_.InTransaction()) return;
    db_.Rollback();
    if (FileSize() > size_) db_.EngineSession()->Database().TruncateFreeTail();
  } catch (...) {}
}

void TransactionGuard::Commit() { db_.Commit(); }

std::uintmax_t TransactionGuard::FileSize() const {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file_, ec);
  // A size that cannot be read counts as 0, so after a rollback an unreadable file is never cut.
  return ec ? 0 : size;
}

}  // namespace zid::tool
