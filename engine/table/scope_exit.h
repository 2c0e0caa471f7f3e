// Runs a step on every exit from a scope, such as ending a multi-user read.
#pragma once

#include <utility>

namespace zid {

// The step must not fail the scope's own outcome: its errors are dropped.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    try {
      f_();
    } catch (...) {}
  }

 private:
  F f_;
};

}  // namespace zid
