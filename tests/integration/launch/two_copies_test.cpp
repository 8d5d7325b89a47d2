// Two copies of the program on one data folder and one game folder: this
// test's own, and the real program on its browser host in a process of its
// own. Their writers of one folder take turns across the two processes.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "fake_services.hpp"
#include "other_copy.hpp"
#include "program.hpp"
#include "store/write_atomic.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::fakes::FakeServices;

namespace {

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
  test::OtherCopy other(c.env);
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

// A read-only data folder holds no lock file: the copies meet in a private
// folder of the user's instead and still take turns, so neither launch's
// entry is lost.
TEST(TwoCopies, WithAReadOnlyDataFolderTheyStillTakeTurns) {
  TwoCopies c;
  test::ReadOnlyDir ro(c.data());
  if (ro.writable()) GTEST_SKIP() << "cannot make a folder read-only here";
  test::OtherCopy other(c.env);
  ASSERT_GT(other.port, 0) << "the program on its browser host did not start";
  const fs::path file = c.mc() / "launcher_profiles.json";
  {
    auto turn = std::make_optional(FolderLock::take(c.mc()));
    ASSERT_TRUE(turn->ok()) << turn->error();
    auto launch = std::async(std::launch::async, [&] {
      return other.invoke("prepare_and_launch", Json{{"version", "1.21.4"}, {"open", false}, {"forceSync", false}});
    });
    ASSERT_TRUE(test::wait_until([&] { return other.saw(R"({"id":"profile","state":"run")"); }));
    // Time enough for a copy that took no turn to be done with its write.
    (void)launch.wait_for(std::chrono::seconds(2));
    Json profiles = Json{{"profiles", {{"this-copy", {{"name", "This copy"}, {"type", "custom"}}}}}};
    ASSERT_TRUE(write_atomic(file, dump_pretty(profiles) + "\n").ok());
    turn.reset();
    auto answer = launch.get();
    EXPECT_EQ(answer.first, 200) << answer.second;
  }
  auto theirs = std::async(std::launch::async, [&] {
    return other.invoke("prepare_and_launch", Json{{"version", "1.20.6"}, {"open", false}, {"forceSync", false}});
  });
  auto ours = c.host.invoke("prepare_and_launch", Json{{"version", "1.21.1"}, {"open", false}, {"forceSync", false}});
  EXPECT_TRUE(ours.ok) << ours.value.dump();
  EXPECT_EQ(theirs.get().first, 200);
  auto profiles = parse_json(test::read_text(file));
  ASSERT_TRUE(profiles.ok());
  for (const char* id : {"this-copy", "corvane-1.21.4", "corvane-1.20.6", "corvane-1.21.1"})
    EXPECT_TRUE((*profiles)["profiles"].contains(id)) << id << ": " << profiles->dump();
  EXPECT_FALSE(fs::exists(c.data() / "locks"));
}
