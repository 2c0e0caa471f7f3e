// The engine's side of the comparison: the same workloads through the
// engine's table dataset and cursor, as an application (the station) uses
// them. engine_workload.cpp is the one place it lives.
#pragma once

#include <memory>

#include "workload.h"

// True once the engine's side is built into the harness.
bool EngineSideAvailable();

// Bytes the engine's allocator holds now (the memory table's pages and
// the page cache, after a memory run).
long long EngineHeldBytes();

// The engine's side for one run; nullptr while EngineSideAvailable() is false.
std::unique_ptr<Workload> MakeEngineWorkload(const WorkloadConfig& config);
