// Fixed formats, so every station writes the same shape whatever the locale.
#include "stamps.h"

QString DateStamp(const QDate& date) { return date.toString(QStringLiteral("dd-MM-yyyy")); }

QString TimeStamp(const QTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }
