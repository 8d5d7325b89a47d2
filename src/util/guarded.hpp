// Running code whose failure must stay with it.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>

namespace corvane {

// Runs `fn`; what it throws is written to stderr after `what` and goes no
// further, so a failing task or action takes neither its thread nor the
// process with it.
inline void run_guarded(const char* what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown error\n", what);
  }
}

}  // namespace corvane
