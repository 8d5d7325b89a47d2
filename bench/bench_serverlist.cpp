// The server-list sync on a large list, against reading and writing the same
// file with the NBT codec.
// Usage: bench_serverlist [user entries] [maker servers] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nbt/nbt.hpp"
#include "serverlist/serverlist.hpp"
#include "store/write_atomic.hpp"
#include "support.hpp"
#include "util/fs.hpp"

using namespace corvane;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The user's own entries as the game writes them, one in ten with an icon.
std::string user_list(int entries) {
  std::vector<Tag> items;
  items.reserve(static_cast<std::size_t>(entries));
  const std::string icon(6000, 'A');  // about the size of a base64 server icon
  for (int i = 0; i < entries; ++i) {
    std::string n = std::to_string(i);
    std::vector<NbtMember> members{{"hidden", Tag::byte(0)}};
    if (i % 10 == 0) members.push_back({"icon", Tag::string(icon)});
    members.push_back({"ip", Tag::string("home-" + n + ".example:25565")});
    members.push_back({"name", Tag::string("Server \xC3\xA9t\xC3\xA9 #" + n)});
    items.push_back(Tag::compound(std::move(members)));
  }
  std::string out;
  write_nbt_named(out, NamedTag{"", Tag::compound({{"servers", Tag::list(10, std::move(items))}})});
  return out;
}

std::vector<ServerEntry> maker_servers(int count, const std::string& suffix) {
  std::vector<ServerEntry> out;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    out.push_back(ServerEntry{"s" + n, "Corvane " + n + suffix, "play-" + n + ".corvane.example", std::nullopt});
  }
  return out;
}

// Reading the file, decoding, encoding and replacing it, as the sync persists a list.
bool codec_round(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return false;
  NbtCursor c(*bytes);
  auto root = read_nbt_named(c);
  if (!root) return false;
  std::string out;
  out.reserve(bytes->size());
  write_nbt_named(out, *root);
  return write_atomic(file, out).ok();
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int servers = argc > 2 ? std::atoi(argv[2]) : 100;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (entries <= 0 || servers <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_serverlist [user entries] [maker servers] [rounds]\n");
    return 2;
  }
  test::TempDir dir;
  const fs::path game = dir / "game";
  const fs::path list = game / "servers.dat";
  const std::string file = user_list(entries);
  const auto first = maker_servers(servers, "");
  const auto renamed = maker_servers(servers, " (new)");

  // The fastest round of each, so that other work on the machine weighs less.
  double codec_s = 1e9, add_s = 1e9, rename_s = 1e9, same_s = 1e9;
  auto keep_min = [](double& best, double s) { best = std::min(best, s); };
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(game);
    fs::create_directories(game);
    test::write_text(list, file);

    auto t0 = clock_type::now();
    if (!codec_round(list)) {
      std::fprintf(stderr, "codec round failed\n");
      return 1;
    }
    keep_min(codec_s, seconds_since(t0));

    // First sync: the maker's servers join the user's entries.
    t0 = clock_type::now();
    SyncResult added = sync_servers_dat(game, first, SyncOptions{});
    keep_min(add_s, seconds_since(t0));
    // The maker renames every server.
    t0 = clock_type::now();
    SyncResult moved = sync_servers_dat(game, renamed, SyncOptions{});
    keep_min(rename_s, seconds_since(t0));
    // Nothing changes: the list is read, not written.
    t0 = clock_type::now();
    SyncResult same = sync_servers_dat(game, renamed, SyncOptions{});
    keep_min(same_s, seconds_since(t0));
    if (!added.ok() || !moved.ok() || !same.ok() || added.report().added.size() != first.size() ||
        moved.report().updated.size() != renamed.size() || same.report().written) {
      std::fprintf(stderr, "the sync did not do what it should\n");
      return 1;
    }
  }
  auto ms = [](double s) { return 1000.0 * s; };
  std::printf("list: %d user entries, %d maker servers, %.2f MiB, fastest of %d rounds\n", entries, servers,
              file.size() / (1024.0 * 1024.0), rounds);
  std::printf("codec read+write:        %9.1f ms\n", ms(codec_s));
  std::printf("sync adding the servers: %9.1f ms  ratio %.2f\n", ms(add_s), add_s / codec_s);
  std::printf("sync of maker renames:   %9.1f ms  ratio %.2f\n", ms(rename_s), rename_s / codec_s);
  std::printf("sync with no change:     %9.1f ms  ratio %.2f\n", ms(same_s), same_s / codec_s);
  return 0;
}
