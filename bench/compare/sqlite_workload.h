// SQLite's side of the comparison, through its C API with prepared
// statements: one connection, the journal (rollback or WAL) and synchronous
// mode (FULL when durable, OFF or NORMAL otherwise) of the run, the table created with
// the shape's fields and an index on its key (the shape's INTEGER primary key
// becomes the rowid, as a SQLite user would declare it). Built against
// SQLCipher (zid_bench_sqlcipher) and given a password, the same side keys
// the file with PRAGMA key: AES-256 with SQLCipher's page HMAC and key
// derivation as it ships them, on 4096-byte pages like plain SQLite's. The
// key is derived when the connection opens, before any clock starts.
#pragma once

#include <memory>

#include "workload.h"

std::unique_ptr<Workload> MakeSqliteWorkload(const WorkloadConfig& config);
