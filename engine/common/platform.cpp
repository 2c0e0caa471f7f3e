// Linux versions of the engine's platform services.
#include "common/platform.h"

#include <pthread.h>
#include <sys/sysinfo.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace zid {

void ZIDSleep(std::uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::uint64_t ZIDTickCount() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

std::mutex gRandomLock;
std::mt19937 gRandomEngine{std::random_device{}()};

// A forked child would repeat its parent's numbers; it starts a sequence
// of its own instead.
// The lock is held across the fork so the child never inherits it taken.
const int gReseedAfterFork = ::pthread_atfork([] { gRandomLock.lock(); }, [] { gRandomLock.unlock(); },
                                              [] {
                                                gRandomEngine.seed(std::random_device{}());
                                                gRandomLock.unlock();
                                              });

}  // namespace

std::int32_t ZIDRandom(std::int32_t range) {
  if (range <= 0) return 0;
  std::lock_guard<std::mutex> g(gRandomLock);
  return std::uniform_int_distribution<std::int32_t>(0, range - 1)(gRandomEngine);
}

std::uint64_t ZIDFreePhysicalMemory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

std::string ZIDSystemErrorMessage(int error) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = strerror_r(error, buf, sizeof buf);
  return text ? text : "Unknown error";
}

}  // namespace zid
