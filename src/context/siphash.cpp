/*
 * Implements 128-bit SipHash and a hash-and-displace perfect hash built on it. Each key's hash
 * splits into a bucket selector g and two values f1, f2. A bucket's displacement pair (d1, d2)
 * turns those into the slot (d2 + f1*d1 + f2) mod n. phf_build searches for a hash key and
 * per-bucket pairs that give every key its own slot, and phf_index replays the same arithmetic at
 * lookup.
 */
#include "context/siphash.hpp"

#include <algorithm>
#include <stdexcept>

namespace corvane {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  // One SipRound: additions, rotations and XORs mixing all four state words.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // Absorbs a message word: XOR into v3, c rounds, then XOR into v0.
  void compress(std::uint64_t m, int c_rounds) {
    v3 ^= m;
    for (int i = 0; i < c_rounds; ++i) round();
    v0 ^= m;
  }
};

// Reads n bytes (n at most 8) as a little-endian word, leaving the missing high bytes zero.
inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

constexpr std::size_t kLambda = 5;

}  // namespace

SipHash128 siphash128(std::string_view data, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds) {
  // Keyed initial state. The extra 0xee XOR on v1, and those at finalization, select SipHash's
  // 128-bit output form.
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8), c_rounds);
  // The final word holds the leftover bytes with the low byte of the total length in its top byte.
  // For 11 bytes, one full word is compressed before it and this word carries 3 bytes plus 11 <<
  // 56.
  const std::uint64_t last = (static_cast<std::uint64_t>(n & 0xff) << 56) | load_le(p + whole, n - whole);
  s.compress(last, c_rounds);

  s.v2 ^= 0xee;
  for (int i = 0; i < d_rounds; ++i) s.round();
  SipHash128 out;
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  // The second output word comes from d more rounds after a further tweak of v1.
  s.v1 ^= 0xdd;
  for (int i = 0; i < d_rounds; ++i) s.round();
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

namespace {

struct Split {
  std::uint32_t g, f1, f2;
};

Split split(std::string_view key, std::uint64_t hash_key) {
  // The table's hash key is passed as k1, with k0 fixed at zero. g takes the high half of h1, f1
  // the low half, and f2 the low half of h2.
  const SipHash128 h = siphash13_128(key, 0, hash_key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}

inline std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
  // The arithmetic is in 32 bits, so the builder and phf_index must both use this function to
  // agree on slots.
  return d2 + f1 * d1 + f2;  // wraps modulo 2^32
}

}  // namespace

std::optional<std::size_t> phf_index(std::string_view key, std::uint64_t hash_key, const Displacement* disps,
                                     std::size_t n_disps, std::size_t n_entries) {
  if (n_disps == 0 || n_entries == 0) return std::nullopt;
  const Split s = split(key, hash_key);
  // g picks the bucket's displacement pair, and the pair then picks the slot among n_entries.
  const Displacement& d = disps[s.g % n_disps];
  return displace(s.f1, s.f2, d.d1, d.d2) % n_entries;
}

PerfectHash phf_build(const std::vector<std::string_view>& keys) {
  const std::size_t n = keys.size();
  {
    std::vector<std::string_view> sorted(keys);
    std::sort(sorted.begin(), sorted.end());
    // Duplicates could never get distinct slots, so they are rejected before any search.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      throw std::invalid_argument("duplicate key in perfect hash input");
  }
  // One bucket per five keys, rounded up: 12 keys give 3 buckets, and 0 keys still give 1.
  const std::size_t n_buckets = std::max<std::size_t>(1, (n + kLambda - 1) / kLambda);
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;  // fixed, so the same keys give the same table
  // A fixed increment-and-mix sequence: each failed attempt takes the next hash key, and the same
  // keys always take the same path.
  auto next_key = [&seed] {
    seed += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };

  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::uint64_t hash_key = next_key();
    std::vector<Split> hashes(n);
    std::vector<std::vector<std::size_t>> buckets(n_buckets);
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = split(keys[i], hash_key);
      buckets[hashes[i].g % n_buckets].push_back(i);
    }
    std::vector<std::size_t> order(n_buckets);
    for (std::size_t b = 0; b < n_buckets; ++b) order[b] = b;
    // Largest buckets are placed first, while most slots are still free. The stable sort keeps
    // ties in index order so the result stays deterministic.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHash out;
    out.hash_key = hash_key;
    out.disps.assign(n_buckets, Displacement{});
    out.slot_of.assign(n, 0);
    std::vector<bool> taken(n, false);
    // Slots tried for the current bucket, marked with a generation so the marks
    // need no clearing between tries.
    std::vector<std::uint64_t> try_map(n, 0);
    std::uint64_t generation = 0;
    bool ok = true;
    for (std::size_t b : order) {
      const auto& bucket = buckets[b];
      if (bucket.empty()) continue;
      bool placed = false;
      std::vector<std::size_t> slots(bucket.size());
      // Tries every (d1, d2) below n in order. The first pair that puts all of a bucket's keys on
      // free, mutually distinct slots is kept.
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          ++generation;
          bool fits = true;
          for (std::size_t k = 0; k < bucket.size(); ++k) {
            const Split& s = hashes[bucket[k]];
            const std::size_t slot = displace(s.f1, s.f2, d1, d2) % n;
            // A slot fails if an earlier bucket holds it or if another key of this bucket already
            // chose it in this try.
            if (taken[slot] || try_map[slot] == generation) {
              fits = false;
              break;
            }
            try_map[slot] = generation;
            slots[k] = slot;
          }
          if (!fits) continue;
          out.disps[b] = {d1, d2};
          for (std::size_t k = 0; k < bucket.size(); ++k) {
            taken[slots[k]] = true;
            out.slot_of[bucket[k]] = slots[k];
          }
          placed = true;
        }
      }
      // One unplaceable bucket abandons the whole hash key. After 10000 keys the build throws.
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return out;
  }
  throw std::runtime_error("no perfect hash found for the keys");
}

}  // namespace corvane
