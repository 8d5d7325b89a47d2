#pragma once
// SipHash with a 128-bit output, and the hash-and-displace perfect hash built on
// it that the embedded asset table uses for its lookups.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

struct SipHash128 {
  std::uint64_t h1 = 0;  // first output word (bytes 0..7, little-endian)
  std::uint64_t h2 = 0;  // second output word (bytes 8..15)
};

// SipHash-c-d in its 128-bit form over `data` with the key words k0, k1.
SipHash128 siphash128(std::string_view data, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

inline SipHash128 siphash13_128(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  return siphash128(data, k0, k1, 1, 3);
}

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// Where `key` lands in a table of `n_entries` entries with the given hash key and
// displacements; nullopt when the table has no displacements or no entries.
std::optional<std::size_t> phf_index(std::string_view key, std::uint64_t hash_key, const Displacement* disps,
                                     std::size_t n_disps, std::size_t n_entries);

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> disps;
  std::vector<std::size_t> slot_of;  // slot_of[i]: the entry index of keys[i]
};

// Chooses a hash key and displacements so that every one of the (distinct) keys
// lands on its own entry of a table of keys.size() entries, with one displacement
// pair per five keys (at least one). Deterministic for the same keys.
PerfectHash phf_build(const std::vector<std::string_view>& keys);

}  // namespace corvane
