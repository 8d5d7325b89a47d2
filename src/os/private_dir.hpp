// Folders of the user's own at names every copy of the program can work out:
// where the single-instance guard listens and where copies keep the turns
// they take when the data folder can hold none. No one else may take such a
// name first, so each candidate is checked, and a refused one gives way to the
// next instead of to nothing.
#pragma once

#include <string_view>
#include <vector>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::os {

// The places to try, in this order: $XDG_RUNTIME_DIR/<identifier> when that
// variable is absolute; <identifier>-instance in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache) and, when that is another folder, in
// ~/.cache; "instance" in <config>/<identifier> (the token key's folder).
// /tmp/<identifier>-<uid> only when none of these can be named.
std::vector<fs::path> private_dir_candidates(const Env& env, std::string_view identifier);

// Makes `dir` (mode 0700) when missing, with missing parents, by the rule of
// every folder the program keeps files in (make_own_folder: nothing on the way
// another user's, nothing there that others may change unless it is sticky).
// Refuses a folder that is a link, not a folder or another user's; takes group
// and other access away from one that is ours.
Status ensure_private_dir(const fs::path& dir);

// A descriptor of the private folder `dir` (made when missing), checked once
// more through the descriptor, so that what is done in it through the
// descriptor happens in the folder that was checked. The caller closes it.
Result<int> open_private_dir(const fs::path& dir);

// The first of `candidates` that ensure_private_dir accepts; the error names
// each refusal.
Result<fs::path> first_private_dir(const std::vector<fs::path>& candidates);

}  // namespace corvane::os
