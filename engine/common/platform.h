// The few operating-system services the engine needs outside file access:
// sleeping, a millisecond tick count, pseudo-random numbers, the amount of
// free physical memory, and the system's text for an error number.
#pragma once

#include <cstdint>
#include <string>

namespace zid {

void ZIDSleep(std::uint32_t milliseconds);
// Milliseconds of a monotonic clock.
std::uint64_t ZIDTickCount();
// A pseudo-random number in 0 .. range-1 (0 when range <= 0). Thread-safe.
std::int32_t ZIDRandom(std::int32_t range);
// Free physical memory in bytes, as the kernel reports it.
std::uint64_t ZIDFreePhysicalMemory();
// The system's message text for an errno value.
std::string ZIDSystemErrorMessage(int error);

}  // namespace zid
