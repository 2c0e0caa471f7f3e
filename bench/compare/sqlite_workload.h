// SQLite's side of the comparison, through its C API with prepared
// statements: one connection, the journal (rollback or WAL) and synchronous
// mode (FULL when durable, OFF otherwise) of the run, the table created with
// the shape's fields and an index on its key (the shape's INTEGER primary key
// becomes the rowid, as a SQLite user would declare it).
#pragma once

#include <memory>

#include "workload.h"

std::unique_ptr<Workload> MakeSqliteWorkload(const WorkloadConfig& config);
