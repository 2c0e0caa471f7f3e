// Linux versions of the engine's platform services.
#include "common/platform.h"

#include <sys/sysinfo.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace zid {

void ZIDSleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint64_t ZIDTickCount() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int32_t ZIDRandom(std::int32_t range) {
  if (range <= 0) return 0;
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> g(lock);
  return std::uniform_int_distribution<std::int32_t>(0, range - 1)(engine);
}

std::uint64_t ZIDFreePhysicalMemory() {
  struct sysinfo info{};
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
