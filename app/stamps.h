// The date and time stamps the station writes into a record: the site's
// short date "dd-MM-yyyy" (the shape of the waiting marker "00-00-0000")
// and the time "HH:mm:ss". The station never parses a stamp.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>

QString DateStamp(const QDate& date);
QString TimeStamp(const QTime& time);
