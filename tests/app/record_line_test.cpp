// Splitting and joining record lines, and the code page on the wire.
#include "record_line.h"

#include <gtest/gtest.h>

#include "windows1252.h"

namespace {

struct SplitCase {
  QByteArray text;
  QList<QByteArray> items;
};

// Each case feeds SplitRecordText one text: empty items vanish, CR and LF split like commas, and a
// quoted run keeps its commas inside one item.
TEST(RecordLine, SplitFollowsThePeersRules) {
  const SplitCase cases[] = {
      {"a,,b", {"a", "b"}},
      {",a,", {"a"}},
      {"", {}},
      {",,\r\n", {}},
      {"a,b\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"\r\n\r\na", {"a"}},
      {"\"x,y\",z", {"\"x,y\"", "z"}},
      {"'x\"y',z", {"'x\"y'", "z"}},
      {"ab\"c,d\"e,f", {"ab\"c,d\"e", "f"}},
      {"O'Neil,b,c", {"O'Neil,b,c"}},          // unmatched quote swallows the rest
      {" a , b ", {" a ", " b "}},             // blanks are kept
      {QByteArray("a,b\0,c", 6), {"a", "b"}},  // the text ends at NUL
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitRecordText(c.text), c.items) << c.text.toStdString();
  }
}

// Builds one value per queue field, tag then index, so tag "x" gives "x0", "x1" and so on.
QList<std::optional<QString>> TwentyFive(const QString& tag) {
  QList<std::optional<QString>> values;
  for (int i = 0; i < kQueueFieldCount; ++i) values.append(QStringLiteral("%1%2").arg(tag).arg(i));
  return values;
}

TEST(RecordLine, JoinAndParseRoundTrip) {
  auto values = TwentyFive(QStringLiteral("Olá "));
  const QByteArray line = JoinRecordLine(values);
  EXPECT_TRUE(line.startsWith("Ol\xE1 0,Ol\xE1 1,"));  // Windows-1252 on the wire
  EXPECT_FALSE(line.endsWith(','));
  const auto parsed = ParseRecordLine(line);
  ASSERT_TRUE(parsed);
  for (int i = 0; i < kQueueFieldCount; ++i) EXPECT_EQ((*parsed)[i], *values[i]);
  // A trailing CR LF is dropped in splitting, so it parses to the same list.
  EXPECT_EQ(ParseRecordLine(line + "\r\n"), parsed);

  // An empty field cannot travel: the line no longer has 25 items.
  values[7] = QString();
  // Splitting drops empty items, so the parsed line comes up one item short and is refused.
  EXPECT_FALSE(ParseRecordLine(JoinRecordLine(values)));
  // A null field cannot be joined at all.
  values[7] = std::nullopt;
  // The lambda turns the exception into C text; the static string keeps it alive after the lambda
  // returns, so EXPECT_STREQ reads valid memory.
  EXPECT_STREQ(
      [&] {
        try {
          JoinRecordLine(values);
        } catch (const std::exception& e) {
          static std::string text;
          text = e.what();
          return text.c_str();
        }
        return "";
      }(),
      "Could not convert variant of type (Null) into type (String)");
}

TEST(RecordLine, OnlyTheExactTextIsAnAcknowledgement) {
  // The match is exact: case, trailing blanks and line ends all count.
  EXPECT_TRUE(IsRecvOk("RecvOk"));
  for (const char* other : {"recvok", "RECVOK", "RecvOk ", "RecvOk\r\n", "", "RecvO"}) {
    EXPECT_FALSE(IsRecvOk(other)) << other;
  }
  // A panel call is the plate and the place joined by one comma.
  EXPECT_EQ(PanelCall(QStringLiteral("AB-12-CD"), QStringLiteral("CAIS 2")), QByteArray("AB-12-CD,CAIS 2"));
}

// An unmapped byte decodes to the same code point and encodes back; characters outside the code
// page encode as '?'.
TEST(Windows1252, MapsTheHighControlsBothWays) {
  const QByteArray bytes("\x80\x8A\x9F\xE7\xE3\x81", 6);
  const QString text = DecodeWindows1252(bytes);
  EXPECT_EQ(text, QString::fromUtf8("€ŠŸçã\u0081"));
  EXPECT_EQ(EncodeWindows1252(text), bytes);
  EXPECT_EQ(EncodeWindows1252(QString::fromUtf8("a→b")), QByteArray("a?b"));
}

}  // namespace
