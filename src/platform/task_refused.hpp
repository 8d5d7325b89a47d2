// What Host::spawn throws when the shared runtime is at its bound.
#pragma once

#include <stdexcept>

namespace corvane::platform {

// The text is for the user.
class TaskRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvane::platform
