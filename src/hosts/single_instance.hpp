// The single-instance guard: the first start of the program listens on a Unix
// domain socket in a folder only this user can enter; a later start connects,
// hands over its argument list and working folder, and exits. Both ends check
// that the peer runs as the same user.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::platform {

// The folders the guard may live in, in the order every start tries them:
// those of os::private_dir_candidates. A start uses the first one that is
// this user's alone, so a name someone else took first, or a folder that
// can't hold the socket, only moves the guard on to the next.
std::vector<fs::path> single_instance_dirs(const Env& env, std::string_view identifier);

using SecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

enum class GuardOutcome {
  First,       // no other instance: this one now listens
  HandedOver,  // a running instance took the arguments; the caller exits 0
};

// Hands `args` and `cwd` to the instance listening in the first usable one
// of `dirs`, or, when there is none (no socket, or a stale socket file left by
// a crash), binds the socket there and delivers every later start to
// `on_second` on a thread of its own, which runs for the life of the process.
// The socket is reached through a descriptor of its checked folder, so a long
// folder path fits the socket address too.
Result<GuardOutcome> acquire_single_instance(const std::vector<fs::path>& dirs, const std::vector<std::string>& args,
                                             const std::string& cwd, SecondStart on_second);

}  // namespace corvane::platform
