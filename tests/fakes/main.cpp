// corvane-fakes: the fake outside services as a program of their own, so the
// whole application can be run against them by hand or from a test.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_services.hpp"

namespace {

int usage() {
  std::cerr << "usage: corvane-fakes [--port N] [--host 127.0.0.1] [--auto-approve]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::fakes::FakeServices::Options options;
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
