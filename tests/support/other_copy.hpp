// Another copy of the program for tests of two copies at once: the real
// program on its browser host, in a process of its own. Header-only.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace corvane::test {

// The program on its browser host with `env` alone, until the test ends.
struct OtherCopy {
  pid_t pid = -1;
  std::string host;
  int port = 0;
  std::string key;
  std::thread events_thread;
  std::mutex m;
  std::string events;

  explicit OtherCopy(const std::map<std::string, std::string>& env) {
    int out[2];
    if (::pipe(out) != 0) return;
    std::vector<std::string> vars;
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> envp, argv;
      for (auto& v : vars) envp.push_back(v.data());
      envp.push_back(nullptr);
      std::string bin = std::string(CORVANE_BINARY_DIR) + "/corvane-servers";
      std::string flag = "--browser-host", listen = "127.0.0.1:0";
      argv = {bin.data(), flag.data(), listen.data(), nullptr};
      ::execve(bin.c_str(), argv.data(), envp.data());
      std::_Exit(127);
    }
    ::close(out[1]);
    // "browser-host http://127.0.0.1:PORT KEY"
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "browser-host http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) return;
    auto space = line.find(' ', prefix.size());
    port = std::stoi(line.substr(prefix.size(), space - prefix.size()));
    key = line.substr(space + 1);
    host = "127.0.0.1";
    // Every event the program sends, as the page's event stream gets it;
    // the stream ends with the process.
    events_thread = std::thread([this] {
      httplib::Client cli(host, port);
      cli.set_read_timeout(std::chrono::seconds(300));
      cli.Get("/events?label=main", {{"X-Invoke-Key", key}}, [this](const char* data, size_t n) {
        std::lock_guard<std::mutex> g(m);
        events.append(data, n);
        return true;
      });
    });
  }
  ~OtherCopy() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (events_thread.joinable()) events_thread.join();
  }
  bool saw(const std::string& text) {
    std::lock_guard<std::mutex> g(m);
    return events.find(text) != std::string::npos;
  }
  // (status, body) of a command from the main window.
  std::pair<int, std::string> invoke(const std::string& name, const Json& args) {
    httplib::Client cli(host, port);
    cli.set_read_timeout(std::chrono::seconds(120));
    auto r = cli.Post("/ipc/" + name, {{"X-Invoke-Key", key}, {"X-Window-Label", "main"}}, dump_compact(args),
                      "application/json");
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
};

}  // namespace corvane::test
