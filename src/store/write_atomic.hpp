#pragma once

#include <string_view>

#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane {

// Replaces `target` with `bytes`: writes "<target>.corvane-tmp", flushes it to
// disk and renames it over the target, so an interruption leaves the old file
// or the new one. Writers of the same target run one at a time. The error text
// is the failing step's system error. A temporary file left by a failure is
// truncated by the next call.
Status write_atomic(const fs::path& target, std::string_view bytes);
// The same with the permission bits of a new file (the token file is 0600).
Status write_atomic(const fs::path& target, std::string_view bytes, unsigned mode);

// The temporary sibling that write_atomic uses for a target.
fs::path atomic_temp_path(const fs::path& target);

}  // namespace corvane
