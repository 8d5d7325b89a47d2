// The presence worker against a local stand-in of the Discord client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "discord/discord.hpp"
#include "discord/frame.hpp"
#include "discord/pipe.hpp"
#include "fake_discord.hpp"
#include "support.hpp"
#include "util/fs.hpp"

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
    thread = std::thread(
        [rx = std::move(rx), s = shared, enabled, o]() mutable { discord_rpc_loop(std::move(rx), s, enabled, o); });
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
  EXPECT_EQ(dump_compact(discord.handshakes()[0]),
            R"({"v":1,"client_id":")" + discord_options(env).client_id + R"("})");
  Json cmd = discord.commands()[0];
  EXPECT_EQ(dump_compact(cmd),
            dump_compact(Json{{"cmd", "SET_ACTIVITY"},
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
  w.stop();
  ASSERT_EQ(discord.commands().size(), 3u);
  EXPECT_FALSE(discord.commands()[2]["args"]["activity"].contains("name"));
  s = w.state();
  EXPECT_EQ(s.error, std::nullopt);     // that refusal carried no message
  EXPECT_EQ(s.activity, std::nullopt);  // and it is not shown
}

TEST_F(WorkerTest, RefusedActivityIsNeverShownAsShown) {
  FakeDiscord discord(sock);
  discord.script({Reply::Error, Reply::Error});
  Worker w(env);
  w.show(activity("a"));
  ASSERT_TRUE(wait_until([&] { return discord.commands().size() == 2; }));
  // Later cycles do not send it again: Discord would refuse it again.
  w.show(activity("a"));
  w.enable(true);
  w.stop();
  ASSERT_EQ(discord.commands().size(), 2u);  // once with "name", once without
  DiscordState s = w.state();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.activity, std::nullopt);
  EXPECT_EQ(s.error, "child \"activity\" fails");
  EXPECT_EQ(
      dump_compact(discord_status_of(s)),
      R"({"enabled":false,"connected":true,"user":"Some One","activity":null,"error":"child \"activity\" fails"})");
}

// Discord quits and comes back, or says CLOSE, while the activity stays the
// same: the worker notices between updates and shows that activity again.
TEST_F(WorkerTest, DiscordThatQuitsOrRestartsGetsTheActivityAgain) {
  const Json ready = FakeDiscord::ready_for(Json{{"id", "1"}, {"username", "someone"}, {"global_name", "Some One"}});
  Worker w(env, true, std::chrono::milliseconds(1));
  {
    FakeDiscord first(sock);
    w.show(activity("a"));
    ASSERT_TRUE(wait_until([&] { return first.commands().size() == 1 && w.state().activity; }));
  }  // the first Discord quits: its socket closes and its file goes
  ASSERT_TRUE(wait_until([&] { return !w.state().connected; }));
  EXPECT_EQ(w.state().activity, std::nullopt);

  FakeDiscord second(sock);
  ASSERT_TRUE(wait_until([&] { return second.commands().size() == 1 && w.state().activity; }));
  EXPECT_EQ(second.commands()[0]["args"]["activity"], activity("a"));
  EXPECT_TRUE(w.state().connected);

  // A CLOSE frame with the socket left open: the worker ends the link itself.
  // The handshakes right after it fail, so "not connected" can be seen.
  second.set_ready(Json{{"evt", "ERROR"}});
  ASSERT_TRUE(second.send_now(discord::kOpClose, R"({"code":1000,"message":"Discord is closing"})"));
  ASSERT_TRUE(wait_until([&] { return second.closed() >= 1 && !w.state().connected; }));
  EXPECT_EQ(w.state().activity, std::nullopt);
  second.set_ready(ready);
  ASSERT_TRUE(wait_until([&] { return second.commands().size() == 2 && w.state().activity; }));
  EXPECT_EQ(second.commands()[1]["args"]["activity"], activity("a"));
  EXPECT_TRUE(w.state().connected);
}

TEST_F(WorkerTest, PingIsAnsweredWithPongAndTheLinkStays) {
  FakeDiscord discord(sock);
  Worker w(env);  // an hour between attempts: a second connection would show
  w.show(activity("a"));
  ASSERT_TRUE(wait_until([&] { return w.state().activity.has_value(); }));

  // Between updates.
  const std::string body = R"({"nonce": "between", "n": [3]})";
  ASSERT_TRUE(discord.send_now(discord::kOpPing, body));
  ASSERT_TRUE(wait_until([&] { return discord.pongs().size() == 1; }));
  EXPECT_EQ(discord.pongs()[0], body);

  // Before a reply: answered, and the reply after it still counts.
  discord.script({Reply::PingThenOk});
  w.show(activity("b"));
  ASSERT_TRUE(wait_until([&] { return w.state().activity == activity("b"); }));
  EXPECT_EQ(discord.pongs().size(), 2u);
  EXPECT_EQ(discord.pongs()[1], FakeDiscord::kPingBody);

  w.show(activity("c"));
  ASSERT_TRUE(wait_until([&] { return w.state().activity == activity("c"); }));
  EXPECT_EQ(discord.commands().size(), 3u);
  EXPECT_EQ(discord.connections(), 1);
  EXPECT_EQ(discord.closed(), 0);
  EXPECT_TRUE(w.state().connected);
}

TEST_F(WorkerTest, FindsTheFlatpakAndSnapSockets) {
  for (const char* folder : {"app/com.discordapp.Discord", "app/com.discordapp.DiscordCanary", "snap.discord"}) {
    SCOPED_TRACE(folder);
    test::TempDir runtime;
    fs::create_directories(runtime / folder);
    FakeDiscord discord((runtime / folder / "discord-ipc-0").string());
    Worker w(Env::of({{"XDG_RUNTIME_DIR", runtime.path().string()}}));
    w.show(activity("a"));
    ASSERT_TRUE(wait_until([&] { return w.state().activity.has_value(); }));
    EXPECT_EQ(discord.connections(), 1);
    EXPECT_EQ(discord.commands().size(), 1u);
  }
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
  auto first = [](std::map<std::string, std::string> vars) {
    return discord::ipc_candidates(Env::of(std::move(vars)));
  };
  auto c = first({{"XDG_RUNTIME_DIR", "/run/user/7/"}, {"TMPDIR", "/t"}});
  // Today's ten, then ten in each Flatpak's folder and in the Snap's.
  ASSERT_EQ(c.size(), 50u);
  EXPECT_EQ(c[0], "/run/user/7/discord-ipc-0");
  EXPECT_EQ(c[9], "/run/user/7/discord-ipc-9");
  EXPECT_EQ(c[10], "/run/user/7/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(c[19], "/run/user/7/app/com.discordapp.Discord/discord-ipc-9");
  EXPECT_EQ(c[20], "/run/user/7/app/com.discordapp.DiscordCanary/discord-ipc-0");
  EXPECT_EQ(c[30], "/run/user/7/app/com.discordapp.DiscordPTB/discord-ipc-0");
  EXPECT_EQ(c[40], "/run/user/7/snap.discord/discord-ipc-0");
  EXPECT_EQ(c[49], "/run/user/7/snap.discord/discord-ipc-9");
  // Those folders live only in the runtime folder.
  EXPECT_EQ(first({{"XDG_RUNTIME_DIR", ""}, {"TMP", "/tmp2"}}).size(), 10u);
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
