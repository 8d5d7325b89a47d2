// Parse times of the program's JSON reader on one object with many names, the
// shape of a large web API answer, beside nlohmann's own parsers.
// Usage: bench_json [keys] [rounds] [--no-reference]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "util/json.hpp"

using namespace corvane;

namespace {

// {"k0": 0, "k1": 1, ...}: about 12 bytes a member, so 40,000 names make
// about half a megabyte.
std::string wide_object(int keys) {
  std::string out = "{";
  char buf[48];
  for (int i = 0; i < keys; ++i) {
    std::snprintf(buf, sizeof buf, "%s\"k%d\": %d", i ? ", " : "", i, i);
    out += buf;
  }
  return out + "}";
}

// The best of `rounds` runs, in milliseconds.
double best_ms(int rounds, const std::function<std::size_t()>& parse) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    std::size_t n = parse();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (n == 0) {
      std::fprintf(stderr, "parse failed\n");
      std::exit(1);
    }
    if (ms < best) best = ms;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int keys = 40000, rounds = 5;
  bool reference = true;
  int pos = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-reference") == 0) reference = false;
    else if (pos++ == 0) keys = std::atoi(argv[i]);
    else rounds = std::atoi(argv[i]);
  }
  if (keys <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_json [keys] [rounds] [--no-reference]\n");
    return 2;
  }

  std::printf("%-44s %9s %10s %12s\n", "reader", "keys", "KiB", "best ms");
  for (int n : {keys / 4, keys / 2, keys, keys * 2}) {
    if (n <= 0) continue;
    const std::string text = wide_object(n);
    const double kib = static_cast<double>(text.size()) / 1024.0;
    auto row = [&](const char* what, int r, const std::function<std::size_t()>& parse) {
      std::printf("%-44s %9d %10.1f %12.2f\n", what, n, kib, best_ms(r, parse));
    };
    row("parse_json", rounds, [&] {
      auto v = parse_json(text);
      return v ? v->size() : 0;
    });
    row("parse_json, repeated names kept", rounds, [&] {
      auto v = parse_json(text, {.keep_duplicates = true});
      return v ? v->size() : 0;
    });
    if (!reference) continue;
    row("nlohmann::json::parse (sorted map)", rounds, [&] { return nlohmann::json::parse(text).size(); });
    // Scans the names on every insert: slow past a few thousand, so one run
    // and not at the largest size.
    if (n <= keys) row("nlohmann::ordered_json::parse", 1, [&] { return nlohmann::ordered_json::parse(text).size(); });
  }
  return 0;
}
