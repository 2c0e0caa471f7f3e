// Process-wide user locale name behind a mutex.
#include "table/user_locale.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace zid {

namespace {

std::string IcuNameOfPosix(std::string posix) {
  const auto cut = posix.find_first_of(".@");
  if (cut != std::string::npos) posix.resize(cut);
  if (posix.empty() || posix == "C" || posix == "POSIX") return kPosixLocaleName;
  return posix;
}

std::string FromEnvironment() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return IcuNameOfPosix(v);
  }
  return kPosixLocaleName;
}

struct State {
  std::mutex mutex;
  std::string name = FromEnvironment();
};

// Outside State so that reading it needs no guard of a function-local
// static: collation asks for it on every comparison.
std::atomic<uint64_t> generation{1};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

std::string UserLocaleName() {
  auto& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.name;
}

void SetUserLocaleName(const std::string& name) {
  auto& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.name = IcuNameOfPosix(name);
  generation.fetch_add(1);
}

uint64_t UserLocaleGeneration() { return generation.load(); }

}  // namespace zid
