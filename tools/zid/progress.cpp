// The terminal progress bar.
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zid::tool {

// A total of 0 or less becomes 1, so Update never divides by zero.
ProgressBar::ProgressBar(std::string label, int64_t total)
    : label_(std::move(label)), total_(total > 0 ? total : 1), shown_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Done(); }

void ProgressBar::Done() {
  // Erases the line only if Update drew one (lastPercent_ stays -1 until then); clearing shown_
  // silences later calls and the destructor.
  if (shown_ && lastPercent_ >= 0) std::fprintf(stderr, "\r\033[K");
  shown_ = false;
}

void ProgressBar::Update(int64_t done) {
  if (!shown_) return;
  // Example: total 200 and done 50 give 25 %, drawn as 7 of 30 '#' then 23 spaces; an unchanged
  // percent is not redrawn.
  const int percent = static_cast<int>(std::min<int64_t>(100, std::max<int64_t>(0, done * 100 / total_)));
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled, "##############################",
               kWidth - filled, "", percent);
  std::fflush(stderr);
}

}  // namespace zid::tool
