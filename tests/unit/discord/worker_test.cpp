// The presence worker against a local stand-in of the Discord client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "discord/discord.hpp"
#include "discord/pipe.hpp"
#include "fake_discord.hpp"
#include "support.hpp"

namespace corvane {
namespace {

using test::FakeDiscord;
using test::wait_until;
using Reply = FakeDiscord::Reply;

Json activity(const std::string& details) {
  return Json{{"details", details}, {"name", "Corvane Ravizav"}, {"timestamps", {{"start", 1}}}};
}

// A worker on its own thread; the test holds the only sender.
struct Worker {
  std::shared_ptr<DiscordChannel> tx = std::make_shared<DiscordChannel>();
  DiscordShared shared = std::make_shared<Locked<DiscordState>>();
  std::thread thread;

  Worker(Env env, bool enabled = true, std::chrono::milliseconds spacing = std::chrono::hours(1)) {
    DiscordOptions o = discord_options(std::move(env));
    o.wait = std::chrono::milliseconds(20);
    o.retry_spacing = spacing;
    o.io_timeout = std::chrono::seconds(5);
    auto rx = tx;
    thread = std::thread([rx = std::move(rx), s = shared, enabled, o]() mutable {
      discord_rpc_loop(std::move(rx), s, enabled, o);
    });
  }
  ~Worker() { stop(); }
  // Drops the last sender: the worker handles what is queued, then ends.
  void stop() {
    tx.reset();
    if (thread.joinable()) thread.join();
  }
  void show(std::optional<Json> a) { tx->send(DiscordMsg{DiscordMsg::Kind::Activity, false, std::move(a)}); }
  void enable(bool on) { tx->send(DiscordMsg{DiscordMsg::Kind::Enabled, on, std::nullopt}); }
  DiscordState state() { return shared->get(); }
};

struct WorkerTest : ::testing::Test {
  test::TempDir dir;
  std::string sock = (dir / "ipc").string();
  Env env = Env::of({{"CORVANE_DISCORD_IPC", sock}});
};

TEST_F(WorkerTest, HandshakeReadyAndOneFramePerChange) {
  FakeDiscord discord(sock);
  Worker w(env);
  w.show(activity("a"));
  ASSERT_TRUE(wait_until([&] { return discord.commands().size() == 1 && w.state().activity; }));

  ASSERT_EQ(discord.handshakes().size(), 1u);
  EXPECT_EQ(dump_compact(discord.handshakes()[0]), R"({"v":1,"client_id":")" + discord_options(env).client_id + R"("})");
  Json cmd = discord.commands()[0];
  EXPECT_EQ(dump_compact(cmd), dump_compact(Json{{"cmd", "SET_ACTIVITY"},
                                                 {"args", {{"pid", static_cast<std::uint64_t>(::getpid())}, {"activity", activity("a")}}},
                                                 {"nonce", "1"}}));
  DiscordState s = w.state();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.user, "Some One");
  EXPECT_EQ(s.activity, activity("a"));

  // The same activity again sends nothing; a new one goes out with the next nonce.
  w.show(activity("a"));
  w.show(activity("b"));
  ASSERT_TRUE(wait_until([&] { return discord.commands().size() == 2; }));
  EXPECT_EQ(discord.commands()[1]["nonce"], "2");
  EXPECT_EQ(discord.commands()[1]["args"]["activity"], activity("b"));
  w.show(activity("b"));
  w.stop();
  EXPECT_EQ(discord.commands().size(), 2u);
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(WorkerTest, NothingToShowMeansNoConnection) {
  FakeDiscord discord(sock);
  Worker w(env);
  w.show(std::nullopt);
  w.enable(true);
  w.stop();
  EXPECT_EQ(discord.connections(), 0);
  EXPECT_FALSE(w.state().connected);
}

TEST_F(WorkerTest, DisabledFromTheStartNeverConnects) {
  FakeDiscord discord(sock);
  Worker w(env, /*enabled=*/false);
  w.show(activity("a"));
  w.stop();
  EXPECT_EQ(discord.connections(), 0);
}

TEST_F(WorkerTest, TurningOffClearsThenDisconnects) {
  FakeDiscord discord(sock);
  Worker w(env);
  w.show(activity("a"));
  ASSERT_TRUE(wait_until([&] { return w.state().activity.has_value(); }));
  w.enable(false);
  ASSERT_TRUE(wait_until([&] { return discord.closed() == 1; }));
  ASSERT_EQ(discord.commands().size(), 2u);
  EXPECT_TRUE(discord.commands()[1]["args"]["activity"].is_null());
  DiscordState s = w.state();
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.activity);
  EXPECT_EQ(s.user, "Some One");  // kept until the next READY
}

TEST_F(WorkerTest, NameRefusedOnceIsLeftOutForGood) {
  FakeDiscord discord(sock);
  discord.script({Reply::Error, Reply::Ok, Reply::ErrorNoMessage});
  Worker w(env);
  w.show(activity("a"));
  ASSERT_TRUE(wait_until([&] { return discord.commands().size() == 2 && w.state().activity; }));
  Json retry = discord.commands()[1];
  EXPECT_EQ(retry["nonce"], "2");
  EXPECT_FALSE(retry["args"]["activity"].contains("name"));
  EXPECT_EQ(retry["args"]["activity"]["details"], "a");
  DiscordState s = w.state();
  EXPECT_EQ(s.activity, activity("a"));  // what was asked for, with its name
  EXPECT_EQ(s.error, "child \"activity\" fails");

  // Later activities go without "name"; a refusal of those is not retried.
  w.show(activity("b"));
  ASSERT_TRUE(wait_until([&] { return w.state().activity == activity("b"); }));
  w.stop();
  ASSERT_EQ(discord.commands().size(), 3u);
  EXPECT_FALSE(discord.commands()[2]["args"]["activity"].contains("name"));
  EXPECT_EQ(w.state().error, std::nullopt);  // that refusal carried no message
}

TEST_F(WorkerTest, LostConnectionReconnectsAtOnceAndSendsAgain) {
  // Retry spacing of an hour: an immediate second connection shows that a
  // lost connection forgets the last attempt.
  for (Reply failure : {Reply::BadOpcode, Reply::Close}) {
    SCOPED_TRACE(static_cast<int>(failure));
    test::TempDir d;
    std::string path = (d / "ipc").string();
    FakeDiscord discord(path);
    discord.script({failure});
    Worker w(Env::of({{"CORVANE_DISCORD_IPC", path}}));
    w.show(activity("a"));
    // The first command fails; the next cycle (on a message or the wait's
    // end) connects again and sends the same activity, since nothing counts
    // as sent after a loss.
    ASSERT_TRUE(wait_until([&] { return discord.commands().size() == 2 && w.state().activity; }));
    EXPECT_EQ(discord.connections(), 2);
    EXPECT_EQ(discord.commands()[1]["args"]["activity"], activity("a"));
    EXPECT_TRUE(w.state().connected);
  }
}

TEST_F(WorkerTest, ReplyThatIsNotJsonCountsAsAccepted) {
  FakeDiscord discord(sock);
  discord.script({Reply::NotJson});
  Worker w(env);
  w.show(activity("a"));
  ASSERT_TRUE(wait_until([&] { return w.state().activity == activity("a"); }));
  w.stop();
  EXPECT_EQ(discord.commands().size(), 1u);
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(WorkerTest, UserNameFromReady) {
  struct Case {
    Json user;
    std::optional<std::string> name;
  } cases[] = {
      {Json{{"global_name", nullptr}, {"username", "plain"}}, "plain"},
      {Json{{"global_name", ""}, {"username", "plain"}}, ""},
      {Json{{"id", "1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.dump());
    test::TempDir d;
    std::string path = (d / "ipc").string();
    FakeDiscord discord(path);
    discord.set_ready(FakeDiscord::ready_for(c.user));
    Worker w(Env::of({{"CORVANE_DISCORD_IPC", path}}));
    w.show(activity("a"));
    ASSERT_TRUE(wait_until([&] { return w.state().connected; }));
    EXPECT_EQ(w.state().user, c.name);
  }
}

TEST_F(WorkerTest, HandshakeWithoutReadyIsAFailedAttemptSpacedOut) {
  FakeDiscord discord(sock);
  discord.set_ready(Json{{"evt", "ERROR"}});
  {
    Worker w(env);  // an hour between attempts: one attempt only
    for (int i = 0; i < 5; ++i) w.show(activity("a" + std::to_string(i)));
    w.stop();
    EXPECT_EQ(discord.connections(), 1);
    EXPECT_FALSE(w.state().connected);
    EXPECT_TRUE(discord.commands().empty());
  }
  Worker w(env, true, std::chrono::milliseconds(1));
  w.show(activity("a"));
  EXPECT_TRUE(wait_until([&] { return discord.connections() >= 4; }));
}

TEST_F(WorkerTest, OverrideIsTheOnlyCandidate) {
  test::TempDir runtime;
  FakeDiscord standard((runtime / "discord-ipc-0").string());
  Worker w(Env::of({{"CORVANE_DISCORD_IPC", (dir / "missing").string()}, {"XDG_RUNTIME_DIR", runtime.path().string()}}),
           true, std::chrono::milliseconds(1));
  w.show(activity("a"));
  for (int i = 0; i < 20; ++i) w.enable(true);
  w.stop();
  EXPECT_EQ(standard.connections(), 0);
}

TEST_F(WorkerTest, TriesTheStandardSocketsInOrder) {
  test::TempDir runtime;
  FakeDiscord third((runtime / "discord-ipc-3").string());
  Worker w(Env::of({{"XDG_RUNTIME_DIR", runtime.path().string()}}));
  w.show(activity("a"));
  ASSERT_TRUE(wait_until([&] { return w.state().activity.has_value(); }));
  EXPECT_EQ(third.connections(), 1);
}

TEST_F(WorkerTest, SocketOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the socket to another user";
  FakeDiscord discord(sock);
  ASSERT_EQ(::chown(sock.c_str(), 65534, 65534), 0);
  Worker w(env);
  w.show(activity("a"));
  w.stop();
  EXPECT_EQ(discord.connections(), 0);
  EXPECT_FALSE(w.state().connected);
}

TEST(IpcCandidates, FolderFallbacks) {
  auto first = [](std::map<std::string, std::string> vars) { return discord::ipc_candidates(Env::of(std::move(vars))); };
  auto c = first({{"XDG_RUNTIME_DIR", "/run/user/7/"}, {"TMPDIR", "/t"}});
  ASSERT_EQ(c.size(), 10u);
  EXPECT_EQ(c[0], "/run/user/7/discord-ipc-0");
  EXPECT_EQ(c[9], "/run/user/7/discord-ipc-9");
  EXPECT_EQ(first({{"XDG_RUNTIME_DIR", ""}, {"TMP", "/tmp2"}})[0], "/tmp2/discord-ipc-0");
  EXPECT_EQ(first({{"TEMP", "/t3"}})[0], "/t3/discord-ipc-0");
  EXPECT_EQ(first({})[0], "/tmp/discord-ipc-0");
  EXPECT_EQ(first({{"CORVANE_DISCORD_IPC", "/x/y"}, {"XDG_RUNTIME_DIR", "/r"}}), std::vector<std::string>{"/x/y"});
  // An override that is not valid UTF-8 is ignored.
  EXPECT_EQ(first({{"CORVANE_DISCORD_IPC", "/x/\xFF"}})[0], "/tmp/discord-ipc-0");
}

TEST(DiscordStatus, KeysInOrder) {
  DiscordState s;
  EXPECT_EQ(dump_compact(discord_status_of(s)),
            R"({"enabled":false,"connected":false,"user":null,"activity":null,"error":null})");
  s = {"u", "e", Json{{"details", "x"}}, true, true};
  EXPECT_EQ(dump_compact(discord_status_of(s)),
            R"({"enabled":true,"connected":true,"user":"u","activity":{"details":"x"},"error":"e"})");
}

}  // namespace
}  // namespace corvane
