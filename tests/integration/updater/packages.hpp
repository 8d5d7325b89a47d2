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

// A package that answers "--version" as a build of the program does, with
// `says` on its first line ("corvane-servers 1.2.0"), after the shell lines
// in `before`; padded to `n` bytes past its end, which the shell never reads.
inline std::string program_package(const std::string& says, std::size_t n = 0, char seed = 'a',
                                   const std::string& before = "") {
  std::string s = "#!/bin/sh\n" + before + "echo '" + says + "'\nexit 0\n";
  if (n > s.size()) s += package_bytes(n - s.size(), seed);
  return s;
}

}  // namespace corvane::test
