// The station's settings file, "param.ini" beside the executable: a small
// INI reader with the platform's rules (section and key matched without
// regard to letter case, trimmed values, one pair of quotes removed, at most
// 2047 characters, missing file/section/key gives the default) and the
// integer rule ("0x"/"$"/"x" hexadecimal, optional sign, whole text used,
// signed 32-bit, otherwise the default). A number that is there but does
// not parse is named on standard error: the default it falls back to is
// then no silent surprise. An INI value runs to the end of its line, so a
// comment stands on a line of its own. It only reads: nothing is ever
// written back. What the settings are for is main_unit.h's business.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class TIniFile {
 public:
  // Reads the whole file once; a missing or unreadable file reads as empty.
  explicit TIniFile(const QString& path);

  QString ReadString(const QString& section, const QString& key, const QString& fallback) const;
  // A value that is there but is no number adds a line saying so to
  // problems (when given) and yields the fallback.
  int ReadInteger(const QString& section, const QString& key, int fallback, QStringList* problems = nullptr) const;

 private:
  struct Entry {
    QString section;
    QString key;
    QString value;
  };
  std::vector<Entry> entries_;
};

// The integer rule applied to a setting's text: the value, or nothing when
// the text is not a valid signed 32-bit number.
std::optional<int> ParseIniInteger(const QString& text);

// The station settings with their defaults.
struct StationSettings {
  QString Bascula = QStringLiteral("localhost");
  QString Portaria = QStringLiteral("localhost");
  QString Painel = QStringLiteral("localhost");
  int PortaLocal = 5100;
  QString Nome = QStringLiteral("null");
  int PortaBascula = 5100;
  int PortaPortaria = 5100;
  int PortaPainel = 5100;
  // A line for each value that is there but could not be read
  // ("param.ini: [Local] PortaLocal=..."), in reading order.
  QStringList Problems;
};

// Reads the eight settings, in the station's order, and writes each of
// their Problems on standard error.
StationSettings LoadStationSettings(const QString& path);
