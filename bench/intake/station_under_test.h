// The real station, started for a benchmark: a copy of its executable in a
// fresh temporary directory (the station reads param.ini beside its
// executable, so the copy gets its own, listening on a free port), run there
// as its working directory on Qt's offscreen platform, with Fila.zid created
// first by the zid tool when the tool offers "create-queue". Stopped with
// SIGTERM, which the station handles like its "Fechar" button. Its standard
// error goes to station.log in that directory. What is sent
// to it is intake_client.h's business.
#pragma once

#include <string>

#include "child_process.h"

class StationUnderTest {
 public:
  // stationPath: the built station; zidPath: the database tool (may be missing).
  StationUnderTest(std::string stationPath, std::string zidPath);
  ~StationUnderTest();  // stops the station and removes the directory
  StationUnderTest(const StationUnderTest&) = delete;
  StationUnderTest& operator=(const StationUnderTest&) = delete;

  // Starts the station and waits (up to timeoutMs) until its port accepts
  // connections; throws std::runtime_error when it does not.
  void Start(int timeoutMs = 30000);
  // Closes the station and waits for it; its outcome holds the peak memory.
  ChildOutcome Stop(int timeoutMs = 30000);

  int Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  // The last lines the station wrote to its standard error (its log).
  std::string LogTail(int lines = 10) const;

 private:
  std::string stationPath_;
  std::string zidPath_;
  std::string dir_;
  int port_ = 0;
  ChildProcess process_;
};

// A TCP port on which nothing listens at the moment of asking.
int FreeTcpPort();
