// corvane-test-copy ROLE JSON: one piece of the program as another copy of it
// runs it. Roles:
//   guard-first    {"dirs", "log"}: takes the single-instance guard, appends
//                  each later start to "log" as a JSON line, makes "log".ready
//                  once it listens, and waits to be killed (exit 3: not first)
//   guard-second   {"dirs", "args", "cwd"}: exit 0 when it handed over, 1 when
//                  it found no running instance
//   guard-intruder {"socket"}: as another user (uid 65534), sends a start to
//                  the socket; exit 0 when it got no acknowledgement
//   set-token      {"data", "secrets", "token"}: waits for a byte on standard
//                  input, then saves the token as a sign-in does (exit 0: saved)
// Exit 2: an error, told on the error stream.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/single_instance.hpp"
#include "store/store.hpp"
#include "util/json.hpp"

using namespace corvane;

namespace {

std::vector<fs::path> dirs_of(const Json& a) {
  std::vector<fs::path> out;
  for (const auto& d : a.at("dirs")) out.emplace_back(d.get<std::string>());
  return out;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "corvane-test-copy: %s\n", what.c_str());
  return 2;
}

int guard_first(const Json& a) {
  const fs::path log = a.at("log").get<std::string>();
  auto r = platform::acquire_single_instance(
      dirs_of(a), {"first"}, "/", [log](std::vector<std::string> args, std::string cwd) {
        std::ofstream(log, std::ios::app) << dump_compact(Json{{"args", args}, {"cwd", cwd}}) << "\n";
      });
  if (!r) return fail(r.error());
  if (*r != platform::GuardOutcome::First) return 3;
  std::ofstream(log.string() + ".ready") << "";
  for (;;) ::pause();
}

int guard_second(const Json& a) {
  auto r = platform::acquire_single_instance(dirs_of(a), a.at("args").get<std::vector<std::string>>(),
                                             a.at("cwd").get<std::string>(), nullptr);
  if (!r) return fail(r.error());
  return *r == platform::GuardOutcome::HandedOver ? 0 : 1;
}

int guard_intruder(const Json& a) {
  const std::string socket_path = a.at("socket").get<std::string>();
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 5;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return fail("socket path too long");
  std::strcpy(addr.sun_path, socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 6;
  std::string msg = R"({"args":["intruder"],"cwd":"/"})";
  (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char buf[16];
  return ::read(fd, buf, sizeof buf) > 0 ? 7 : 0;  // no acknowledgement either
}

int set_token_role(const Json& a) {
  Store store(a.at("data").get<std::string>(), default_settings(), std::nullopt, a.at("secrets").get<std::string>());
  char go = 0;
  if (::read(0, &go, 1) != 1) return fail("no start signal");
  Status saved = set_token(store, a.at("token").get<std::string>());
  return saved ? 0 : fail(saved.error());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: corvane-test-copy ROLE JSON");
  auto args = parse_json(argv[2]);
  if (!args) return fail(args.error());
  const std::string role = argv[1];
  try {
    if (role == "guard-first") return guard_first(*args);
    if (role == "guard-second") return guard_second(*args);
    if (role == "guard-intruder") return guard_intruder(*args);
    if (role == "set-token") return set_token_role(*args);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return fail("unknown role " + role);
}
