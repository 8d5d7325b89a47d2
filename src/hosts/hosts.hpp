// Starting a host: each builds its windows from the context, installs the
// hooks and runs its event loop on the calling thread. None returns.
#pragma once

#include <string>
#include <vector>

#include "context/context.hpp"
#include "platform/host.hpp"

namespace corvane::platform {

struct HostOptions {
  std::vector<std::string> args;  // the process's command line, program path first
  std::string browser_listen;     // "127.0.0.1:PORT" for the browser host
};

// The desktop host: GTK windows with a WebKitGTK view each.
[[noreturn]] void run_gtk_host(const AppContext& ctx, Hooks hooks, HostOptions opts);
// The same program served to an ordinary browser on loopback.
[[noreturn]] void run_browser_host(const AppContext& ctx, Hooks hooks, HostOptions opts);

// The single-instance guard: when another instance of this user runs, hands it
// `args` and the working folder and answers true (the caller then exits 0).
// Otherwise starts listening and delivers later starts to `on_second` (on an
// internal thread; hosts post it to their event loop).
bool hand_over_to_running_instance(const std::vector<std::string>& args,
                                   std::function<void(std::vector<std::string>, std::string)> on_second);

}  // namespace corvane::platform
