// Start-up of the desktop host: starts the program under Xvfb (when no display
// is set) with a fresh data folder and prints, per run, the time from the
// program's process start to its splash page and its main page having loaded,
// and the proportional memory (Pss) of the program with its WebKit processes.
//
//   bench_startup [PROGRAM] [--runs N]
//
// PROGRAM defaults to the build's corvane-servers, else its smoke_gtk_host.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// pid -> parent pid, for every process we can read.
std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = slurp(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

std::vector<int> tree(int root) {
  auto pp = parents();
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (auto [pid, parent] : pp)
      if (parent == out[i]) out.push_back(pid);
  return out;
}

// The program's own process below `root` (itself when not wrapped).
std::optional<int> find_program(int root, const fs::path& program) {
  std::error_code ec;
  fs::path want = fs::canonical(program, ec);
  for (int pid : tree(root)) {
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe == want) return pid;
  }
  return std::nullopt;
}

long pss_kib(int pid) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  return 0;
}

std::string comm(int pid) {
  std::string c = slurp("/proc/" + std::to_string(pid) + "/comm");
  while (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

struct Run {
  double splash_ms = -1, main_ms = -1, wall_splash_ms = -1;
  long pss_total = 0;
  std::vector<std::pair<std::string, long>> parts;
  bool ok = false;
};

Run run_once(const fs::path& program) {
  Run r;
  corvane::test::TempDir tmp;
  for (const char* d : {"data", "run", "config", "share", "cache"}) fs::create_directories(tmp / d);
  ::chmod((tmp / "run").c_str(), 0700);

  int out[2];
  if (pipe(out) != 0) return r;
  auto t0 = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(out[1], 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    close(out[0]);
    close(out[1]);
    auto set = [&](const char* k, const fs::path& v) { setenv(k, v.c_str(), 1); };
    set("CORVANE_DATA_DIR", tmp / "data");
    set("XDG_RUNTIME_DIR", tmp / "run");
    set("XDG_CONFIG_HOME", tmp / "config");
    set("XDG_DATA_HOME", tmp / "share");
    set("XDG_CACHE_HOME", tmp / "cache");
    setenv("CORVANE_NO_UPDATE", "1", 1);
    setenv("CORVANE_NO_AUTOSTART", "1", 1);
    setenv("CORVANE_BENCH_STARTUP", "1", 1);
    setenv("CORVANE_API", "http://127.0.0.1:9", 1);
    if (std::getenv("DISPLAY")) {
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    } else {
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", "dbus-run-session", "--",
             program.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(out[1]);

  std::string buf;
  auto deadline = t0 + std::chrono::seconds(90);
  while ((r.splash_ms < 0 || r.main_ms < 0) && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      char label[32] = "";
      double ms = -1;
      if (std::sscanf(line.c_str(), "corvane-bench loaded %31s %lf", label, &ms) == 2) {
        if (std::strcmp(label, "splash") == 0 && r.splash_ms < 0) {
          r.splash_ms = ms;
          r.wall_splash_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        if (std::strcmp(label, "main") == 0 && r.main_ms < 0) r.main_ms = ms;
      } else if (line.find("no display") != std::string::npos) {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
  }

  if (r.splash_ms >= 0) {
    // Let the pages settle before the memory is counted.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (auto pid = find_program(child, program)) {
      for (int p : tree(*pid)) {
        long k = pss_kib(p);
        r.pss_total += k;
        r.parts.emplace_back(comm(p), k);
      }
      r.ok = true;
    }
  }

  if (auto pid = find_program(child, program)) kill(*pid, SIGTERM);
  kill(-child, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) {
      child = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (child) {
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(out[0]);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path program;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      program = a;
  }
  if (program.empty()) {
    fs::path bin = CORVANE_BINARY_DIR;
    program = fs::exists(bin / "corvane-servers") ? bin / "corvane-servers" : bin / "smoke_gtk_host";
  }
  if (!fs::exists(program)) {
    std::fprintf(stderr, "bench_startup: %s does not exist\n", program.c_str());
    return 1;
  }
  std::printf("program: %s\n", program.c_str());
  std::printf("%-4s %14s %14s %16s %10s\n", "run", "splash ms", "main ms", "splash wall ms", "Pss MiB");
  std::vector<double> splash, mem;
  for (int i = 1; i <= runs; ++i) {
    Run r = run_once(program);
    if (!r.ok) {
      std::printf("%-4d failed (no splash page within 90 s, or the program ended)\n", i);
      continue;
    }
    std::printf("%-4d %14.0f %14.0f %16.0f %10.1f\n", i, r.splash_ms, r.main_ms, r.wall_splash_ms,
                r.pss_total / 1024.0);
    if (i == 1)
      for (auto& [name, k] : r.parts) std::printf("       %-20s %8.1f MiB\n", name.c_str(), k / 1024.0);
    splash.push_back(r.splash_ms);
    mem.push_back(r.pss_total / 1024.0);
  }
  if (splash.empty()) return 1;
  std::sort(splash.begin(), splash.end());
  std::sort(mem.begin(), mem.end());
  std::printf("median: splash page loaded %.0f ms after process start; Pss %.1f MiB (program and WebKit processes)\n",
              splash[splash.size() / 2], mem[mem.size() / 2]);
  std::printf("(splash/main ms: from the program's process start; splash wall ms: from this program's fork, "
              "including Xvfb start-up when wrapped)\n");
  return 0;
}
