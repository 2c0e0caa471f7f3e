// The two tables the benchmarks work on, and the records they put in them.
//  - the station's queue table "Fila": the 25 text fields of the queue record
//    in record-line order, with the lengths `zid create-queue` gives them,
//    plus an index on "Matricula" for the lookups;
//  - a table with an INTEGER primary index "Id" and three payload fields.
// Records are generated from their number, so every side and every run
// stores and looks up exactly the same values. How a side stores them is
// its Workload's business (compare/workload.h).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum class FieldKind { Text, Integer };

struct FieldSpec {
  std::string name;
  FieldKind kind;
  int length;  // declared length of a text field (every generated value fits); 0 for an integer
};

using BenchValue = std::variant<std::int64_t, std::string>;

enum class ShapeKind { Queue, Integer };

struct TableShape {
  ShapeKind kind;
  std::string label;      // "queue", "integer": the benchmark table's row label
  std::string tableName;  // "Fila", "Items"
  std::vector<FieldSpec> fields;
  int keyField;  // the indexed field lookups search
  std::string indexName;
  bool keyIsPrimary;    // the index is the table's primary index
  int updateFields[2];  // the two fields the update workload changes
  // A second index, on the memory rows' tables only (zid_bench --memory).
  int secondIndexField;
  std::string secondIndexName;

  // The values of record `number` (0-based), one per field, in field order.
  std::vector<BenchValue> Record(int number) const;
  // The key of record `number`: the value of keyField.
  BenchValue Key(int number) const;
  // The value the update workload writes into updateFields[which] of record `number`.
  BenchValue Updated(int number, int which) const;
};

const TableShape& QueueShape();
const TableShape& IntegerShape();

// The queue record of `number` as a record line: its 25 texts joined by ",".
std::string QueueRecordLine(int number);
