// The shared record of the program's files, the user's settings and the
// sign-in token.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings.hpp"
#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/locked.hpp"

namespace corvane {

struct Store {
  fs::path data_dir;
  Locked<Settings> settings;
  Locked<std::optional<std::string>> token;

  // The environment the program's CORVANE_* overrides come from.
  Env env = Env::process();
  // Where the per-user key that protects the token file lives (outside data_dir).
  fs::path secret_dir;
  // "settings.json" existed but could not be read at start: the first save
  // that can write keeps its bytes as "settings.json.bad".
  std::atomic<bool> settings_file_unreadable{false};
  // Saves run one at a time, each writing the newest record.
  std::mutex save_mutex;
  // The token file and the live token change together.
  std::mutex token_mutex;
  // The service refused the stored sign-in and it was cleared: the next
  // account refresh tells the user once.
  std::atomic<bool> sign_in_rejected{false};

  Store(fs::path dir, Settings s, std::optional<std::string> tok, fs::path secrets)
      : data_dir(std::move(dir)), settings(std::move(s)), token(std::move(tok)), secret_dir(std::move(secrets)) {}
};

using StorePtr = std::shared_ptr<Store>;

// Creates `data_dir` (0700: it holds the account's cached data and the token)
// and its "cache" folder when they are missing; a folder that exists keeps its
// bits. Missing parents are made as usual.
Status create_data_dir(const fs::path& data_dir);

// Reads "settings.json" in `data_dir`: the record, or the defaults when the
// file is missing, unreadable or invalid. `unreadable` tells whether a file
// existed that could not be read as settings.
Settings load_settings_file(const fs::path& data_dir, bool* unreadable = nullptr);

// Reads "token" in `data_dir`: the protected form or the plain text, trimmed,
// kept only when it starts with the web API's four-character token prefix.
std::optional<std::string> load_token_file(const fs::path& data_dir, const fs::path& secret_dir);

// Whether a text read from the token file is a token: valid UTF-8 that,
// trimmed, `is_keepable_token` accepts.
std::optional<std::string> accept_token_text(const std::string& text);

// Whether sign-in may keep a token: it starts with the web API's token prefix
// and `is_usable_token` accepts it. The same rule decides what the next start
// reads back, so a sign-in never lasts one run only.
bool is_keepable_token(std::string_view token);

// The longest sign-in token the program takes: far beyond what the service
// issues, short enough to go in a request header.
inline constexpr std::size_t kMaxTokenBytes = 4096;
// Whether a token can be sent as a bearer header: 1 to kMaxTokenBytes bytes,
// each visible ASCII (0x21..0x7E). One rule for what sign-in keeps and what
// the requests send.
bool is_usable_token(std::string_view token);

// Writes `next` to "settings.json" and only then makes it the live record,
// answering the record it replaced. A failed write answers the system's error
// and leaves the live record and the file as they were.
Result<Settings> replace_settings(Store& store, Settings next);

// `change` applied to the live record: the result is written to
// "settings.json" first, then `change` is applied once more to the live
// record of that moment, so a field another thread set meanwhile (and saves
// after this) is kept. Answers the record it replaced, or `change`'s error or
// the write's, leaving the live record and the file as they were.
Result<Settings> change_settings(Store& store, const std::function<Result<Settings>(const Settings&)>& change);

// Writes the live settings to "settings.json". A failure is one line on the
// error stream; the live settings keep their values.
void save_settings(Store& store);
// The same, answering the write's error for a caller that tells the user.
Status try_save_settings(Store& store);

// Stores the token (or clears it) in the file and in `Store`. The live token
// changes even when the file can't be written or removed: a sign-in then
// holds for this run only, a sign-out comes undone at the next start, and the
// error tells why.
Status set_token(Store& store, const std::optional<std::string>& token);
std::optional<std::string> get_token(Store& store);
// The service no longer accepts the token (a 401): cleared, and marked so that
// the user hears of it once.
void reject_token(Store& store);

}  // namespace corvane
