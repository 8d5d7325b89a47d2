// Two copies of the program saving a sign-in at the same moment, each in a
// process of its own, sharing the user's token key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::test::names_in;
using corvane::test::TempDir;

// Each round starts without a key, or with one of the wrong size, so both
// copies would make it; each copy's token must read back at its next start
// (with data folders of their own), or the one saved last must (with one data
// folder), and both saves succeed.
TEST(Token, TwoCopiesSavingAtOnceKeepEveryToken) {
  TempDir t;
  const fs::path secrets = t / "secrets";
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(secrets);
    const bool wrong_size_key = round % 2 == 1, one_data_folder = round % 4 >= 2;
    if (wrong_size_key) test::write_text(secrets / "token-key", "short");
    const std::string r = std::to_string(round);
    const fs::path data[2] = {t / ("a" + r), t / ((one_data_folder ? "a" : "b") + r)};
    const std::string tokens[2] = {"cvr_first-copy-" + r, "cvr_second-copy-" + r};
    for (const auto& d : data) fs::create_directories(d);

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    int pids[2];
    for (int i = 0; i < 2; ++i)
      pids[i] = test::spawn_copy(
          "set-token", Json{{"data", data[i].string()}, {"secrets", secrets.string()}, {"token", tokens[i]}}, go[0]);
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);  // both at once
    ::close(go[1]);
    for (int pid : pids) EXPECT_EQ(test::wait_exit(pid), 0) << "a save failed";

    if (one_data_folder) {
      auto kept = load_token_file(data[0], secrets);
      EXPECT_TRUE(kept == tokens[0] || kept == tokens[1]) << kept.value_or("no token");
    } else {
      for (int i = 0; i < 2; ++i) EXPECT_EQ(load_token_file(data[i], secrets), tokens[i]);
    }
    // The key went in through a file of its own name; nothing of it is left.
    EXPECT_EQ(names_in(secrets), (std::vector<std::string>{"token-key", "token-key.lock"}));
    if (::testing::Test::HasFailure()) break;
  }
}
