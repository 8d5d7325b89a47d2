// A store in a temporary folder pointed at a fresh set of fake services.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "api/api.hpp"
#include "fake_services.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace corvane::test {

// Time-outs short enough that a stalled server costs a test little, and long
// enough for a few answers of the fake under a sanitizer on a busy machine
// (the stall cases' delays are longer still).
inline HttpTimeouts short_timeouts() { return HttpTimeouts{std::chrono::seconds(5), std::chrono::seconds(2)}; }

class ApiTest : public ::testing::Test {
 protected:
  ApiTest() : store(dir.path(), default_settings(), std::nullopt, dir / "secrets") {
    fs::create_directories(dir / "cache");
    store.env = Env::of({{"CORVANE_API", fake.base_url()}});
  }

  fs::path cache_file(const std::string& key) const { return cache_path(store, key); }

  fakes::FakeServices fake;
  TempDir dir;
  Store store;
};

// A port on 127.0.0.1 where nothing listens (a server was there a moment ago).
inline int closed_port() {
  fakes::FakeServices gone;
  int port = gone.port();
  gone.stop();
  return port;
}

}  // namespace corvane::test
