/*
 * Reads the system clock as whole Unix seconds, clamping times before 1970 to zero.
 */
#include "util/clock.hpp"

#include <chrono>

namespace corvane {

std::uint64_t unix_now_secs() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace corvane
