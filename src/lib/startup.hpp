// The program's start on a host: the setup hook and the other hooks, and the
// second starts. src/main.cpp picks the host and runs it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bg/bg.hpp"
#include "context/context.hpp"
#include "platform/host.hpp"

namespace corvane {

// The setup hook: builds Store and Bg into `app` and starts the background work.
Status setup_app(const ProgramStatePtr& app);

// Removes the leftovers of writes cut short from the program's own folders
// that may not be written again soon: the data folder with its caches, and
// the Fabric version folders in the game folder. setup_app starts it as a
// task.
void remove_own_leftovers(Store& store);

void on_second_instance(const ProgramStatePtr& app, const std::vector<std::string>& args, const std::string& cwd);

// The hooks that connect a host to the program, for `app`.
platform::Hooks program_hooks(const ProgramStatePtr& app);

// Second starts as the single-instance guard delivers them (on its own
// thread). One that arrives before setup has finished is kept; `open` then
// posts the kept ones to the loop in the order they came, and every later one
// goes to the loop at once.
class SecondStarts {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  void arrive(std::vector<std::string> args, std::string cwd);
  // Once setup has returned.
  void open(platform::Host& host, Handler handler);

 private:
  struct Start {
    std::vector<std::string> args;
    std::string cwd;
  };
  void post(Start s);

  std::mutex m_;
  platform::Host* host_ = nullptr;
  Handler handler_;
  std::vector<Start> early_;
};

// The hidden-start decision: reads and deletes "relaunch-hidden"; answers
// (hidden, marker existed).
std::pair<bool, bool> decide_hidden_start(Store& store, const std::vector<std::string>& args);

}  // namespace corvane
