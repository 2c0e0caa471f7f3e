// One sender of the intake benchmark, as another station sends a truck:
// connect to the station, write one record line, wait for "RecvOk", then
// for the station to close the connection. Blocking loopback sockets with a
// generous timeout, so a station that never answers shows as a failure
// rather than a hang.
#pragma once

#include <string>

struct SendResult {
  bool acknowledged = false;  // the reply was exactly "RecvOk"
  double micros = 0;          // from the start of connect to the complete "RecvOk"
  std::string error;          // what went wrong otherwise
};

SendResult SendRecordLine(int port, const std::string& line, int timeoutMs = 10000);
