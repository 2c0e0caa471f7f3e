// One measured run of a benchmark in a child process of its own: the
// program (this one unless named) called with "--child" and the run's
// arguments, so that the run's peak memory is its own. A child that did its
// work prints one reply line, a word and its fields ("result 0.5 100 ...");
// the parent gets those, the child's peak memory and, when the run failed,
// why: that it ran past its time, else the first line the child wrote to
// its error file and how it ended. What the fields mean is the caller's.
// Also the median by which a benchmark sums up its repeated runs, and the
// quartiles that show their spread.
#pragma once

#include <string>
#include <vector>

struct ChildReply {
  bool ok = false;                  // exited 0 with a reply line
  std::string word;                 // the reply's first word
  std::vector<std::string> fields;  // the words after it
  long peakKiB = 0;                 // the child's peak resident memory
  std::string error;                // why it failed, when it did
};

struct ChildRunOptions {
  std::string executable;  // empty: this program
  std::string errorFile;   // the child's standard error; empty: inherited
  int timeoutSeconds = 0;  // past it the child is killed; 0: no limit
};

// Runs `executable --child args...` to its end.
ChildReply CallChild(const std::vector<std::string>& args, const ChildRunOptions& options);

// The q-quantile of the values (0 <= q <= 1), between the two nearest
// when it falls between them; 0 when there are none.
double Quantile(std::vector<double> values, double q);
// The median of the values; 0 when there are none.
double Median(std::vector<double> values);
