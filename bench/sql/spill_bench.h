// sql_bench --spill [N] [--dir DIR]: the engine's ORDER BY and GROUP BY over
// N rows of a table in a file, at the default budget for temporary data
// (spill_bench.cpp).
#pragma once

#include <string>
#include <vector>

// The arguments after --spill; the exit status (1 when a result is wrong,
// nothing spilled or a temporary file is left).
int RunSpillBench(const std::vector<std::string>& args);
