// Reading param.ini: the text rules, the integer rule and the defaults.
#include "param_ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// One input and the value expected from it; nullopt means the text must be rejected.
struct IntCase {
  const char* text;
  std::optional<int> value;
};

TEST(ParamIni, IntegerRule) {
  // Hex is accepted after 0x, 0X, $, x or X, and a sign may come before the prefix ("-$10" gives
  // -16). Leading blanks are allowed, but trailing letters, inner blanks, a bare prefix or sign,
  // and a sign after the prefix are not. The range is a signed 32-bit int: 2147483647 passes and
  // 2147483648 fails, and 0x80000000 is rejected rather than wrapped to INT32_MIN.
  const IntCase cases[] = {
      {"5100", 5100},
      {"0x13EC", 5100},
      {"0X1f41", 8001},
      {"$1F41", 8001},
      {"x1F41", 8001},
      {"X10", 16},
      {"+5101", 5101},
      {"-12", -12},
      {"-$10", -16},
      {"+0x10", 16},
      {"  42", 42},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"$", std::nullopt},
      {"0xG1", std::nullopt},
      {"0x-5", std::nullopt},
      {"+", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"0x7FFFFFFF", 2147483647},
      {"0x80000000", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"٣", std::nullopt},  // only ASCII digits
  };
  for (const IntCase& c : cases) {
    // Streaming c.text names the failing input in the report.
    EXPECT_EQ(ParseIniInteger(QString::fromUtf8(c.text)), c.value) << c.text;
  }
}

class ParamIniFile : public ::testing::Test {
 protected:
  // Truncate makes each call replace the file, so a test can write several files in turn at the
  // same path.
  QString Write(const QByteArray& content) {
    const QString path = dir_.filePath(QStringLiteral("param.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    return path;
  }
  // The temporary directory and every file written into it go away with the fixture.
  QTemporaryDir dir_;
};

TEST_F(ParamIniFile, TextRulesAndDefaults) {
  // The file uses CRLF endings, key and section case that differs from the lookups, blanks around
  // keys and values, quoted values, a 3000-character value and a lone 0xE3 byte that is not UTF-8.
  const QString path = Write(
      "; comment\r\n"
      "[pc]\r\n"
      "  BASCULA =  balanca.local  \r\n"
      "Painel=\"painel 1\"\r\n"
      "Portaria='x'\r\n"
      "[Local]\r\n"
      "PortaLocal=0x1F41\r\n"
      "Nome=Vostrelinha\r\n"
      "[Portas]\r\n"
      "PortaBascula=abc\r\n"
      "PortaPortaria=\r\n"
      "PortaPainel=+5101\r\n"
      "Long=" +
      QByteArray(3000, 'y') +
      "\r\n"
      "Acento=S\xE3o\r\n");
  const StationSettings s = LoadStationSettings(path);
  EXPECT_EQ(s.Bascula, QStringLiteral("balanca.local"));
  EXPECT_EQ(s.Painel, QStringLiteral("painel 1"));
  EXPECT_EQ(s.Portaria, QStringLiteral("x"));
  // 0x1F41 is 8001.
  EXPECT_EQ(s.PortaLocal, 8001);
  EXPECT_EQ(s.Nome, QStringLiteral("Vostrelinha"));
  // "abc" fails the integer rule and an empty value counts as none, so both fall back to 5100.
  EXPECT_EQ(s.PortaBascula, 5100);
  EXPECT_EQ(s.PortaPortaria, 5100);
  EXPECT_EQ(s.PortaPainel, 5101);

  const TIniFile ini(path);
  // The section and key lookups ignore case, and the 3000-character value comes back cut to 2047
  // characters.
  EXPECT_EQ(ini.ReadString(QStringLiteral("PORTAS"), QStringLiteral("long"), QString()).size(), 2047);
  // The non-UTF-8 byte 0xE3 is read as the Latin-1 ã.
  EXPECT_EQ(ini.ReadString(QStringLiteral("Portas"), QStringLiteral("Acento"), QString()), QStringLiteral("São"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("Nada"), QStringLiteral("Nome"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(ParamIniFile, MissingFileGivesEveryDefault) {
  // A file that does not exist is not an error: each setting takes its default.
  const StationSettings s = LoadStationSettings(dir_.filePath(QStringLiteral("absent.ini")));
  EXPECT_EQ(s.Bascula, QStringLiteral("localhost"));
  EXPECT_EQ(s.Portaria, QStringLiteral("localhost"));
  EXPECT_EQ(s.Painel, QStringLiteral("localhost"));
  EXPECT_EQ(s.Nome, QStringLiteral("null"));
  for (int port : {s.PortaLocal, s.PortaBascula, s.PortaPortaria, s.PortaPainel}) EXPECT_EQ(port, 5100);
}

// What LoadStationSettings writes on standard error while it reads path.
QString StandardErrorOf(const QString& path, StationSettings& settings) {
  // Flushing first keeps output already buffered out of the capture. fd 2 is saved with dup and
  // then pointed at a temporary file.
  std::fflush(stderr);
  const int saved = ::dup(2);
  FILE* capture = std::tmpfile();
  ::dup2(::fileno(capture), 2);
  settings = LoadStationSettings(path);
  // This second flush puts everything LoadStationSettings wrote into the capture before fd 2 is
  // restored.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // The capture is read back from its start in 256-byte chunks until fread returns 0.
  std::rewind(capture);
  QByteArray text;
  char chunk[256];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, capture)) > 0;) text.append(chunk, qsizetype(n));
  std::fclose(capture);
  return QString::fromUtf8(text);
}

// The README's sample, copied as it stands with only the ports changed, is
// read as the README says; a port followed by a comment on its line (an
// INI value runs to the end of the line) is named on standard error.
TEST_F(ParamIniFile, TheReadmeSampleReadsAsTheReadmeSays) {
  // ZID_README_PATH comes from the build as a string literal.
  QFile readme(QStringLiteral(ZID_README_PATH));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(readme.readAll());
  // The non-greedy capture runs from [PC] to the first closing fence, and DotMatchesEverything
  // lets it span lines.
  const QRegularExpressionMatch sample =
      QRegularExpression(QStringLiteral("```ini\n(\\[PC\\].*?)```"), QRegularExpression::DotMatchesEverythingOption)
          .match(text);
  ASSERT_TRUE(sample.hasMatch()) << "no ```ini block with [PC] in the README";
  QString ini = sample.captured(1);
  // Changing the ports away from 5100 proves that the values were read rather than defaulted.
  ini.replace(QStringLiteral("PortaLocal=5100"), QStringLiteral("PortaLocal=5202"));
  ini.replace(QStringLiteral("PortaPainel=5100"), QStringLiteral("PortaPainel=5203"));
  StationSettings s;
  // Empty standard error means the sample raised no complaint.
  EXPECT_EQ(StandardErrorOf(Write(ini.toUtf8()), s), QString());
  EXPECT_EQ(s.PortaLocal, 5202);
  EXPECT_EQ(s.PortaPainel, 5203);
  EXPECT_EQ(s.Nome, QStringLiteral("Vostrelinha"));
  EXPECT_EQ(s.Bascula, QStringLiteral("localhost"));
  EXPECT_TRUE(s.Problems.isEmpty());

  // "5202   ; the port" is the whole value, so it fails the integer rule. The message quotes it
  // and 5100 is used, while the empty PortaBascula falls back silently.
  const QString said = StandardErrorOf(
      Write("[Local]\nPortaLocal=5202   ; the port\nNome=Vostrelinha\n[Portas]\nPortaPainel=abc\nPortaBascula=\n"), s);
  EXPECT_EQ(s.PortaLocal, 5100);
  EXPECT_EQ(said, QStringLiteral("param.ini: [Local] PortaLocal=5202   ; the port is not a whole number; 5100 is used "
                                 "instead\nparam.ini: [Portas] PortaPainel=abc is not a whole number; 5100 is used "
                                 "instead\n"));  // an empty value is no value: the default without a word
}

}  // namespace
