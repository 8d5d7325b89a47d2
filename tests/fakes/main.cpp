// corvane-fakes: the fake outside services as a program of their own, so the
// whole application can be run against them by hand or from a test.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "fake_services.hpp"

namespace {

using corvane::Json;
using corvane::fakes::FakeAnswer;
using corvane::fakes::FakeRequest;
using corvane::fakes::FakeServices;

// Control paths for tests that drive the program from another process (the
// browser tests): script an answer, clear the scripts, read the request log,
// act on the account or a device code.
void add_control_routes(FakeServices& fakes) {
  fakes.route("POST", "/__fakes/script", [&fakes](const FakeRequest& r) {
    Json j = r.json();
    if (!j.is_object() || !j.contains("method") || !j.contains("path"))
      return FakeAnswer::error(400, "method and path");
    FakeAnswer a;
    a.status = j.value("status", 200);
    const Json body = j.value("body", Json());
    a.body = j.contains("text") ? j.value("text", std::string()) : body.dump();
    a.delay = std::chrono::milliseconds(j.value("delayMs", 0));
    // A body that stops after this many bytes (for the length of the test).
    if (j.contains("stallAfterBytes")) a.stall_after_bytes = j.value("stallAfterBytes", std::size_t{0});
    // A body of bytes from a file of this machine (a build of the program as a package).
    if (j.contains("file")) {
      std::ifstream in(j.value("file", std::string()), std::ios::binary);
      if (!in) return FakeAnswer::error(400, "cannot read the file");
      a.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      a.content_type = "application/octet-stream";
    }
    fakes.script(j.value("method", std::string()), j.value("path", std::string()), a, j.value("times", -1));
    return FakeAnswer::json(200, Json::object());
  });
  fakes.route("POST", "/__fakes/clear", [&fakes](const FakeRequest&) {
    fakes.clear_scripts();
    fakes.clear_requests();
    return FakeAnswer::json(200, Json::object());
  });
  fakes.route("GET", "/__fakes/requests", [&fakes](const FakeRequest&) {
    Json out = Json::array();
    for (const auto& q : fakes.requests()) {
      if (q.path.rfind("/__fakes/", 0) == 0) continue;
      out.push_back({{"method", q.method}, {"path", q.path}, {"query", q.query}, {"body", q.body}});
    }
    return FakeAnswer::json(200, out);
  });
  // {"code"}: the user code or the device code.
  for (const char* what : {"approve", "deny", "expire"}) {
    std::string name = what;
    fakes.route("POST", "/__fakes/device/" + name, [&fakes, name](const FakeRequest& r) {
      const std::string code = r.json().value("code", std::string());
      bool ok = name == "approve" ? fakes.approve_device(code)
                : name == "deny"  ? fakes.deny_device(code)
                                  : fakes.expire_device(code);
      return ok ? FakeAnswer::json(200, Json::object()) : FakeAnswer::error(404, "no such code");
    });
  }
  fakes.route("POST", "/__fakes/message", [&fakes](const FakeRequest& r) {
    Json j = r.json();
    fakes.receive_message(j.value("from", std::string()), j.value("body", std::string()));
    return FakeAnswer::json(200, Json::object());
  });
  fakes.route("POST", "/__fakes/notification", [&fakes](const FakeRequest& r) {
    Json j = r.json();
    fakes.add_notification(j.value("type", std::string()), j.value("actor", std::string()));
    return FakeAnswer::json(200, Json::object());
  });
  fakes.route("PUT", "/__fakes/servers", [&fakes](const FakeRequest& r) {
    fakes.set_servers(r.json());
    return FakeAnswer::json(200, Json::object());
  });
  fakes.route("PUT", "/__fakes/account", [&fakes](const FakeRequest& r) {
    fakes.set_account(r.json());
    return FakeAnswer::json(200, Json::object());
  });
  fakes.route("GET", "/__fakes/account",
              [&fakes](const FakeRequest&) { return FakeAnswer::json(200, fakes.account()); });
}

int usage() {
  std::cerr << "usage: corvane-fakes [--port N] [--host 127.0.0.1] [--auto-approve] [--client-package]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::fakes::FakeServices::Options options;
  // The demo asks for its client package through the environment as well.
  if (const char* v = std::getenv("CORVANE_FAKES_CLIENT_PACKAGE"); v && std::string(v) == "1")
    options.client_package = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      try {
        options.port = std::stoi(argv[++i]);
      } catch (...) {
        return usage();
      }
      if (options.port < 0 || options.port > 65535) return usage();
    } else if (a == "--host" && i + 1 < argc) {
      options.host = argv[++i];
      if (options.host.rfind("127.", 0) != 0) {
        std::cerr << "corvane-fakes: serves on loopback only\n";
        return 2;
      }
    } else if (a == "--auto-approve") {
      options.auto_approve = true;
    } else if (a == "--client-package") {
      options.client_package = true;
    } else {
      return usage();
    }
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    corvane::fakes::FakeServices fakes(options);
    add_control_routes(fakes);
    std::cout << "fakes " << fakes.base_url() << std::endl;
    int sig = 0;
    sigwait(&stop, &sig);
    fakes.stop();
  } catch (const std::exception& e) {
    std::cerr << "corvane-fakes: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
