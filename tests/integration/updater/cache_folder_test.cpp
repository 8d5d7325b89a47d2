// Where the program's real updater keeps its downloads: a cache folder of the
// user's own, or none; never a fixed name in /tmp, a folder relative to the
// start folder, or a folder reached through a link another user put there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bg/self_update.hpp"
#include "context/context.hpp"
#include "corvane/build_settings.hpp"
#include "fake_services.hpp"
#include "hosts/test_host.hpp"
#include "minisign_signer.hpp"
#include "packages.hpp"
#include "support.hpp"
#include "update/updater.hpp"

namespace corvane {
namespace {

using fakes::FakeServices;
using platform::TestHost;
using test::MinisignSigner;
using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 4242;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

TEST(UpdateCacheFolder, NoneWithoutAnAbsoluteCacheOrHomeFolder) {
  test::TempDir dir;
  const AppContext ctx = generate_context(nullptr);
  InstallTarget target{dir / "corvane-servers", [] { return true; }};
  const std::map<std::string, std::string> none[] = {
      {},
      {{"XDG_DATA_HOME", (dir / "share").string()}},
      {{"HOME", "home"}},
      {{"HOME", ""}, {"XDG_CACHE_HOME", "cache"}},
  };
  for (const auto& vars : none) {
    const Env env = Env::of(vars);
    auto u = make_updater_config(ctx, env, std::nullopt);
    ASSERT_TRUE(u) << u.error();
    EXPECT_TRUE(u->download_dir.empty()) << u->download_dir;
    Status room = ReleaseUpdater(ctx, env, target, true).can_download();
    ASSERT_FALSE(room);
    EXPECT_NE(room.error().find("no folder of its own"), std::string::npos) << room.error();
  }
  const Env home = Env::of({{"HOME", (dir / "home").string()}});
  EXPECT_EQ(make_updater_config(ctx, home, std::nullopt)->download_dir,
            dir / "home" / ".cache" / build::identifier / "updates");
  EXPECT_TRUE(ReleaseUpdater(ctx, home, target, true).can_download());
  EXPECT_EQ(mode_of(dir / "home" / ".cache" / build::identifier / "updates"), 0700u);
}

// The program's update run, with its real updater, where another user has put
// a link to a folder of the user's at the cache folder's place: the old name
// in /tmp that a start without HOME used, or the cache in a home folder.
class CacheTakenFirst : public ::testing::Test {
 protected:
  FakeServices fake;
  test::TempDir dir;
  TestHost host;
  ProgramStatePtr app = std::make_shared<ProgramState>();
  AppContext ctx = generate_context(nullptr);
  std::string pkg = test::program_package("corvane-servers 1.2.0", 20000);
  fs::path victim = dir / "victim";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    // A name of this test's own, so that the planted link in /tmp meets no
    // one else's run.
    ctx.identifier = "example.corvane.ravizav.test-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    fs::create_directories(victim);
    fs::permissions(victim, static_cast<fs::perms>(0755));
    // What a download cut short would leave: the clean-up takes such files.
    test::write_text(victim / "package-abc123", "the user's own file");
    fs::create_directories(dir / "bin");
    test::write_text(dir / "bin" / "corvane-servers", "old program");

    MinisignSigner dev = MinisignSigner::development();
    Json entry{{"url", fake.update_package_url()}, {"signature", dev.sign_for_manifest(pkg)}, {"size", pkg.size()}};
    fake.set_update_manifest(
        Json{{"version", "1.2.0"}, {"platforms", {{std::string(update_platform()), entry}}}}.dump());
    fake.set_update_package(pkg, false);
  }

  void TearDown() override {
    std::error_code ec;
    if (!planted.empty()) fs::remove_all(planted, ec);  // the link, not what it names
    if (made_tmp_cache) fs::remove("/tmp/.cache", ec);  // only when empty
  }

  // Another user's folder `cache`/<identifier>, and in it their link
  // "updates" to the user's folder.
  void plant_link(const fs::path& cache) {
    std::error_code ec;
    if (!fs::exists(cache, ec)) {
      made_tmp_cache = cache == "/tmp/.cache";
      fs::create_directories(cache);
    }
    planted = cache / ctx.identifier;
    fs::create_directory(planted);
    fs::create_directory_symlink(victim, planted / "updates");
    ASSERT_EQ(::lchown((planted / "updates").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);
  }

  // Start-up's clean-up, then a check the user asks for; the "app-update"
  // events it sent.
  std::vector<Json> start_and_check(const std::map<std::string, std::string>& vars) {
    auto updater = std::make_shared<ReleaseUpdater>(
        ctx, Env::of(vars), InstallTarget{dir / "bin" / "corvane-servers", [] { return true; }}, true);
    host.create_windows(ctx);
    app->host = &host;
    app->updater = updater;
    app->env = Env::of({{"CORVANE_UPDATE_URL", fake.update_manifest_url()}});
    auto store = std::make_shared<Store>(dir / "data", Settings{}, std::nullopt, dir / "secrets");
    store->env = app->env;
    fs::create_directories(store->data_dir);
    app->store = store;
    app->timings.restart_notice = 0ms;
    app->bg = std::make_shared<Bg>();
    app->bg->discord_shared = std::make_shared<Locked<DiscordState>>();
    updater->remove_leftovers();
    try {
      run_update(*app, UpdateMode::Manual);
    } catch (const TestHost::Exited&) {
      ADD_FAILURE() << "the update was installed";
    }
    std::vector<Json> out;
    for (const auto& [name, payload] : host.events())
      if (name == "app-update") out.push_back(payload);
    return out;
  }

  void expect_untouched(const std::vector<Json>& events, const std::string& why) {
    EXPECT_EQ(files_in(victim), std::vector<std::string>{"package-abc123"});
    EXPECT_EQ(test::read_text(victim / "package-abc123"), "the user's own file");
    EXPECT_EQ(mode_of(victim), 0755u);
    EXPECT_TRUE(fake.requests_to("/ravizav-launcher/corvane-servers").empty()) << "nothing is downloaded";
    EXPECT_TRUE(test::read_text(dir / "bin" / "corvane-servers") == "old program") << "the update was installed";
    EXPECT_FALSE(app->bg->pending_update.get());
    // Settings' check says why.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"], "cannot-download") << events[0].dump();
    EXPECT_EQ(events[0]["version"], "1.2.0");
    EXPECT_NE(events[0]["message"].get<std::string>().find(why), std::string::npos) << events[0].dump();
  }

  fs::path planted;
  bool made_tmp_cache = false;
};

TEST_F(CacheTakenFirst, WithoutHomeNothingOfTheUsersIsTouched) {
  std::error_code ec;
  if (fs::exists("/tmp/.cache", ec) && (fs::is_symlink("/tmp/.cache") || !fs::is_directory("/tmp/.cache")))
    GTEST_SKIP() << "/tmp/.cache is not a folder here";
  plant_link("/tmp/.cache");
  auto events = start_and_check({{"XDG_DATA_HOME", (dir / "share").string()}});
  expect_untouched(events, "no folder of its own");
}

TEST_F(CacheTakenFirst, AnotherUsersLinkInTheHomeFolderIsNotFollowed) {
  plant_link(dir / "home" / ".cache");
  auto events = start_and_check({{"HOME", (dir / "home").string()}});
  expect_untouched(events, "belongs to another user");
}

}  // namespace
}  // namespace corvane
