#include "store/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "corvane/build_settings.hpp"
#include "os/protect.hpp"
#include "store/write_atomic.hpp"
#include "util/text.hpp"

namespace corvane {

Status create_data_dir(const fs::path& data_dir) {
  fs::path dir = data_dir.lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();  // "data/" is "data"
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  for (const fs::path& d : {dir, dir / "cache"})
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return err(errno_text(errno));
  return {};
}

Settings load_settings_file(const fs::path& data_dir, bool* unreadable) {
  if (unreadable) *unreadable = false;
  fs::path path = data_dir / "settings.json";
  auto bytes = read_file(path);
  if (!bytes) {
    std::error_code ec;
    if (unreadable && fs::exists(fs::symlink_status(path, ec))) *unreadable = true;
    return default_settings();
  }
  auto s = settings_from_text(*bytes);
  if (!s) {
    if (unreadable) *unreadable = true;
    return default_settings();
  }
  return *s;
}

std::optional<std::string> accept_token_text(const std::string& text) {
  // Bytes that are not text are no token at all.
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string t(trim(text));
  if (!is_keepable_token(t)) return std::nullopt;
  return t;
}

bool is_keepable_token(std::string_view token) {
  std::string_view prefix = build::token_prefix;
  return token.substr(0, prefix.size()) == prefix && is_usable_token(token);
}

bool is_usable_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

std::optional<std::string> load_token_file(const fs::path& data_dir, const fs::path& secret_dir) {
  // The token with the key it was written with, not one another copy is
  // making meanwhile. Kept waiting, it reads all the same.
  auto turn = os::KeyTurn::take(secret_dir, false);
  auto bytes = read_file(data_dir / "token");
  if (!bytes) return std::nullopt;
  if (auto plain = os::unprotect(*bytes, secret_dir)) return accept_token_text(*plain);
  return accept_token_text(*bytes);
}

namespace {

// Runs under the save lock. An unreadable old file is kept as ".bad" before
// anything replaces it; until that copy is made, the file is not replaced.
Status write_settings_file(Store& store, const Settings& s) {
  fs::path path = store.data_dir / "settings.json";
  if (store.settings_file_unreadable) {
    fs::path bad = path;
    bad += ".bad";
    if (auto old = read_file(path))
      if (Status kept = write_atomic(bad, *old); !kept) return kept;
    store.settings_file_unreadable = false;
  }
  // Settings kept elsewhere behind a link (dotfiles) stay there.
  return write_atomic_through_links(path, settings_file_text(s));
}

}  // namespace

Result<Settings> replace_settings(Store& store, Settings next) {
  return change_settings(store, [&](const Settings&) -> Result<Settings> { return next; });
}

Result<Settings> change_settings(Store& store, const std::function<Result<Settings>(const Settings&)>& change) {
  // The write and the swap under one lock: a save that follows copies the new
  // record, so the newest one still wins the file.
  std::lock_guard<std::mutex> g(store.save_mutex);
  auto next = change(store.settings.get());
  if (!next) return std::move(next).take_error();
  if (Status wrote = write_settings_file(store, *next); !wrote) return std::move(wrote).take_error();
  return store.settings.with([&](Settings& live) {
    Settings old = live;
    auto again = change(live);
    live = again ? std::move(*again) : std::move(*next);
    return old;
  });
}

Status try_save_settings(Store& store) {
  std::lock_guard<std::mutex> g(store.save_mutex);
  Status wrote = write_settings_file(store, store.settings.get());
  if (!wrote) std::fprintf(stderr, "settings.json: %s\n", wrote.error().c_str());
  return wrote;
}

void save_settings(Store& store) { (void)try_save_settings(store); }

Status set_token(Store& store, const std::optional<std::string>& token) {
  std::lock_guard<std::mutex> g(store.token_mutex);
  fs::path path = store.data_dir / "token";
  Status saved;
  {
    // The key and the token file in one turn across program copies: no copy
    // makes or replaces the key between another one's encryption and its write.
    auto turn = os::KeyTurn::take(store.secret_dir, token.has_value());
    if (token) {
      store.sign_in_rejected = false;
      auto blob =
          turn ? os::protect(*token, store.secret_dir, *turn) : Result<std::string>(std::move(turn).take_error());
      saved = blob ? write_atomic(path, *blob, 0600) : Status(err(blob.error()));
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      // A sign-out goes ahead even behind another copy's turn.
      saved = err(file_error("Can't remove", path, errno));
    }
  }
  store.token.set(token);
  return saved;
}

void reject_token(Store& store) {
  (void)set_token(store, std::nullopt);
  store.sign_in_rejected = true;
}

std::optional<std::string> get_token(Store& store) { return store.token.get(); }

}  // namespace corvane
