// Read-and-write throughput of the NBT codec on a large server list.
// Usage: bench_nbt [entries] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nbt/nbt.hpp"

using namespace corvane;

namespace {

// Every fourth entry carries a 6000-byte icon and the rest an empty one, so 20,000 entries hold
// 5,000 icons, about 28.6 MiB of icon text alone; names include two- and four-byte UTF-8
// characters.
std::string big_list(int entries) {
  std::vector<Tag> items;
  items.reserve(static_cast<std::size_t>(entries));
  std::string icon(6000, 'A');  // about the size of a base64 server icon
  for (int i = 0; i < entries; ++i) {
    std::string n = std::to_string(i);
    items.push_back(Tag::compound({{"hidden", Tag::byte(0)},
                                   {"acceptTextures", Tag::byte(1)},
                                   {"icon", Tag::string(i % 4 == 0 ? icon : std::string())},
                                   {"ip", Tag::string("server-" + n + ".example:25565")},
                                   {"name", Tag::string("Server \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 #" + n)}}));
  }
  std::string out;
  // The root compound is unnamed, and 10 is the NBT compound type that every list element must
  // have.
  write_nbt_named(out, NamedTag{"", Tag::compound({{"servers", Tag::list(10, std::move(items))}})});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = argc > 1 ? std::atoi(argv[1]) : 20000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (entries <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_nbt [entries] [rounds]\n");
    return 2;
  }
  // The file is encoded once, outside the loop; each round then decodes it and re-encodes it from
  // scratch.
  const std::string file = big_list(entries);

  using clock = std::chrono::steady_clock;
  double read_s = 0, write_s = 0;
  std::size_t check = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = clock::now();
    // The read time includes constructing the cursor.
    NbtCursor c(file);
    auto root = read_nbt_named(c);
    auto t1 = clock::now();
    if (!root) {
      std::fprintf(stderr, "read failed: %s\n", root.error().c_str());
      return 1;
    }
    std::string out;
    // Reserved in advance so the write time does not include the string growing.
    out.reserve(file.size());
    write_nbt_named(out, *root);
    auto t2 = clock::now();
    // The encoded output must match the input byte for byte, or the benchmark exits 1 without
    // printing any figures.
    if (out != file) {
      std::fprintf(stderr, "round trip changed the bytes\n");
      return 1;
    }
    check += out.size();
    read_s += std::chrono::duration<double>(t1 - t0).count();
    write_s += std::chrono::duration<double>(t2 - t1).count();
  }
  // Total MiB processed across all rounds, so throughput is this divided by the summed seconds: a
  // 2 MiB file over 20 rounds is 40 MiB, and 0.4 s of reading in total gives 100 MiB/s and 20 ms
  // per file.
  double mb = static_cast<double>(file.size()) * rounds / (1024.0 * 1024.0);
  std::printf("list: %d entries, %.2f MiB, %d rounds\n", entries, file.size() / (1024.0 * 1024.0), rounds);
  std::printf("read:  %8.1f MiB/s  %8.3f ms per file\n", mb / read_s, 1000.0 * read_s / rounds);
  std::printf("write: %8.1f MiB/s  %8.3f ms per file\n", mb / write_s, 1000.0 * write_s / rounds);
  std::printf("read+write: %8.1f MiB/s\n", mb / (read_s + write_s));
  // The output sizes are summed so the round trips have a visible use; the exit status is 1 only
  // if that sum is zero.
  return check == 0;
}
