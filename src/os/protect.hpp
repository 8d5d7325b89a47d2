// Per-user protection of small secrets (the sign-in token): AES-256-GCM with a
// random key kept in a file that only the user can read, outside the program's
// data folder.
#pragma once

#include <optional>
#include <string>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::os {

// The folder of the per-user key: $XDG_CONFIG_HOME/<identifier> (or
// ~/.config/<identifier>); empty when neither is known.
fs::path default_secret_dir(const Env& env);

// Encrypts `plain` with the key in `secret_dir` (created when missing).
Result<std::string> protect(const std::string& plain, const fs::path& secret_dir);
// Decrypts a protected blob; none when `blob` is not in the protected form or
// does not open with this user's key.
std::optional<std::string> unprotect(const std::string& blob, const fs::path& secret_dir);

}  // namespace corvane::os
