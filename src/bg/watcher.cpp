/*
 * Polls the process scan in a loop, pausing after each pass, and reports which game is running
 * inside the profiles folder. When that status changes, it stores the new one in app.bg->game,
 * emits "game-state" and refreshes presence and the tray. When no game is found any more, it calls
 * update_after_launch so that a waiting update can go ahead.
 */
#include "bg/watcher.hpp"

#include <thread>

#include "api/api.hpp"
#include "bg/presence.hpp"
#include "bg/self_update.hpp"
#include "client/client.hpp"
#include "launcher/launcher.hpp"
#include "launcher/paths.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

constexpr std::string_view kClientPrefix = "corvane-client-";

// Whether `dir` lies inside `base`, by whole path components.
bool inside(const fs::path& base, const fs::path& dir) {
  auto b = base.lexically_normal(), d = fs::path(dir).lexically_normal();
  auto bi = b.begin(), di = d.begin();
  // Compares path components, not text, so base "/a/b" does not contain "/a/bc": "b" and "bc"
  // differ.
  for (; bi != b.end(); ++bi, ++di) {
    if (bi->empty()) continue;  // a trailing separator
    if (di == d.end() || *bi != *di) return false;
  }
  return true;
}

std::optional<std::string> server_name_of(const Store& store, const fs::path& game_dir) {
  std::string last = game_dir.lexically_normal().filename().native();
  // A path with a trailing separator has an empty filename, so the folder name is taken from its
  // parent instead.
  if (last.empty()) last = game_dir.lexically_normal().parent_path().filename().native();
  // For "server-abc" the cached record is "server_abc", and the name is read from its "server"
  // object; a missing or malformed piece answers none.
  if (!is_valid_utf8(last) || last.size() < 7 || !starts_with(last, "server-")) return std::nullopt;
  auto record = read_cache(store, "server_" + last.substr(7));
  if (!record || !record->is_object()) return std::nullopt;
  auto server = record->find("server");
  if (server == record->end() || !server->is_object()) return std::nullopt;
  auto name = server->find("name");
  if (name == server->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

std::uint32_t piece_number(std::string_view piece) {
  auto n = parse_u64_decimal(piece);
  // A piece that does not parse, is empty, starts with '+' or exceeds 32 bits counts as 0.
  if (!n || piece.empty() || piece[0] == '+' || *n > 0xFFFFFFFFull) return 0;
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

bool client_shows_presence(std::string_view name) {
  if (!starts_with(name, kClientPrefix)) return false;
  std::string_view rest = name.substr(kClientPrefix.size());
  // Pre-release or build suffixes are cut off: "0.2.0-beta.jar" becomes "0.2.0", which answers
  // false.
  rest = rest.substr(0, rest.find_first_of("+-"));
  std::vector<std::uint32_t> nums;
  for (std::size_t start = 0;;) {
    auto dot = rest.find('.', start);
    // A non-numeric piece such as "jar" counts as 0, so "0.2.1.jar" gives 0, 2, 1, 0: major 0,
    // minor 2, patch 1, and the answer is true.
    nums.push_back(
        piece_number(rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single number, as in a name with no dots, counts when it is not 0.
  if (nums.size() == 1) return nums[0] != 0;
  std::uint32_t major = nums[0], minor = nums[1], patch = nums.size() > 2 ? nums[2] : 0;
  return major != 0 || minor > 2 || (minor == 2 && patch != 0);
}

std::optional<std::uint64_t> parse_test_poll_ms(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return parse_u64_decimal(*value);
}

std::optional<std::uint64_t> test_poll_ms(const Env& env) {
  return parse_test_poll_ms(env.get("CORVANE_TEST_POLL_MS"));
}

std::chrono::milliseconds watch_pause(const Env& env) {
  if (auto n = test_poll_ms(env))
    return std::chrono::milliseconds(std::min<std::uint64_t>(*n, std::chrono::milliseconds::max().count()));
  return std::chrono::milliseconds(5000);
}

std::optional<GameStatus> watched_game(const Store& store, const fs::path& profiles,
                                       const std::vector<std::pair<std::string, std::string>>& games,
                                       const std::optional<GameStatus>& previous, std::uint64_t now) {
  for (const auto& [dir, version] : games) {
    // Only the first scanned game whose folder lies under the profiles folder is reported.
    if (!inside(profiles, dir)) continue;
    // The same folder gives back the previous status unchanged, keeping its "since" time and
    // letting the pass see no change.
    if (previous && previous->gameDir == dir) return previous;
    GameStatus g;
    g.version = version;
    g.gameDir = dir;
    g.server = server_name_of(store, dir);
    for (const auto& f : read_managed_list(fs::path(dir) / "mods")) {
      if (!starts_with(f, kClientPrefix)) continue;
      // client is set when any managed file carries the prefix; modRpc is set when any of those
      // files is a version that shows presence itself.
      g.client = true;
      if (client_shows_presence(f)) g.modRpc = true;
    }
    g.since = now;
    return g;
  }
  return std::nullopt;
}

bool game_watch_pass(const ProgramStatePtr& app) {
  auto previous = app->bg->game.get();
  Settings settings = app->store->settings.get();
  const Env& env = app->store->env;
  fs::path profiles = profiles_dir(settings.profilesDir, env);
  ProcessScan scan = scan_processes(env);
  auto next = watched_game(*app->store, profiles, scan.games, previous, unix_now_secs());
  // When nothing changed, nothing is emitted and nothing is refreshed.
  if (next == previous) return false;
  app->bg->game.set(next);
  app->host->emit("game-state", next ? game_status_json(*next) : Json(nullptr));
  refresh(*app);
  // The game has stopped, so an update held back while it ran can start now.
  if (!next) update_after_launch(app);
  return true;
}

void game_watch_loop(const ProgramStatePtr& app) {
  for (;;) {
    game_watch_pass(app);
    // The pause is read from the environment again on every pass.
    std::this_thread::sleep_for(watch_pause(app->store->env));
  }
}

}  // namespace corvane
