// Preparing, starting and stopping the station.
#include "station_under_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Probes whether anything listens on the loopback port by connecting and closing at once; Start
// polls with it until the station is ready.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);  // a connection that sends nothing leaves no trace in the station
  return ok;
}

}  // namespace

// Binding to port 0 (the zeroed address) lets the kernel pick a port, which getsockname reads
// back; the socket is closed afterwards, so the port is free only at that moment and another
// process could take it before the station binds.
int FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

StationUnderTest::StationUnderTest(std::string stationPath, std::string zidPath)
    : stationPath_(std::move(stationPath)), zidPath_(std::move(zidPath)) {}

// Stops a still running station with a 5-second wait, then removes the temporary directory and its
// contents, ignoring errors so the destructor cannot throw.
StationUnderTest::~StationUnderTest() {
  if (process_.Running()) Stop(5000);
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

void StationUnderTest::Start(int timeoutMs) {
  if (!fs::exists(stationPath_)) throw std::runtime_error("no station at " + stationPath_);
  std::string pattern = (fs::temp_directory_path() / "intake_bench.XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  dir_ = pattern;
  const fs::path station = fs::path(dir_) / "vostrelinha";
  fs::copy_file(stationPath_, station);
  fs::permissions(station, fs::perms::owner_all, fs::perm_options::add);

  // The port is chosen before param.ini is written so that the station listens where Port() says.
  port_ = FreeTcpPort();
  std::ofstream ini(fs::path(dir_) / "param.ini");
  ini << "[Local]\nPortaLocal=" << port_ << "\nNome=Vostrelinha\n";
  // Closed here so the file is complete before the station is started and reads it.
  ini.close();

  // The queue table on disk, made the way `make run` makes it.
  if (!zidPath_.empty() && fs::exists(zidPath_)) {
    ChildProcess::Options quiet;
    quiet.captureOutput = true;
    // create-queue runs only when the tool exists and its help mentions the command; otherwise no
    // Fila.zid is made, but a failing create-queue throws.
    const ChildOutcome help = ChildProcess::Run({zidPath_, "help"}, quiet);
    if (help.output.find("create-queue") != std::string::npos) {
      quiet.workDir = dir_;
      const ChildOutcome made = ChildProcess::Run({zidPath_, "create-queue", "Fila.zid"}, quiet);
      if (!made.Succeeded()) throw std::runtime_error("zid create-queue failed (" + made.Describe() + ")");
    }
  }

  ChildProcess::Options options;
  options.workDir = dir_;
  options.extraEnv = {"QT_QPA_PLATFORM=offscreen"};
  options.silenceOutput = true;
  options.errorFile = (fs::path(dir_) / "station.log").string();
  process_.Start({station.string()}, options);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls every 20 ms; a station that has already ended throws with its outcome and log tail, and
  // passing the deadline throws too.
  while (!Accepts(port_)) {
    if (process_.Ended()) {
      throw std::runtime_error("the station ended before it listened (" + process_.Wait().Describe() + ")\n" +
                               LogTail());
    }
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the station does not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string StationUnderTest::LogTail(int lines) const {
  std::ifstream log(fs::path(dir_) / "station.log");
  std::vector<std::string> all;
  for (std::string line; std::getline(log, line);) all.push_back(line);
  std::string tail;
  // Starts at the last `lines` lines, e.g. 25 lines with lines = 10 starts at index 15; a shorter
  // or missing log gives all of it or nothing.
  for (std::size_t i = all.size() > static_cast<std::size_t>(lines) ? all.size() - lines : 0; i < all.size(); ++i) {
    tail += all[i] + "\n";
  }
  return tail;
}

// SIGTERM first, then a bounded wait whose outcome is returned to the caller.
ChildOutcome StationUnderTest::Stop(int timeoutMs) {
  process_.Signal(SIGTERM);
  return process_.WaitFor(timeoutMs);
}
