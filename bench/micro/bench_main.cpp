// The micro-benchmarks' entry point: every bench/micro/*.cpp registers its benchmarks.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
