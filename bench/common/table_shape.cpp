// The benchmark tables and their generated records.
#include "table_shape.h"

#include <cstdio>

#include "table/queue_table_fields.h"

namespace {

// Formats up to three integers into a 64-byte buffer; a pattern with fewer conversions ignores the
// rest, as DateText ignores c.
std::string Format(const char* pattern, int a, int b, int c = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
  return buffer;
}

// The day cycles 01..28 with the number and the month 01..12 once every 28 numbers: number 30
// gives day 03, month 02.
std::string DateText(int number) { return Format("%02d-%02d-2026", 1 + number % 28, 1 + (number / 28) % 12); }
// Hour, minute and second each use a different divisor: number 100 gives 04:04:14.
std::string TimeText(int number) {
  return Format("%02d:%02d:%02d", number % 24, (number / 24) % 60, (number / 7) % 60);
}

// A registration unique for the first 6 760 000 numbers: "12-34-AB".
std::string Registration(int number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%c%c", number % 100, (number / 100) % 100,
                'A' + (number / 10000) % 26, 'A' + (number / 260000) % 26);
  return buffer;
}

const char* const kProducts[] = {"Cimento Portland", "Areia fina", "Brita 2", "Cal hidratada", "Gesso"};
const char* const kPlaces[] = {"Lisboa", "Porto", "Coimbra", "Braga", "Faro", "Setubal", "Leiria"};

// Scatters record numbers over 1..n so the primary index is not filled in order.
std::int64_t IntegerId(int number) { return (static_cast<std::int64_t>(number) * 7919) % 1000003 + 1; }

}  // namespace

std::vector<BenchValue> TableShape::Record(int number) const {
  std::vector<BenchValue> values;
  if (kind == ShapeKind::Queue) {
    const std::string date = DateText(number), time = TimeText(number);
    // Twenty-five texts in QueueShape's field order; each is constant or derived from number
    // alone, so equal numbers give equal records.
    values = {date,
              time,
              Registration(number),
              std::string(number % 3 ? "Carga" : "Descarga"),
              std::string(kProducts[number % 5]),
              std::string(kPlaces[number % 7]),
              std::string("Sim"),
              date,
              time,
              date,
              time,
              std::string("Sim"),
              std::string("00-00-0000"),
              std::string("00:00:00"),
              std::string("00-00-0000"),
              std::string("00:00:00"),
              std::string(number % 2 ? "Sim" : "Nao"),
              std::string("00-00-0000"),
              std::string("00:00:00"),
              std::string("00-00-0000"),
              std::string("00:00:00"),
              std::to_string(number),
              std::string("00-00-0000"),
              std::string("00:00:00"),
              std::string("Vostr")};
    return values;
  }
  // Id is scattered by IntegerId, the name and note carry the number, and Quantidade is number %
  // 1000, so quantities repeat every 1000 records.
  values = {IntegerId(number), std::string("Artigo ") + std::to_string(number), std::int64_t{number % 1000},
            std::string(kPlaces[number % 7]) + " armazem " + std::to_string(number % 13)};
  return values;
}

// Builds the whole record to pick one value, so a key costs as much as a record; keyField must
// index into it.
BenchValue TableShape::Key(int number) const { return Record(number)[keyField]; }

BenchValue TableShape::Updated(int number, int which) const {
  // Queue updates write the date or time of number + 1, so the new values stay well-formed and
  // still follow from number alone.
  if (kind == ShapeKind::Queue) return which == 0 ? DateText(number + 1) : TimeText(number + 1);
  // Integer updates write one more than the number % 1000 that Quantidade was filled with, and
  // replace the note with a text naming the number.
  return which == 0 ? BenchValue(std::int64_t{number % 1000 + 1})
                    : BenchValue(std::string("Chamado ") + std::to_string(number));
}

const TableShape& QueueShape() {
  // Built once, on the first call, into a static local and returned by reference for the rest of
  // the program.
  static const TableShape shape = [] {
    TableShape s;
    s.kind = ShapeKind::Queue;
    s.label = "queue";
    s.tableName = zid::kQueueTableName;
    // The station's table as `zid create-queue` makes it.
    for (const zid::TZIDQueueTableField& f : zid::kQueueTableFields)
      s.fields.push_back({f.name, FieldKind::Text, f.length});
    s.keyField = 2;  // Matricula
    s.indexName = "FilaMatricula";
    s.keyIsPrimary = false;
    s.updateFields[0] = 12;  // DataEntVostr and HoraEntVostr: what a call to a dock stamps
    s.updateFields[1] = 13;
    s.secondIndexField = 3;  // Tipo
    s.secondIndexName = "FilaTipo";
    return s;
  }();
  return shape;
}

const TableShape& IntegerShape() {
  static const TableShape shape = [] {
    TableShape s;
    s.kind = ShapeKind::Integer;
    s.label = "integer";
    s.tableName = "Items";
    // Record returns values in this order; keyField 0, updateFields 2 and 3 and secondIndexField 2
    // index this list.
    s.fields = {{"Id", FieldKind::Integer, 0},
                {"Nome", FieldKind::Text, 40},
                {"Quantidade", FieldKind::Integer, 0},
                {"Nota", FieldKind::Text, 60}};
    s.keyField = 0;
    s.indexName = "ItemsId";
    s.keyIsPrimary = true;
    s.updateFields[0] = 2;
    s.updateFields[1] = 3;
    s.secondIndexField = 2;  // Quantidade
    s.secondIndexName = "ItemsQuantidade";
    return s;
  }();
  return shape;
}

std::string QueueRecordLine(int number) {
  std::string line;
  for (const BenchValue& value : QueueShape().Record(number)) {
    if (!line.empty()) line += ',';
    // Every queue value is text, so each slot holds a string; no value is quoted or escaped before
    // joining.
    line += std::get<std::string>(value);
  }
  return line;
}
