// The station's entry point. Runs the window until it closes; SIGINT and
// SIGTERM close it like `Fechar`, answering any open question with No or
// Cancel first. The event loop ends when the window's shutdown is over, not
// when Qt sees the last window close: a box that shows after the close (an
// error still waiting its turn) would cancel that quit and leave the
// process idling with nothing on the screen.
//   vostrelinha                                  the station
//   vostrelinha --screenshot out.png [--after S] start, run S seconds (default 0),
//                                                save the window as a PNG, close
// The queue is the table "Fila" of "Fila.zid" in the working directory
// (scripts/run-station.sh creates the file when it is missing).
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "display_pace.h"
#include "engine_queue_table.h"
#include "engine_user_interaction.h"
#include "main_unit.h"
#include "message_presenter.h"
#include "termination_signals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Gestão de Filas - Vostrelinha"));

  QString screenshot;
  double afterSeconds = 0;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == QLatin1String("--after") && i + 1 < args.size()) {
      afterSeconds = args[++i].toDouble();
    } else {
      std::fprintf(stderr, "usage: vostrelinha [--screenshot out.png [--after seconds]]\n");
      return 2;
    }
  }

  // The engine asks its questions (repair, password, progress) in dialogs;
  // a screenshot run asks nothing.
  if (screenshot.isEmpty()) InstallEngineUserInteraction();
  EngineQueueDatabase db1;
  EngineQueueTable filaT(db1);
  DialogMessagePresenter dialogs;
  StreamMessagePresenter stream;
  MessagePresenter& messages = screenshot.isEmpty() ? static_cast<MessagePresenter&>(dialogs) : stream;

  TMainUnit window(db1, filaT, messages, TMainUnit::DefaultConfigPath());
  dialogs.SetParent(&window);
  TerminationSignals termination;
  QObject::connect(&termination, &TerminationSignals::Terminate, &window, &TMainUnit::Terminate);
  QObject::connect(&window, &TMainUnit::ShutDownDone, &termination, [&termination] {
    termination.DatabaseClosed();
    // Every event loop returns, the nested ones of boxes still open too;
    // a box opened from here on returns at once.
    QCoreApplication::exit(0);
  });

  int status = 0;
  if (!screenshot.isEmpty()) {
    QObject::connect(&window, &TMainUnit::StartUpDone, &window, [&] {
      // The picture is what the display shows: the frames of paced
      // painting under way have ended (display_pace.h).
      const int delayMs = static_cast<int>(afterSeconds * 1000) + 2 * DisplayPace::kFrameMs;
      QTimer::singleShot(delayMs, &window, [&] {
        if (!window.grab().save(screenshot, "PNG")) {
          std::fprintf(stderr, "vostrelinha: cannot write %s\n", qPrintable(screenshot));
          status = 1;
        }
        window.close();
      });
    });
  }
  window.show();
  const int loop = app.exec();
  return status != 0 ? status : loop;
}
