// Package bytes for the updater tests: some size, different for each seed.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::test {

inline std::string package_bytes(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 31 + i / 7) % 26);
  return s;
}

}  // namespace corvane::test
