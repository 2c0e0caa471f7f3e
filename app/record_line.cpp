// Splitting and joining record lines, byte for byte as the peers do it.
#include "record_line.h"

#include "station_error.h"
#include "table/queue_table_fields.h"
#include "windows1252.h"

// The names of the file's queue table, in the same order.
const std::array<const char*, kQueueFieldCount> kQueueFields = [] {
  // Copied once, at static initialisation, from the table's field list in index order, so line
  // order is table order.
  std::array<const char*, kQueueFieldCount> names{};
  for (int i = 0; i < kQueueFieldCount; ++i) names[i] = zid::kQueueTableFields[i].name;
  return names;
}();

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

// Example: a,"b,c",,d followed by CR LF gives a, "b,c" and d. A quote left open runs to the end of
// the text.
QList<QByteArray> SplitRecordText(const QByteArray& raw) {
  const qsizetype nul = raw.indexOf('\0');
  const QByteArray text = nul < 0 ? raw : raw.left(nul);
  QList<QByteArray> items;
  qsizetype pos = 0;
  const qsizetype end = text.size();
  while (pos < end) {
    while (pos < end && IsLineEnd(text[pos])) ++pos;
    const qsizetype start = pos;
    char openQuote = 0;
    while (pos < end) {
      const char c = text[pos];
      if (openQuote) {
        if (c == openQuote) openQuote = 0;
        ++pos;
        continue;
      }
      if (IsQuote(c)) {
        openQuote = c;
        ++pos;
        continue;
      }
      if (c == ',' || IsLineEnd(c)) break;
      ++pos;
    }
    if (pos > start) items.append(text.mid(start, pos - start));
    if (pos >= end) break;
    ++pos;  // past the separator
  }
  return items;
}

std::optional<QStringList> ParseRecordLine(const QByteArray& text) {
  const QList<QByteArray> items = SplitRecordText(text);
  // Empty items were dropped, so a line with an empty field has too few items and is refused.
  if (items.size() != kQueueFieldCount) return std::nullopt;
  QStringList values;
  values.reserve(kQueueFieldCount);
  for (const QByteArray& item : items) values.append(DecodeWindows1252(item));
  return values;
}

QByteArray JoinRecordLine(const QList<std::optional<QString>>& values) {
  QByteArray line;
  for (qsizetype i = 0; i < values.size(); ++i) {
    // Raises at the first null, before any line is returned; the number of values is not checked.
    if (!values[i]) {
      throw EStationError(QStringLiteral("Could not convert variant of type (Null) into type (String)"));
    }
    if (i > 0) line.append(',');
    line.append(EncodeWindows1252(*values[i]));
  }
  return line;
}

// Example: "X1" and dock "2" give "X1,2".
QByteArray PanelCall(const QString& matricula, const QString& dock) {
  return EncodeWindows1252(matricula + QLatin1Char(',') + dock);
}

// A reply with a line end, or two acknowledgements read together, does not match.
bool IsRecvOk(const QByteArray& reply) { return reply == kRecvOk; }
