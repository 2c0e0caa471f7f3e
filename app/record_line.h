// The queue record as it travels between the site's stations: the 25 field
// names in their fixed order, the marker values the station interprets, and
// the exact rules for splitting a received text into items and joining a
// record back into a line. Wire text is Windows-1252 (windows1252.h); what
// the station does with a line is intake_server.h's and queue_commands.h's.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "table/queue_table_fields.h"

// The 25 fields of one truck, in line order.
inline constexpr int kQueueFieldCount = zid::kQueueTableFieldCount;
extern const std::array<const char*, kQueueFieldCount> kQueueFields;

// Texts the station compares exactly (whole text, same letter case).
inline constexpr char kRecvOk[] = "RecvOk";
inline constexpr char kWaitingMarker[] = "00-00-0000";  // DataEntVostr of a waiting truck
inline constexpr char kBasc2Sim[] = "Sim";
inline constexpr char kBasc2Nao[] = "Nao";
inline constexpr char kPosicaoBasc2[] = "Basc2";

// Splits a received text into items: "," CR and LF separate, runs of CR/LF
// before an item are skipped, '"' and '\'' group text (and stay in the item),
// empty items are dropped, and the text ends at its first NUL byte.
QList<QByteArray> SplitRecordText(const QByteArray& text);

// The items of a received text, decoded, when it is a record line (exactly
// 25 items); nothing otherwise.
std::optional<QStringList> ParseRecordLine(const QByteArray& text);

// Joins 25 field values with "," and no quoting, escaping or terminator.
// A null value cannot be joined: raises the platform's conversion error
// "Could not convert variant of type (Null) into type (String)".
QByteArray JoinRecordLine(const QList<std::optional<QString>>& values);

// The panel call: the registration, ",", the dock entry's text.
QByteArray PanelCall(const QString& matricula, const QString& dock);

// True when one read is exactly the acknowledgement.
bool IsRecvOk(const QByteArray& reply);
