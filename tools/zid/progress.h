// A progress bar for long commands, drawn on standard error only when that
// is a terminal: redirected output stays free of it.
#pragma once

#include <cstdint>
#include <string>

namespace zid::tool {

class ProgressBar {
 public:
  // label names the work ("import", "compact"); total is the amount that
  // makes 100 % (percent when 0 is given and Percent is used).
  explicit ProgressBar(std::string label, int64_t total = 100);
  ~ProgressBar();  // clears the bar
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(int64_t done);
  // Clears the bar for good, so that a summary printed next starts on a
  // clean line (the destructor does the same).
  void Done();
  bool Shown() const { return shown_; }

 private:
  std::string label_;
  int64_t total_;
  int lastPercent_ = -1;
  bool shown_;
};

}  // namespace zid::tool
