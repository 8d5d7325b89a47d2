// Builds server lists in the game's format and reads them back as
// (name, address) pairs, for the sync's scenario tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "game_reader.hpp"
#include "nbt/nbt.hpp"
#include "serverlist/memory.hpp"
#include "serverlist/serverlist.hpp"
#include "support.hpp"

namespace corvane::test {

using Pair = std::pair<std::string, std::string>;  // name, address

// An entry as the game writes it: "hidden" first, then the address and name.
inline Tag game_entry(const std::string& name, const std::string& ip) {
  return Tag::compound({{"hidden", Tag::byte(0)}, {"ip", Tag::string(ip)}, {"name", Tag::string(name)}});
}

inline std::string list_file(const std::vector<Tag>& entries, const std::string& root_name = "",
                             std::vector<NbtMember> extra_root_tags = {}) {
  Tag root = Tag::compound({{"servers", Tag::list(10, entries)}});
  for (auto& m : extra_root_tags) root.as_compound()->members.push_back(std::move(m));
  std::string out;
  write_nbt_named(out, NamedTag{root_name, root});
  return out;
}

inline std::string list_file(const std::vector<Pair>& pairs) {
  std::vector<Tag> entries;
  for (const auto& [name, ip] : pairs) entries.push_back(game_entry(name, ip));
  return list_file(entries);
}

inline NamedTag read_root(const fs::path& file) {
  std::string bytes = read_text(file);
  NbtCursor c(bytes);
  auto root = read_nbt_named(c);
  EXPECT_TRUE(root.ok()) << root.error();
  return root.ok() ? std::move(*root) : NamedTag{};
}

inline std::vector<Pair> list_pairs(const fs::path& file) {
  std::vector<Pair> out;
  NamedTag root = read_root(file);
  const Tag* l = compound_get(root.tag, "servers");
  if (!l || !l->as_list()) return out;
  for (const Tag& e : l->as_list()->items) out.emplace_back(tag_string_name(e), tag_string_ip(e));
  return out;
}

inline ServerEntry offer(std::string slug, std::string name, std::string ip) {
  return ServerEntry{std::move(slug), std::move(name), std::move(ip), std::nullopt};
}

// One game directory with its list, memory and the sync's other files.
class Game {
 public:
  fs::path dir() const { return tmp_.path() / "game"; }
  fs::path list() const { return dir() / "servers.dat"; }
  fs::path backup() const { return dir() / "servers.dat.bak"; }
  fs::path memory_file() const { return dir() / "corvane-ravizav.json"; }

  void put_list(const std::vector<Pair>& pairs) const { write_text(list(), list_file(pairs)); }
  void put_list_bytes(const std::string& bytes) const { write_text(list(), bytes); }
  std::vector<Pair> pairs() const { return list_pairs(list()); }

  MemoryState memory() const {
    auto m = memory_from_text(read_text(memory_file()));
    EXPECT_TRUE(m.has_value()) << read_text(memory_file());
    return m.value_or(MemoryState{});
  }

  SyncReport sync(const std::vector<ServerEntry>& entries, bool on_top = true, bool force = false) const {
    SyncResult r = try_sync(entries, on_top, force);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.report() : SyncReport{};
  }
  // Every list a sync leaves is one the game reads.
  SyncResult try_sync(const std::vector<ServerEntry>& entries, bool on_top = true, bool force = false) const {
    SyncResult r = sync_servers_dat(dir(), entries, SyncOptions{on_top, force});
    if (r.ok() && fs::is_regular_file(list())) {
      EXPECT_EQ(game_read_error(read_text(list())), "");
    }
    return r;
  }

  // Every file in the game directory with its bytes (folders as "<dir>").
  std::vector<Pair> files() const {
    std::vector<Pair> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir(), ec))
      out.emplace_back(e.path().filename().string(), e.is_directory() ? "<dir>" : read_text(e.path()));
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  TempDir tmp_;
};

}  // namespace corvane::test
