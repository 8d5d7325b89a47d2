// Start-up, memory and CPU of the desktop host, measured side by side with a
// bare page on the same web-view stack (bench/control/bare_page.cpp) in one
// Xvfb. Runs alternate: control, program, control, program, ...
//
// Each run: start (fresh data folders, a session bus of its own); the time
// from process start to the splash page having loaded (the control: to its
// first script); the hand-off (the window "main" on screen); the tree's
// proportional memory (UI, web and network processes: Pss from
// /proc/PID/smaps_rollup over the process tree) at the sample times after
// the hand-off and the CPU time used until the last of them; then main is
// closed to the tray (a window-manager close request; the control's window
// stays) and the same again. Ratios program / control per pair of runs, and
// medians over all pairs. Figures are printed, never judged.
//
//   bench_startup [--runs N] [--shown S1,S2] [--tray S1,S2] [--program P] [--control C] [--smaps DIR]
//   bench_startup --soak SECONDS [--every S] [--program P]
//
// --runs: pairs of runs (default 5). --shown, --tray: sample times in seconds
// after the hand-off and after the close to the tray (default 5,60); the CPU
// time is counted up to the last one. --soak: the program alone, signed in
// against the fake services, the account poll every 200 ms, a chat open, a
// message and a notice every 2.5 s; prints the UI process's RSS, threads and
// descriptors and the web process's RSS every --every seconds (default 30).
// --smaps: keeps a copy of every process's smaps at each sample, for a
// closer look at where the memory is.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_services.hpp"
#include "support.hpp"

// After the program's headers: Xlib defines macros such as Status.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string proc(int pid, const char* file) { return slurp("/proc/" + std::to_string(pid) + "/" + file); }

void sleep_until(Clock::time_point t) { std::this_thread::sleep_until(t); }

// ---- Processes

// The fields after the command name of /proc/PID/stat, from field 3 on.
std::vector<std::string> stat_fields(int pid) {
  std::string stat = proc(pid, "stat");
  auto close = stat.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

std::vector<int> tree(int root) {
  std::map<int, int> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    auto f = stat_fields(std::stoi(name));
    if (f.size() > 1) parent[std::stoi(name)] = std::stoi(f[1]);
  }
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (auto [pid, pp] : parent)
      if (pp == out[i]) out.push_back(pid);
  return out;
}

// The process running `exe` at or below `root`.
std::optional<int> find_exe(int root, const fs::path& exe) {
  std::error_code ec;
  fs::path want = fs::canonical(exe, ec);
  for (int pid : tree(root)) {
    fs::path got = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && got == want) return pid;
  }
  return std::nullopt;
}

std::string comm(int pid) {
  std::string c = proc(pid, "comm");
  while (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

// A "Key:   N kB" line of a /proc file, in KiB.
long field_kib(const std::string& text, const char* key) {
  std::istringstream in(text);
  std::size_t n = std::strlen(key);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return 0;
}

struct Mem {
  long pss = 0, anon = 0, file = 0, shmem = 0;  // KiB
  Mem& operator+=(const Mem& o) {
    pss += o.pss, anon += o.anon, file += o.file, shmem += o.shmem;
    return *this;
  }
};

Mem rollup(int pid) {
  std::string t = proc(pid, "smaps_rollup");
  return Mem{field_kib(t, "Pss"), field_kib(t, "Pss_Anon"), field_kib(t, "Pss_File"), field_kib(t, "Pss_Shmem")};
}

enum Kind { kUi, kWeb, kNet, kOther, kKinds };

Kind kind_of(int pid, int ui) {
  if (pid == ui) return kUi;
  std::string c = comm(pid);
  if (c.rfind("WebKitWebProces", 0) == 0) return kWeb;
  if (c.rfind("WebKitNetworkPr", 0) == 0) return kNet;
  return kOther;
}

struct Sample {
  Mem total;
  Mem part[kKinds];
};

Sample sample_tree(int ui) {
  Sample s;
  for (int p : tree(ui)) {
    Mem m = rollup(p);
    s.total += m;
    s.part[kind_of(p, ui)] += m;
  }
  return s;
}

// utime + stime of the tree, in seconds.
double cpu_seconds(int ui) {
  double ticks = 0;
  for (int p : tree(ui)) {
    auto f = stat_fields(p);
    if (f.size() > 12) ticks += std::stod(f[11]) + std::stod(f[12]);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- A child program with its standard error read on a thread of its own
// (so a chatty program never blocks on a full pipe).

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] { read_loop(); });
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }

  // The first line that contains `text`, waiting until `deadline`.
  std::optional<std::string> wait_line(const std::string& text, Clock::time_point deadline) {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      for (const auto& l : lines_)
        if (l.find(text) != std::string::npos) return l;
      if (eof_) return std::nullopt;
      if (cv_.wait_until(g, deadline) == std::cv_status::timeout) return std::nullopt;
    }
  }
  std::string tail(std::size_t n) {
    std::lock_guard<std::mutex> g(m_);
    std::string out;
    for (std::size_t i = lines_.size() > n ? lines_.size() - n : 0; i < lines_.size(); ++i)
      out += "  | " + lines_[i] + "\n";
    return out;
  }

  void stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!gone) std::this_thread::sleep_for(100ms);
      }
      kill(-pid_, SIGKILL);
      if (!gone) waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void read_loop() {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::lock_guard<std::mutex> g(m_);
      for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
        lines_.push_back(buf.substr(0, nl));
        if (lines_.size() > 5000) lines_.erase(lines_.begin(), lines_.begin() + 1000);
      }
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> g(m_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

// ---- The X server all runs share, and the windows on it.

class XServer {
 public:
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string num;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (num.empty()) return false;
    name_ = ":" + num;
    dpy_ = XOpenDisplay(name_.c_str());
    if (!dpy_) return false;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go under us
    return true;
  }
  ~XServer() {
    if (dpy_) XCloseDisplay(dpy_);
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

  // A top-level window with this role (the hosts set it to the label).
  Window find(const std::string& role) {
    Window root_ret, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    Atom role_atom = XInternAtom(dpy_, "WM_WINDOW_ROLE", False);
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, kids[i], role_atom, 0, 64, False, AnyPropertyType, &type, &format, &items, &after,
                             &data) == Success &&
          data) {
        if (role == reinterpret_cast<char*>(data)) found = kids[i];
        XFree(data);
      }
    }
    if (kids) XFree(kids);
    return found;
  }
  bool viewable(const std::string& role) {
    Window w = find(role);
    XWindowAttributes a;
    return w && XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }
  // The window's top-left corner on the screen.
  std::pair<int, int> origin(const std::string& role) {
    Window w = find(role), child;
    int x = 0, y = 0;
    if (w) XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return {x, y};
  }
  // What a window manager sends when the user closes the window.
  bool request_close(const std::string& role) {
    Window w = find(role);
    if (!w) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XFlush(dpy_);
    return true;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* dpy_ = nullptr;
};

bool wait_for(const std::function<bool()>& cond, Clock::time_point deadline, std::chrono::milliseconds step = 50ms) {
  while (Clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
  }
  return cond();
}

// ---- One run

struct Options {
  int runs = 5;
  std::vector<int> shown{5, 60}, tray{5, 60};
  fs::path program, control;
  int soak = 0, every = 30;
  fs::path smaps_dir;  // --smaps DIR: each sample's /proc/PID/smaps kept there
};

struct Run {
  bool ok = false;
  std::string failure;
  double start_ms = -1;  // the program: splash page loaded; the control: first script
  std::vector<Sample> shown, tray;
  double cpu_shown = 0, cpu_tray = 0;
};

// Fresh per-run folders and the variables that point the program at them.
std::map<std::string, std::string> run_env(const fs::path& tmp, const std::string& display) {
  for (const char* d : {"data", "run", "config", "share", "cache"}) fs::create_directories(tmp / d);
  ::chmod((tmp / "run").c_str(), 0700);
  return {
      {"DISPLAY", display},
      {"CORVANE_DATA_DIR", (tmp / "data").string()},
      {"XDG_RUNTIME_DIR", (tmp / "run").string()},
      {"XDG_CONFIG_HOME", (tmp / "config").string()},
      {"XDG_DATA_HOME", (tmp / "share").string()},
      {"XDG_CACHE_HOME", (tmp / "cache").string()},
      {"CORVANE_NO_UPDATE", "1"},
      {"CORVANE_NO_AUTOSTART", "1"},
      {"CORVANE_BENCH_STARTUP", "1"},
      // Every outside address on a closed loopback port: the start-up calls
      // fail at once, the same in every run.
      {"CORVANE_API", "http://127.0.0.1:9"},
      {"CORVANE_MANIFEST_URL", "http://127.0.0.1:9/version_manifest_v2.json"},
      {"CORVANE_CLIENT_MANIFEST", "http://127.0.0.1:9/manifest.json"},
      {"CORVANE_DISCORD_IPC", (tmp / "run" / "no-discord").string()},
  };
}

// Copies of the tree's smaps files, for a closer look at one sample.
void keep_smaps(const fs::path& dir, const std::string& tag, int ui) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (int p : tree(ui)) {
    std::ofstream out(dir / (tag + "-" + comm(p) + "-" + std::to_string(p) + ".smaps"));
    out << proc(p, "smaps");
  }
}

Run run_once(XServer& x, const fs::path& exe, bool control, const Options& o, int index) {
  Run r;
  corvane::test::TempDir tmp;
  auto env = run_env(tmp.path(), x.name());
  Child child({"dbus-run-session", "--", exe.string()}, env);
  auto t0 = Clock::now();
  auto fail = [&](std::string why) {
    r.failure = why + "\n" + child.tail(15);
    return r;
  };

  // Start-up.
  const std::string mark = control ? "bare first-script " : "corvane-bench loaded splash ";
  auto line = child.wait_line(mark, t0 + 90s);
  if (!line) return fail("no start-up line within 90 s");
  r.start_ms = std::strtod(line->c_str() + line->find(mark) + mark.size(), nullptr);

  // The hand-off: main on screen.
  if (!wait_for([&] { return x.viewable("main"); }, Clock::now() + 90s)) return fail("main did not show within 90 s");
  auto handoff = Clock::now();
  auto ui = find_exe(child.pid(), exe);
  if (!ui) return fail("the program's process was not found");

  auto phase = [&](Clock::time_point from, const std::vector<int>& at, std::vector<Sample>& out, double& cpu) {
    double c0 = cpu_seconds(*ui);
    for (int s : at) {
      sleep_until(from + std::chrono::seconds(s));
      out.push_back(sample_tree(*ui));
      if (!o.smaps_dir.empty())
        keep_smaps(o.smaps_dir,
                   "run" + std::to_string(index) + "-" + (control ? "control" : "program") + "-" +
                       (&out == &r.shown ? "shown" : "tray") + std::to_string(s) + "s",
                   *ui);
    }
    cpu = cpu_seconds(*ui) - c0;
  };
  phase(handoff, o.shown, r.shown, r.cpu_shown);

  // Closed to the tray (the control keeps its window).
  auto closed = Clock::now();
  if (!control) {
    x.request_close("main");
    if (!wait_for([&] { return !x.viewable("main"); }, Clock::now() + 10s))
      return fail("main did not close to the tray");
    closed = Clock::now();
    if (!find_exe(child.pid(), exe)) return fail("the program ended on the close");
  }
  phase(closed, o.tray, r.tray, r.cpu_tray);
  r.ok = true;
  return r;
}

// ---- Output

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_run(const char* who, int i, const Run& r, const Options& o) {
  if (!r.ok) {
    std::printf("run %d %-8s failed: %s\n", i, who, r.failure.c_str());
    return;
  }
  std::printf("run %d %-8s start %6.0f ms", i, who, r.start_ms);
  auto print_phase = [](const char* name, const std::vector<int>& at, const std::vector<Sample>& s) {
    for (std::size_t k = 0; k < s.size(); ++k)
      std::printf(" | %s+%ds %6.1f (ui %5.1f web %6.1f net %5.1f)", name, at[k], mib(s[k].total.pss),
                  mib(s[k].part[kUi].pss), mib(s[k].part[kWeb].pss), mib(s[k].part[kNet].pss));
  };
  print_phase("shown", o.shown, r.shown);
  print_phase("tray", o.tray, r.tray);
  std::printf(" | cpu shown %.2f s tray %.2f s\n", r.cpu_shown, r.cpu_tray);
  // The web process apart: anonymous, file-backed and shared memory.
  auto web = [](const char* name, const std::vector<int>& at, const std::vector<Sample>& s) {
    for (std::size_t k = 0; k < s.size(); ++k) {
      const Mem& m = s[k].part[kWeb];
      std::printf("        web %s+%ds: pss %.1f anon %.1f file %.1f shmem %.1f MiB\n", name, at[k], mib(m.pss),
                  mib(m.anon), mib(m.file), mib(m.shmem));
    }
  };
  web("shown", o.shown, r.shown);
  web("tray", o.tray, r.tray);
}

// Ratios of one pair, by name, in a fixed order.
std::vector<std::pair<std::string, double>> ratios(const Run& p, const Run& c, const Options& o) {
  std::vector<std::pair<std::string, double>> out;
  auto div = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  out.emplace_back("splash loaded / control first script", div(p.start_ms, c.start_ms));
  auto phase = [&](const char* name, const std::vector<int>& at, const std::vector<Sample>& ps,
                   const std::vector<Sample>& cs) {
    for (std::size_t k = 0; k < at.size() && k < ps.size() && k < cs.size(); ++k) {
      std::string when = std::string(name) + "+" + std::to_string(at[k]) + "s";
      out.emplace_back("tree pss " + when, div(ps[k].total.pss, cs[k].total.pss));
      out.emplace_back("web pss  " + when, div(ps[k].part[kWeb].pss, cs[k].part[kWeb].pss));
    }
  };
  phase("shown", o.shown, p.shown, c.shown);
  phase("tray", o.tray, p.tray, c.tray);
  out.emplace_back("cpu shown", div(p.cpu_shown, c.cpu_shown));
  out.emplace_back("cpu tray", div(p.cpu_tray, c.cpu_tray));
  return out;
}

std::vector<int> parse_times(const char* s) {
  std::vector<int> out;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, ',');)
    if (int v = std::atoi(part.c_str()); v > 0) out.push_back(v);
  std::sort(out.begin(), out.end());
  return out.empty() ? std::vector<int>{5} : out;
}

int compare(XServer& x, const Options& o) {
  std::printf(
      "program: %s\ncontrol: %s\ndisplay: %s; %d pairs of runs, samples at shown+%s and tray+%s s\n\n",
      o.program.c_str(), o.control.c_str(), x.name().c_str(), o.runs,
      [&] {
        std::string s;
        for (int t : o.shown) s += (s.empty() ? "" : ",") + std::to_string(t);
        return s;
      }()
          .c_str(),
      [&] {
        std::string s;
        for (int t : o.tray) s += (s.empty() ? "" : ",") + std::to_string(t);
        return s;
      }()
          .c_str());
  std::map<std::string, std::vector<double>> all;
  std::vector<std::string> order;
  std::vector<double> p_start, c_start, p_cpu_s, p_cpu_t, c_cpu_s, c_cpu_t;
  std::map<std::string, std::vector<double>> p_mem, c_mem;
  for (int i = 1; i <= o.runs; ++i) {
    Run c = run_once(x, o.control, true, o, i);
    print_run("control", i, c, o);
    std::fflush(stdout);
    Run p = run_once(x, o.program, false, o, i);
    print_run("program", i, p, o);
    if (!c.ok || !p.ok) continue;
    std::printf("run %d ratios:", i);
    for (auto& [name, v] : ratios(p, c, o)) {
      if (all[name].empty()) order.push_back(name);
      all[name].push_back(v);
      std::printf(" %s %.3f;", name.c_str(), v);
    }
    std::printf("\n\n");
    std::fflush(stdout);
    p_start.push_back(p.start_ms), c_start.push_back(c.start_ms);
    p_cpu_s.push_back(p.cpu_shown), p_cpu_t.push_back(p.cpu_tray);
    c_cpu_s.push_back(c.cpu_shown), c_cpu_t.push_back(c.cpu_tray);
    auto keep = [](std::map<std::string, std::vector<double>>& to, const Run& r, const Options& o) {
      for (std::size_t k = 0; k < r.shown.size(); ++k) {
        to["shown+" + std::to_string(o.shown[k]) + "s tree"].push_back(mib(r.shown[k].total.pss));
        to["shown+" + std::to_string(o.shown[k]) + "s web"].push_back(mib(r.shown[k].part[kWeb].pss));
      }
      for (std::size_t k = 0; k < r.tray.size(); ++k) {
        to["tray+" + std::to_string(o.tray[k]) + "s tree"].push_back(mib(r.tray[k].total.pss));
        to["tray+" + std::to_string(o.tray[k]) + "s web"].push_back(mib(r.tray[k].part[kWeb].pss));
      }
    };
    keep(p_mem, p, o);
    keep(c_mem, c, o);
  }
  if (order.empty()) {
    std::printf("no complete pair of runs\n");
    return 1;
  }
  std::size_t n = all[order[0]].size();
  std::printf("medians over %zu pairs:\n", n);
  std::printf("  %-40s %9s %9s\n", "", "program", "control");
  std::printf("  %-40s %9.0f %9.0f ms\n", "start-up (splash loaded / first script)", median(p_start), median(c_start));
  for (auto& [name, v] : p_mem)
    std::printf("  %-40s %9.1f %9.1f MiB\n", (name + " pss").c_str(), median(v), median(c_mem[name]));
  std::printf("  %-40s %9.2f %9.2f s\n", "cpu over the shown phase", median(p_cpu_s), median(c_cpu_s));
  std::printf("  %-40s %9.2f %9.2f s\n", "cpu over the tray phase", median(p_cpu_t), median(c_cpu_t));
  std::printf("  ratios (program / control, median of the pairs' ratios):\n");
  for (auto& name : order) std::printf("    %-40s %6.3f\n", name.c_str(), median(all[name]));
  return 0;
}

// ---- Soak: the program alone, busy, for a long time.

long status_field(int pid, const char* key) {
  std::string t = proc(pid, "status");
  std::istringstream in(t);
  std::size_t n = std::strlen(key);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return 0;
}

long count_fds(int pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

int xdotool(const std::string& display, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> a{const_cast<char*>("xdotool")};
    for (auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp("xdotool", a.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int soak(XServer& x, const Options& o) {
  corvane::fakes::FakeServices::Options fo;
  fo.auto_approve = true;
  corvane::fakes::FakeServices fakes(fo);
  corvane::test::TempDir tmp;
  auto env = run_env(tmp.path(), x.name());
  env["CORVANE_API"] = fakes.base_url();
  env["CORVANE_MANIFEST_URL"] = fakes.manifest_url();
  env["CORVANE_CLIENT_MANIFEST"] = fakes.client_manifest_url();
  env["CORVANE_TEST_POLL_MS"] = "200";
  env["CORVANE_NO_BROWSER"] = "1";
  // Signed in: the token file in its plain form, which the program accepts.
  {
    std::ofstream t(tmp.path() / "data" / "token");
    t << fakes.issue_token();
  }
  std::printf("soak: %s for %d s against %s; samples every %d s\n", o.program.c_str(), o.soak, fakes.base_url().c_str(),
              o.every);
  Child child({"dbus-run-session", "--", o.program.string()}, env);
  if (!wait_for([&] { return x.viewable("main"); }, Clock::now() + 90s)) {
    std::printf("soak: main did not show within 90 s\n%s", child.tail(15).c_str());
    return 1;
  }
  auto ui = find_exe(child.pid(), o.program);
  if (!ui) return 1;
  std::this_thread::sleep_for(3s);

  // A chat open: the Friends page (Ctrl+5), then the first friend's row.
  const std::string friend_id = "u-1002";
  auto [wx, wy] = x.origin("main");
  xdotool(x.name(), {"mousemove", std::to_string(wx + 640), std::to_string(wy + 400)});
  xdotool(x.name(), {"key", "ctrl+5"});
  std::this_thread::sleep_for(2s);
  // The first row of the friends list, below its heading (the fixture's
  // friend request comes first).
  auto chat_polled = [&] { return !fakes.requests_to("/api/launcher/chat/" + friend_id).empty(); };
  for (int y : {200, 180, 220, 160, 240, 260, 140, 280}) {
    if (chat_polled()) break;
    xdotool(x.name(), {"mousemove", std::to_string(wx + 330), std::to_string(wy + y), "click", "1"});
    std::this_thread::sleep_for(1500ms);
  }
  std::printf("soak: chat with %s %s\n", friend_id.c_str(), chat_polled() ? "open" : "NOT open (the click missed)");
  xdotool(x.name(), {"mousemove", std::to_string(wx + 1100), std::to_string(wy + 60)});

  std::atomic<bool> stop{false};
  std::thread activity([&] {
    for (int i = 0; !stop; ++i) {
      fakes.receive_message(friend_id, "soak message " + std::to_string(i));
      fakes.add_notification("FRIEND_REQUEST", "u-1005");
      for (int k = 0; k < 25 && !stop; ++k) std::this_thread::sleep_for(100ms);
    }
  });

  auto web_pid = [&]() -> int {
    for (int p : tree(*ui))
      if (kind_of(p, *ui) == kWeb) return p;
    return 0;
  };
  std::printf("%8s %10s %8s %6s %10s %8s %10s %8s\n", "s", "ui rss", "threads", "fds", "web rss", "web thr", "tree pss",
              "polls");
  auto t0 = Clock::now();
  long first_rss = 0, last_rss = 0, first_thr = 0, last_thr = 0;
  for (int s = 0; s <= o.soak; s += o.every) {
    sleep_until(t0 + std::chrono::seconds(s));
    if (!find_exe(child.pid(), o.program)) {
      std::printf("soak: the program ended\n%s", child.tail(15).c_str());
      break;
    }
    int w = web_pid();
    long rss = status_field(*ui, "VmRSS"), thr = status_field(*ui, "Threads");
    if (s == 0) first_rss = rss, first_thr = thr;
    last_rss = rss, last_thr = thr;
    std::printf("%8d %10.1f %8ld %6ld %10.1f %8ld %10.1f %8zu\n", s, mib(rss), thr, count_fds(*ui),
                w ? mib(status_field(w, "VmRSS")) : 0.0, w ? status_field(w, "Threads") : 0L,
                mib(sample_tree(*ui).total.pss), fakes.requests_to("/api/launcher/notifications").size());
    std::fflush(stdout);
  }
  stop = true;
  activity.join();
  std::printf("soak: ui rss %.1f -> %.1f MiB, threads %ld -> %ld\n", mib(first_rss), mib(last_rss), first_thr,
              last_thr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--runs") o.runs = std::max(1, std::atoi(next()));
    else if (a == "--shown") o.shown = parse_times(next());
    else if (a == "--tray") o.tray = parse_times(next());
    else if (a == "--program") o.program = next();
    else if (a == "--control") o.control = next();
    else if (a == "--soak") o.soak = std::max(1, std::atoi(next()));
    else if (a == "--every") o.every = std::max(1, std::atoi(next()));
    else if (a == "--smaps") o.smaps_dir = next();
    else {
      std::fprintf(
          stderr,
          "usage: bench_startup [--runs N] [--shown S1,S2] [--tray S1,S2] [--program P] [--control C] [--smaps DIR]\n"
          "       bench_startup --soak SECONDS [--every S] [--program P]\n");
      return 2;
    }
  }
  fs::path bin = CORVANE_BINARY_DIR;
  if (o.program.empty()) o.program = bin / "corvane-servers";
  if (o.control.empty()) o.control = bin / "bench" / "bench_bare_page";
  for (const fs::path& p : {o.program, o.control}) {
    if (!fs::exists(p)) {
      std::fprintf(stderr, "bench_startup: %s does not exist\n", p.c_str());
      return 1;
    }
  }
  o.program = fs::canonical(o.program);
  o.control = fs::canonical(o.control);
  XServer x;
  if (!x.start()) {
    std::fprintf(stderr, "bench_startup: Xvfb did not start\n");
    return 1;
  }
  return o.soak > 0 ? soak(x, o) : compare(x, o);
}
