// Two copies of the program on one data folder and one game folder: this
// test's own, and the real program on its browser host in a process of its
// own. Their writers of one folder take turns across the two processes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "fake_services.hpp"
#include "program.hpp"
#include "store/write_atomic.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::fakes::FakeServices;

namespace {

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

struct TwoCopies : test::Program {
  FakeServices fake;
  TwoCopies() {
    fs::create_directories(dir / "bin");
    fs::copy_file(test::fixture("launcher/fake-launcher.sh"), dir / "bin" / "fake-launcher.sh");
    env["CORVANE_NO_AUTOSTART"] = "1";
    env["CORVANE_NO_BROWSER"] = "1";
    env["CORVANE_API"] = fake.base_url();
    env["CORVANE_MANIFEST_URL"] = fake.manifest_url();
    env["CORVANE_CLIENT_MANIFEST"] = fake.client_manifest_url();
    env["CORVANE_MC_DIR"] = mc().string();
    env["CORVANE_PROFILES_DIR"] = (dir / "profiles").string();
    env["CORVANE_OFFICIAL_LAUNCHER"] = (dir / "bin" / "fake-launcher.sh").string();
    env["PATH"] = "/usr/bin:/bin";
    Program::start();
    fs::create_directories(mc());
  }
  fs::path mc() const { return dir / "mc"; }
};

}  // namespace

// This copy is in the middle of rewriting the launcher's profile file when
// the other copy's launch reaches it: the other waits for its turn and then
// adds its entry to what this one wrote, so both entries stay.
TEST(TwoCopies, ALaunchInAnotherCopyWaitsForThisCopysProfileWrite) {
  TwoCopies c;
  OtherCopy other(c.env);
  ASSERT_GT(other.port, 0) << "the program on its browser host did not start";
  const fs::path file = c.mc() / "launcher_profiles.json";
  {
    auto turn = std::make_optional(FolderLock::take(c.mc()));
    ASSERT_TRUE(turn->ok()) << turn->error();
    auto launch = std::async(std::launch::async, [&] {
      return other.invoke("prepare_and_launch", Json{{"version", "1.21.4"}, {"open", false}, {"forceSync", false}});
    });
    ASSERT_TRUE(test::wait_until([&] { return other.saw(R"({"id":"profile","state":"run")"); }));
    // This copy's own rewrite, on what it read before the other got there.
    Json profiles = Json{{"profiles", {{"this-copy", {{"name", "This copy"}, {"type", "custom"}}}}}};
    ASSERT_TRUE(write_atomic(file, dump_pretty(profiles) + "\n").ok());
    turn.reset();  // this copy's turn ends
    auto answer = launch.get();
    EXPECT_EQ(answer.first, 200) << answer.second;
  }
  auto profiles = parse_json(test::read_text(file));
  ASSERT_TRUE(profiles.ok());
  EXPECT_TRUE((*profiles)["profiles"].contains("this-copy")) << profiles->dump();
  EXPECT_TRUE((*profiles)["profiles"].contains("corvane-1.21.4")) << profiles->dump();

  // Both copies launching at once: every entry stays.
  auto theirs = std::async(std::launch::async, [&] {
    return other.invoke("prepare_and_launch", Json{{"version", "1.20.6"}, {"open", false}, {"forceSync", false}});
  });
  auto ours = c.host.invoke("prepare_and_launch", Json{{"version", "1.21.1"}, {"open", false}, {"forceSync", false}});
  EXPECT_TRUE(ours.ok) << ours.value.dump();
  EXPECT_EQ(theirs.get().first, 200);
  profiles = parse_json(test::read_text(file));
  ASSERT_TRUE(profiles.ok());
  for (const char* id : {"this-copy", "corvane-1.21.4", "corvane-1.20.6", "corvane-1.21.1"})
    EXPECT_TRUE((*profiles)["profiles"].contains(id)) << id << ": " << profiles->dump();
}
