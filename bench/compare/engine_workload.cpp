// The engine's side of the comparison. It is not built yet: the connection
// (zid::TZIDDatabase, access/database.h) is there, but the table dataset it
// needs (TZIDTable over its TZIDCursor) has not landed, so this side reports
// itself unavailable and the harness prints "n/a" in the engine's columns
// instead of numbers.
//
// When the dataset lands, this file gets an EngineWorkload : Workload that
// works as the station does, through the dataset alone:
//   Open      TZIDDatabase with SetDatabaseFileName("<dir>/bench.zid") (the
//             file created first when missing), SetConnected(true); the
//             shape's table created once with CreateTable from field
//             definitions (ftString of the shape's lengths, ftInteger) and an
//             index definition on the key field (primary for the integer
//             shape, plain on "Matricula" for the queue shape); a TZIDTable
//             with DatabaseName/TableName set, Open. Durable runs flush the
//             file at every commit; fast runs switch that flush off (the one
//             engine setting this side needs).
//   Close     table Close, connection SetConnected(false).
//   InsertEach            Append, FieldByName(name) set from the ValueTable
//                         row (AsString / AsInteger), Post: one commit each.
//   InsertInTransaction   the same between the connection's
//                         StartTransaction() and Commit().
//   ReadAll   no index (storage order): First, then read every field of the
//             current record, Next, until Eof.
//   Lookup    IndexName = the shape's index; per number SetKey, key field =
//             the ValueTable key, GotoKey/FindKey, read every field.
//   UpdateAll First; per record Edit, the two update fields, Post, Next.
//   DeleteAll First; Delete until the table is empty (its successor becomes
//             current after each delete).
//   Count     RecordCount.
// Make EngineSideAvailable() return true and MakeEngineWorkload() return the
// new object; nothing else in the harness changes.
#include "engine_workload.h"

bool EngineSideAvailable() { return false; }

std::unique_ptr<Workload> MakeEngineWorkload(const WorkloadConfig&) { return nullptr; }
