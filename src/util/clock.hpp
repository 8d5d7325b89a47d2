// The system clock as the program stores and sends it.
#pragma once

#include <cstdint>

namespace corvane {

// Whole seconds since 1970 by the system clock; 0 before 1970.
std::uint64_t unix_now_secs();

}  // namespace corvane
