// Merges the maker's servers into the game's multiplayer list ("servers.dat")
// of one game directory without undoing the user's own changes: renamed
// entries keep the user's name, deleted ones stay deleted, the user's own
// entries and every tag the program does not know are left as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nbt/nbt.hpp"
#include "util/json.hpp"

namespace corvane {

// One offered maker server, in the maker's order.
struct ServerEntry {
  std::string slug;
  std::string name;
  std::string ip;
  std::optional<std::string> icon;
  bool operator==(const ServerEntry&) const = default;
};

// The entries of the web API's server array: items without a join address
// (or that are not objects) are skipped.
std::vector<ServerEntry> server_entries_from_api(const Json& servers);

std::string normalize_address(std::string_view address);
// False when `entry_address` is blank; else whether the normal forms agree.
bool same_address(std::string_view entry_address, std::string_view other);

// A list entry's first "ip" / "name" tag when it is a string, else "".
std::string tag_string_ip(const Tag& entry);
std::string tag_string_name(const Tag& entry);

struct SyncOptions {
  bool ravizavOnTop = true;  // new entries go above the existing ones
  bool forceSync = false;    // bring back entries the user deleted
};

struct SyncReport {
  std::vector<std::string> added;
  std::vector<std::string> updated;
  std::vector<std::string> removed;
  std::vector<std::string> dismissed;
  std::uint64_t kept = 0;
  bool written = false;
  bool backup = false;
  bool operator==(const SyncReport&) const = default;
};

// {"added", "updated", "removed", "dismissed", "kept", "written", "backup"}.
void to_json(Json& j, const SyncReport& r);

struct SyncError {
  // format: the list is not a usable server list; io: a file operation failed;
  // read_only: the list would change but the user made it read-only.
  enum class Kind { format, io, read_only };
  Kind kind;
  std::string message;

  // The text the launch sequence shows for it.
  std::string user_text() const;
};

class SyncResult {
 public:
  SyncResult(SyncReport r) : v_(std::move(r)) {}  // NOLINT
  SyncResult(SyncError e) : v_(std::move(e)) {}   // NOLINT
  bool ok() const { return v_.index() == 0; }
  const SyncReport& report() const { return std::get<0>(v_); }
  const SyncError& error() const { return std::get<1>(v_); }

 private:
  std::variant<SyncReport, SyncError> v_;
};

// Syncs the list in `game_dir` (created when missing). Files, all in the game
// directory: "servers.dat" (a link to it stays, its target is replaced), its
// backup "servers.dat.bak" and the memory "corvane-ravizav.json", each
// replaced whole through write_atomic. When the list changes, the backup is
// written first, then the memory when the list write adds, removes, renames or
// moves an entry (see memory.hpp), then the list, then the memory. A
// read-only list that would change leaves every file as it is. Two syncs of
// one folder take turns (the second waits for the first). Of offered entries
// that share a slug (the empty one included), the first counts.
SyncResult sync_servers_dat(const std::filesystem::path& game_dir, const std::vector<ServerEntry>& entries,
                            const SyncOptions& options);

}  // namespace corvane
