// INI reading as the platform's profile functions do it, for the few rules
// the station depends on.
#include "param_ini.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cstdio>

#include "windows1252.h"

namespace {

// ReadString cuts every value to this many characters after removing the quotes.
constexpr int kMaxValueLength = 2047;

// One pair is removed only when both ends hold the same quote character: "'a'" gives a, while
// "'a\"" and a lone quote are kept.
QString Unquote(const QString& value) {
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == u'"' || first == u'\'') && value.back() == first) {
      return value.mid(1, value.size() - 2);
    }
  }
  return value;
}

std::optional<qint64> ParseDigits(const QString& digits, int base) {
  if (digits.isEmpty()) return std::nullopt;
  qint64 value = 0;
  for (QChar ch : digits) {
    // Any character that is not a digit valid in the base fails the whole text. Non-ASCII digits
    // fail too, although isDigit accepts them.
    const int d = ch.isDigit()                                                 ? ch.digitValue()
                  : base == 16 && ch.toLower() >= u'a' && ch.toLower() <= u'f' ? 10 + (ch.toLower().unicode() - u'a')
                                                                               : -1;
    if (d < 0 || d >= base || ch.unicode() > 0x7F) return std::nullopt;
    value = value * base + d;
    // The limit is 2^31, the magnitude of INT32_MIN, so "-0x80000000" still parses.
    if (value > 0x80000000LL) return std::nullopt;  // beyond any 32-bit value
  }
  return value;
}

}  // namespace

TIniFile::TIniFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  QByteArray bytes = file.readAll();
  QString text;
  // A UTF-8 byte-order mark selects UTF-8; any other file is read as Windows-1252.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = QString::fromUtf8(bytes.mid(3));
  } else {
    text = DecodeWindows1252(bytes);
  }
  QString section;
  bool inSection = false;
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    // A comment is a line that begins with ';' after trimming.
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (line.startsWith(u'[')) {
      const qsizetype close = line.indexOf(u']');
      // Without a closing bracket, the rest of the line is the section name.
      section = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
      inSection = true;
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    // Pairs before the first section, and lines with no key before '=', are skipped.
    if (!inSection || eq <= 0) continue;
    entries_.push_back({section, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
  }
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& fallback) const {
  // With duplicate keys, the first one in the file wins.
  for (const Entry& e : entries_) {
    if (e.section.compare(section, Qt::CaseInsensitive) == 0 && e.key.compare(key, Qt::CaseInsensitive) == 0) {
      return Unquote(e.value).left(kMaxValueLength);
    }
  }
  return fallback;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int fallback, QStringList* problems) const {
  const QString text = ReadString(section, key, QString());
  const std::optional<int> value = ParseIniInteger(text);
  // A missing key or an empty value falls back silently; only text that fails to parse is
  // reported.
  if (!value && !text.isEmpty() && problems) {
    problems->append(QStringLiteral("param.ini: [%1] %2=%3 is not a whole number; %4 is used instead")
                         .arg(section, key, text)
                         .arg(fallback));
  }
  return value.value_or(fallback);
}

std::optional<int> ParseIniInteger(const QString& text) {
  std::optional<qint64> magnitude;
  bool negative = false;
  // This form needs "0x" at the very start, with at least one digit after it.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    magnitude = ParseDigits(text.mid(2), 16);
  } else {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
      negative = text[i] == u'-';
      ++i;
    }
    const QString rest = text.mid(i);
    // "$1F" and "x1F" both read as 31.
    if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X')) {
      magnitude = ParseDigits(rest.mid(1), 16);
    } else if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
      magnitude = ParseDigits(rest.mid(2), 16);
    } else {
      magnitude = ParseDigits(rest, 10);
    }
  }
  if (!magnitude) return std::nullopt;
  const qint64 value = negative ? -*magnitude : *magnitude;
  // "2147483648" passes the digit limit but is rejected here, while "-2147483648" is accepted.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

StationSettings LoadStationSettings(const QString& path) {
  const TIniFile ini(path);
  StationSettings s;
  s.Bascula = ini.ReadString(QStringLiteral("PC"), QStringLiteral("Bascula"), s.Bascula);
  s.Portaria = ini.ReadString(QStringLiteral("PC"), QStringLiteral("Portaria"), s.Portaria);
  s.Painel = ini.ReadString(QStringLiteral("PC"), QStringLiteral("Painel"), s.Painel);
  // The reads run in this order, and that order is the order of the lines in Problems.
  s.PortaLocal = ini.ReadInteger(QStringLiteral("Local"), QStringLiteral("PortaLocal"), s.PortaLocal, &s.Problems);
  s.Nome = ini.ReadString(QStringLiteral("Local"), QStringLiteral("Nome"), s.Nome);
  s.PortaBascula =
      ini.ReadInteger(QStringLiteral("Portas"), QStringLiteral("PortaBascula"), s.PortaBascula, &s.Problems);
  s.PortaPortaria =
      ini.ReadInteger(QStringLiteral("Portas"), QStringLiteral("PortaPortaria"), s.PortaPortaria, &s.Problems);
  s.PortaPainel = ini.ReadInteger(QStringLiteral("Portas"), QStringLiteral("PortaPainel"), s.PortaPainel, &s.Problems);
  for (const QString& problem : s.Problems) std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
  return s;
}
