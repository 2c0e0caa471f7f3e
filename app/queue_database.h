// The station's database connection seam (`DB1`): connect at start-up,
// disconnect at shutdown (which closes its tables). Errors carry the
// connection's name as prefix ("DB1: Database file 'Fila.zid' does not
// exist"). The engine-backed connection implements it over TZIDDatabase;
// memory_queue_table.h holds the in-memory one.
//
// A transaction lets records that arrive together share one commit: what
// its tables post between StartTransaction and Commit becomes durable at
// Commit, all at once; Rollback forgets it, and the tables then have their
// last record current (none pending).
#pragma once

#include <QString>

class QueueDatabase {
 public:
  virtual ~QueueDatabase() = default;

  virtual QString Name() const = 0;  // "DB1"
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;

  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};
