// How long one process scan (what the launcher status check and the game
// watcher run) takes with many processes of the user's own running.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/launcher.hpp"
#include "os/process.hpp"

// Declared here so posix_spawnp can pass this process's environment to each child.
extern char** environ;

int main(int argc, char** argv) {
  // Parsed with atoi and not checked: a child count of zero or less starts no children, and zero
  // rounds leave ms empty.
  const int children = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  std::vector<pid_t> pids;
  // Each child is "sleep 600", long enough to outlive the scans. The first spawn failure stops the
  // loop, and the children already started are kept and counted.
  for (int i = 0; i < children; ++i) {
    char prog[] = "sleep";
    char secs[] = "600";
    char* args[] = {prog, secs, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, args, environ) != 0) {
      std::fprintf(stderr, "could only start %d children\n", i);
      break;
    }
    pids.push_back(pid);
  }

  const std::size_t listed = corvane::os::list_processes().size();
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    // Only the scan is timed, and its result is discarded.
    auto scan = corvane::scan_processes(corvane::Env::process());
    auto t1 = std::chrono::steady_clock::now();
    (void)scan;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }

  // Every child is killed first and then reaped, so none is left behind as a zombie.
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);

  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("process scan: %zu children, %zu processes listed, %d rounds\n", pids.size(), listed, rounds);
  // After sorting, ms[size / 2] is the median; with the default 5 rounds that is ms[2].
  if (!ms.empty())
    std::printf("  min %.2f ms  median %.2f ms  mean %.2f ms  max %.2f ms\n", ms.front(), ms[ms.size() / 2],
                sum / static_cast<double>(ms.size()), ms.back());
  return 0;
}
