// peer: a stand-in for the site's other stations, for trying the queue
// station by hand and for its tests.
//
//   peer send HOST PORT MESSAGE [--wait MS]
//       sends MESSAGE (Windows-1252 on the wire), prints the reply, exits 0
//       when the other side answered and closed, 1 when it could not
//       connect, 3 when it closed without a reply or the wait ended.
//   peer serve ROLE PORT [--delay MS] [--silent] [--reply TEXT] [--keep-open]
//       serves PORT (0: any free port, printed as "listening <port>") as
//       ROLE (panel, scale, gatehouse), prints "<ROLE>: <message>" for each
//       message and answers "RecvOk" (or TEXT) after MS milliseconds, then
//       closes; --silent never answers; --keep-open answers but leaves the
//       connection open.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "peer_sender.h"
#include "peer_server.h"
#include "windows1252.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: peer send HOST PORT MESSAGE [--wait MS]\n"
               "       peer serve ROLE PORT [--delay MS] [--silent] [--reply TEXT] [--keep-open]\n");
  return 2;
}

// A port given on the command line: a whole number from lowest to 65535,
// nothing else (a larger number would wrap around to another port).
bool ParsePort(const QString& text, int lowest, int& port) {
  bool ok = false;
  port = text.toInt(&ok, 10);
  if (ok && port >= lowest && port <= 65535) return true;
  std::fprintf(stderr, "peer: the port must be a whole number from %d to 65535, not '%s'\n", lowest, qPrintable(text));
  return false;
}

int Send(const QStringList& args) {
  if (args.size() < 5) return Usage();
  int port = 0;
  if (!ParsePort(args[3], 1, port)) return 2;
  int waitMs = 10000;
  for (qsizetype i = 5; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--wait") && i + 1 < args.size()) {
      waitMs = args[++i].toInt();
    } else {
      return Usage();
    }
  }
  const SendResult r = SendMessage(args[2], port, EncodeWindows1252(args[4]), waitMs);
  if (!r.connected) {
    std::fprintf(stderr, "peer: %s\n", qPrintable(r.error.isEmpty() ? QStringLiteral("no connection") : r.error));
    return 1;
  }
  std::printf("reply: %s\n", PrintableLine(r.reply).toUtf8().constData());
  std::fflush(stdout);
  return r.closedByPeer && !r.reply.isEmpty() ? 0 : 3;
}

int Serve(QCoreApplication& app, const QStringList& args) {
  if (args.size() < 4) return Usage();
  PeerServerOptions options;
  options.role = args[2];
  options.reply = QByteArray("RecvOk");
  for (qsizetype i = 4; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--delay") && i + 1 < args.size()) {
      options.delayMs = args[++i].toInt();
    } else if (args[i] == QLatin1String("--silent")) {
      options.reply.reset();
    } else if (args[i] == QLatin1String("--reply") && i + 1 < args.size()) {
      options.reply = EncodeWindows1252(args[++i]);
    } else if (args[i] == QLatin1String("--keep-open")) {
      options.closeAfterReply = false;
    } else {
      return Usage();
    }
  }
  int port = 0;
  if (!ParsePort(args[3], 0, port)) return 2;
  PeerServer server(options);
  if (!server.Listen(port)) return 1;
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 2 && args[1] == QLatin1String("send")) return Send(args);
  if (args.size() >= 2 && args[1] == QLatin1String("serve")) return Serve(app, args);
  return Usage();
}
