// The station's queue table "Fila" as the file holds it: its 25 text fields
// in the order of the record line, each long enough for the values the
// site's stations send (dates dd-MM-yyyy: 10, times HH:mm:ss: 8, markers
// "Sim"/"Nao": 5). `zid create-queue`, the benchmarks, the tests' sample
// files and the station's field names all read this one list; the file
// format depends on it, so a field is never renamed, moved or shortened
// here. Plain data without engine types, so that code outside the engine
// (the benchmarks' own library) can use it too; AddQueueTableFields turns
// it into the table layer's field definitions.
#pragma once

#include <array>
#include <cstdint>

namespace zid {

class TZIDFieldDefs;

struct TZIDQueueTableField {
  const char* name;
  int32_t length;  // a STRING field of this many characters
};

inline constexpr int kQueueTableFieldCount = 25;
inline constexpr char kQueueTableName[] = "Fila";

inline constexpr std::array<TZIDQueueTableField, kQueueTableFieldCount> kQueueTableFields = {{
    {"DataEnt", 10},     {"HoraEnt", 8}, {"Matricula", 15},    {"Tipo", 30},        {"Produto", 40},
    {"Origem", 40},      {"Basc1", 5},   {"DataEntBasc1", 10}, {"HoraEntBasc1", 8}, {"DataSaiBasc1", 10},
    {"HoraSaiBasc1", 8}, {"Vostr", 5},   {"DataEntVostr", 10}, {"HoraEntVostr", 8}, {"DataSaiVostr", 10},
    {"HoraSaiVostr", 8}, {"Basc2", 5},   {"DataEntBasc2", 10}, {"HoraEntBasc2", 8}, {"DataSaiBasc2", 10},
    {"HoraSaiBasc2", 8}, {"Cont", 20},   {"DataSaida", 10},    {"HoraSaida", 8},    {"Posicao", 15},
}};

// Appends the queue table's fields, in order, to `fields` (STRING each).
void AddQueueTableFields(TZIDFieldDefs& fields);

}  // namespace zid
