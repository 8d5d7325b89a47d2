// Per-user protection of small secrets (the sign-in token): AES-256-GCM with a
// random key kept in a file that only the user can read, outside the program's
// data folder.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::os {

// The folder of the per-user key: $XDG_CONFIG_HOME/<identifier> (or
// ~/.config/<identifier>); empty when neither is known.
fs::path default_secret_dir(const Env& env);

// How long a KeyTurn waits for another program copy's turn to end.
inline constexpr std::chrono::seconds kKeyTurnWait{30};

// One turn on the token key across program copies: held while the key is read
// or made and the token is written with it, so that no copy encrypts with a
// key that another one makes or replaces meanwhile. An flock on
// "token-key.lock" in the key's folder, and a mutex within the process. Where
// that folder can't hold the lock file, the turn holds within the process
// only: such a folder can't take a new key either, and a valid key is never
// replaced. Behind another copy it waits up to `limit`, then is refused.
class KeyTurn {
 public:
  // `make_folder`: a write, which makes the key's folder (0700) when missing.
  static Result<KeyTurn> take(const fs::path& secret_dir, bool make_folder,
                              std::chrono::milliseconds limit = kKeyTurnWait);
  KeyTurn(KeyTurn&& other) noexcept;
  KeyTurn& operator=(KeyTurn&&) = delete;
  ~KeyTurn();

 private:
  KeyTurn() = default;
  std::unique_lock<std::mutex> hold_;
  int fd_ = -1;
};

// Encrypts `plain` with the key in `secret_dir`. A missing key, or a file of
// the wrong size (which never encrypted a token), is replaced by a new one,
// written under a name of its own and then put in place; a valid key that
// another copy made first is kept and used. The caller holds the folder's
// KeyTurn.
Result<std::string> protect(const std::string& plain, const fs::path& secret_dir, const KeyTurn& turn);
// Decrypts a protected blob; none when `blob` is not in the protected form or
// does not open with this user's key.
std::optional<std::string> unprotect(const std::string& blob, const fs::path& secret_dir);

}  // namespace corvane::os
