// The self-pipe: async-signal-safe write in the handler, read on the loop.
#include "termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace {
int gSignalFds[2] = {-1, -1};
volatile sig_atomic_t gDatabaseClosed = 0;

extern "C" void OnTerminationSignal(int) {
  if (gDatabaseClosed) ::_exit(0);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalFds[0], &byte, 1);
}
}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  gDatabaseClosed = 0;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) return;
  notifier_ = new QSocketNotifier(gSignalFds[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    // One Terminate per signal: a second signal must reach the window.
    char bytes[16];
    const ssize_t n = ::read(gSignalFds[1], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) emit Terminate();
  });
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  // Past the database's close the handler stays: it only ends the process,
  // with the status a signalled shutdown has, and never touches the pair.
  if (!gDatabaseClosed) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
  }
  delete notifier_;
  notifier_ = nullptr;
  for (int& fd : gSignalFds) {
    const int closing = fd;
    fd = -1;
    if (closing >= 0) ::close(closing);
  }
}

void TerminationSignals::DatabaseClosed() { gDatabaseClosed = 1; }
