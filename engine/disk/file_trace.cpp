// The process-wide file trace listener (see file_trace.h).
#include "disk/file_trace.h"

#include <atomic>

namespace zid {
namespace {
std::atomic<TZIDFileTrace*> gTrace{nullptr};
}  // namespace

void ZIDSetFileTrace(TZIDFileTrace* trace) { gTrace.store(trace, std::memory_order_release); }

TZIDFileTrace* ZIDFileTraceListener() { return gTrace.load(std::memory_order_acquire); }

}  // namespace zid
