// compress_bench --alternate: PPM at one mode against 7-Zip's PPMd at the
// same order and memory, runs alternated so that a shared machine's load
// falls on both alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zid::bench {

// Runs `rounds` rounds of PPM and 7-Zip, each compressing and then
// decompressing the corpus, and prints the medians. Returns the process's
// exit status (non-zero when a run fails or PPM does not give the corpus
// back).
int RunAlternated(const std::vector<uint8_t>& corpus, uint8_t mode, int rounds, const std::string& dir,
                  const std::string& sevenZip);

}  // namespace zid::bench
