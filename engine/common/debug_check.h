// ZID_DEBUG_CHECK: an invariant the code's comments state, checked where
// it must hold in Debug builds (and so in the sanitizer build, which is
// one), or wherever ZID_DEBUG_CHECKS is defined; compiled out of release
// builds, where its condition is not evaluated. A broken invariant prints
// where and what, and aborts: it is a fault of the engine, never of the
// data, so it must not be raised as an error a caller could handle.
#pragma once

#if !defined(NDEBUG) && !defined(ZID_DEBUG_CHECKS)
#define ZID_DEBUG_CHECKS 1
#endif

#if defined(ZID_DEBUG_CHECKS)
#include <cstdio>
#include <cstdlib>

namespace zid {
[[noreturn]] inline void ZIDDebugCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}
}  // namespace zid

#define ZID_DEBUG_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::zid::ZIDDebugCheckFailed(#condition, __FILE__, __LINE__))
#else
#define ZID_DEBUG_CHECK(condition) static_cast<void>(0)
#endif
