#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include <httplib.h>

#include "client/mods.hpp"
#include "client_world.hpp"
#include "fake_services.hpp"
#include "store/write_atomic.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::fakes::FakeAnswer;
using corvane::test::ClientWorld;
using corvane::test::TempDir;

namespace {

struct Mods : ::testing::Test {
  fakes::FakeServices fake;
  ClientWorld world{fake};
  TempDir dir;
  fs::path game = dir / "game";
  fs::path mods = dir / "game" / "mods";
  fs::path cache = dir / "mods-cache";
  std::vector<Json> events;
  EmitFn emit = [this](const std::string& name, const Json& p) {
    if (name == "client-progress") events.push_back(p);
  };

  // Served at /files/{name}; pack mods use SHA-512, the first file SHA-256.
  ModDownload file(const std::string& name, bool first = false, std::uint64_t size = 0) {
    std::string bytes = "content of " + name;
    world.set_file(name, bytes);
    return ModDownload{name, world.file_url(name), first ? test::sha256_hex(bytes) : test::sha512_hex(bytes),
                       first ? "sha256" : "sha512", size ? size : bytes.size()};
  }
  Result<Json> install(const std::vector<ModDownload>& list) {
    events.clear();
    return install_mods(game, cache, list, emit, {world.files_origin()});
  }
  std::size_t file_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path.rfind("/files/", 0) == 0;
    return n;
  }
};

}  // namespace

TEST_F(Mods, InstallsThenKeepsAndRecordsTheList) {
  std::vector<ModDownload> list = {file("client.jar", true), file("a.jar"), file("b.jar")};
  auto r = install(list);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::uint64_t total_bytes = list[0].size + list[1].size + list[2].size;
  EXPECT_EQ(dump_compact(*r), dump_compact(Json{{"kept", Json::array()},
                                                {"downloaded", {"client.jar", "a.jar", "b.jar"}},
                                                {"removed", Json::array()},
                                                {"foreign", Json::array()},
                                                {"bytes", total_bytes}}));
  EXPECT_EQ(test::read_text(mods / "a.jar"), "content of a.jar");
  EXPECT_EQ(test::read_text(cache / "a.jar"), "content of a.jar");
  EXPECT_EQ(test::read_text(mods / ".corvane-managed.json"),
            "{\n  \"note\": \"files installed by Corvane Ravizav \xE2\x80\x93 your own mods are never touched\",\n"
            "  \"files\": [\n    \"client.jar\",\n    \"a.jar\",\n    \"b.jar\"\n  ]\n}");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(dump_compact(events[0]), R"({"done":0,"total":3,"file":"client.jar"})");
  EXPECT_EQ(dump_compact(events[3]), R"({"done":3,"total":3,"file":""})");

  // Second run: everything kept, no request, still n + 1 events.
  fake.clear_requests();
  r = install(list);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["kept"], Json::array({"client.jar", "a.jar", "b.jar"}));
  EXPECT_EQ((*r)["downloaded"], Json::array());
  EXPECT_EQ((*r)["bytes"], 0);
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(file_requests(), 0u);
}

TEST_F(Mods, CacheCopiesAndReplacesWrongContent) {
  std::vector<ModDownload> list = {file("client.jar", true), file("a.jar")};
  ASSERT_TRUE(install(list).ok());
  // Same length, other bytes in "mods"; a second profile has nothing yet.
  test::write_text(mods / "a.jar", std::string(list[1].size, 'x'));
  fake.clear_requests();
  auto r = install(list);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["downloaded"], Json::array({"a.jar"}));
  EXPECT_EQ((*r)["bytes"], 0);
  EXPECT_EQ(test::read_text(mods / "a.jar"), "content of a.jar");
  auto other = install_mods(dir / "other", cache, list, emit, {world.files_origin()});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ((*other)["downloaded"], Json::array({"client.jar", "a.jar"}));
  EXPECT_EQ(file_requests(), 0u);

  // Size 0: the digest alone decides.
  list[1].size = 0;
  EXPECT_TRUE(file_matches(mods / "a.jar", list[1]));
  list[1].size = 3;
  EXPECT_FALSE(file_matches(mods / "a.jar", list[1]));
  EXPECT_FALSE(file_matches(mods, list[1]));
}

TEST_F(Mods, RemovesOnlyFormerManagedSafeNamesAndReportsForeignJars) {
  test::write_text(dir / "evil.jar", "outside");
  for (const char* f : {"old.jar", "still.jar", "notes.txt", "MyMod.JAR", "readme.txt", "extra-1.0.jar"})
    test::write_text(mods / f, "x");
  fs::create_directories(mods / "zdir.jar");
  test::write_text(mods / ".corvane-managed.json",
                   R"({"files": ["old.jar", "../evil.jar", "notes.txt", "still.jar", "gone.jar"]})");
  std::vector<ModDownload> list = {file("client.jar", true), file("still.jar")};
  auto r = install(list);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["removed"], Json::array({"old.jar"}));
  EXPECT_EQ((*r)["foreign"], Json::array({"extra-1.0.jar", "zdir.jar"}));
  EXPECT_FALSE(fs::exists(mods / "old.jar"));
  for (const char* f : {"notes.txt", "MyMod.JAR", "readme.txt", "extra-1.0.jar"})
    EXPECT_TRUE(fs::exists(mods / f)) << f;
  EXPECT_TRUE(fs::exists(dir / "evil.jar"));
  EXPECT_EQ(read_managed_list(mods), (std::vector<std::string>{"client.jar", "still.jar"}));
}

// A failed run removes nothing formerly managed; the list names what it
// placed besides.
TEST_F(Mods, AFailedDownloadRemovesNothing) {
  test::write_text(mods / "old.jar", "x");
  const std::string old_list = R"({"files": ["old.jar"]})";
  test::write_text(mods / ".corvane-managed.json", old_list);
  std::vector<ModDownload> list = {file("client.jar", true), file("a.jar"), file("bad.jar"), file("c.jar"),
                                   file("d.jar")};
  world.set_file("bad.jar", "tampered bytes");
  auto r = install(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "bad.jar: sha512 mismatch \xE2\x80\x93 download rejected");
  EXPECT_TRUE(fs::exists(mods / "client.jar"));
  EXPECT_TRUE(fs::exists(mods / "a.jar"));
  EXPECT_FALSE(fs::exists(mods / "bad.jar"));
  EXPECT_FALSE(fs::exists(cache / "bad.jar"));
  EXPECT_FALSE(fs::exists(mods / "c.jar"));
  EXPECT_TRUE(fs::exists(mods / "old.jar"));
  EXPECT_EQ(read_managed_list(mods), (std::vector<std::string>{"old.jar", "client.jar", "a.jar"}));

  // The client mod's own digest names its algorithm.
  world.set_file("client.jar", "other");
  fs::remove(mods / "client.jar");
  fs::remove(cache / "client.jar");
  r = install(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "client.jar: sha256 mismatch \xE2\x80\x93 download rejected");

  ModDownload missing = file("missing.jar");
  missing.url = world.file_url("nothing-here.jar");
  r = install({missing});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing.jar: HTTP 404");
  missing.url = "http://127.0.0.1:1/missing.jar";
  r = install_mods(game, cache, {missing}, emit, {"http://127.0.0.1:1"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Can't download missing.jar");
}

// A link the program did not place is the user's: not followed, not
// replaced, and the step says what to do. One the program placed is its file.
TEST_F(Mods, ALinkIsNeverFollowed) {
  test::write_text(dir / "target.txt", "keep me");
  fs::create_directories(mods);
  fs::create_symlink(dir / "target.txt", mods / "a.jar");
  auto r = install({file("client.jar", true), file("a.jar")});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find((mods / "a.jar").string()), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_symlink(mods / "a.jar"));
  EXPECT_FALSE(fs::exists(mods / "client.jar"));

  test::write_text(mods / ".corvane-managed.json", R"({"files": ["a.jar"]})");
  r = install({file("client.jar", true), file("a.jar")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_text(dir / "target.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(mods / "a.jar"));
  EXPECT_EQ(test::read_text(mods / "a.jar"), "content of a.jar");
}

namespace {

// Stops the process the way a kill does, just before the second mod is put in place.
void kill_before_b(const fs::path& target) {
  if (target.filename() == "b.jar") ::raise(SIGKILL);
}

}  // namespace

// A run that stops after placing some files, whichever way: those files are
// the program's. Switching the client off, or another preset, removes them,
// and they are never reported as the user's.
TEST_F(Mods, FilesOfAStoppedRunStayTheProgramsOwn) {
  for (const char* how : {"404", "wrong digest", "kill"}) {
    SCOPED_TRACE(how);
    fs::remove_all(game);
    fs::remove_all(cache);
    test::write_text(mods / "mine.jar", "the user's");
    std::vector<ModDownload> list = {file("client.jar", true), file("a.jar"), file("b.jar")};
    const std::string stop = how;
    if (stop == "404") list[2].url = world.file_url("nothing-here.jar");
    if (stop == "wrong digest") world.set_file("b.jar", "tampered");
    if (stop == "kill") {
      // Everything verified in the cache: the killed run needs no network.
      for (const auto& d : list) test::write_text(cache / d.filename, "content of " + d.filename);
      pid_t child = ::fork();
      if (child == 0) {
        set_before_rename_hook(&kill_before_b);
        (void)install_mods(game, cache, list, EmitFn(), {world.files_origin()});
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      // What the kill left half written goes with a later write, once it is old.
      for (const auto& e : fs::directory_iterator(mods)) {
        if (e.path().filename().string().find(".corvane-tmp-") == std::string::npos) continue;
        struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0);
      }
    } else {
      ASSERT_FALSE(install(list).ok());
    }
    EXPECT_TRUE(fs::exists(mods / "client.jar"));
    EXPECT_TRUE(fs::exists(mods / "a.jar"));
    EXPECT_FALSE(fs::exists(mods / "b.jar"));

    // Another preset: the client mod only. What the stopped run placed goes.
    auto other = install({file("client.jar", true)});
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ((*other)["removed"], Json::array({"a.jar"}));
    EXPECT_EQ((*other)["foreign"], Json::array({"mine.jar"}));
    EXPECT_FALSE(fs::exists(mods / "a.jar"));

    // And the client switched off after a stopped run: nothing of the package stays.
    fs::remove(cache / "b.jar");
    world.set_file("b.jar", "content of b.jar");
    list = {file("client.jar", true), file("a.jar"), file("b.jar")};
    list[2].url = world.file_url("nothing-here.jar");
    ASSERT_FALSE(install(list).ok());
    EXPECT_EQ(remove_managed_files(game), (std::vector<std::string>{"client.jar", "a.jar"}));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(mods)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mine.jar"});
  }
}

// A file under a package mod's name that the program did not place.
TEST_F(Mods, TheUsersOwnFileUnderAPackageName) {
  // With other bytes: never replaced; the step names it and what to do.
  std::vector<ModDownload> list = {file("client.jar", true), file("sodium.jar")};
  test::write_text(mods / "sodium.jar", "the user's own build");
  auto r = install(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (mods / "sodium.jar").string() +
                           " was not installed by Corvane Ravizav and differs from the package's file \xE2\x80\x93 "
                           "rename or remove it, then try again");
  EXPECT_EQ(test::read_text(mods / "sodium.jar"), "the user's own build");
  EXPECT_FALSE(fs::exists(mods / "client.jar"));  // checked before anything is placed
  EXPECT_TRUE(remove_managed_files(game).empty());
  EXPECT_EQ(test::read_text(mods / "sodium.jar"), "the user's own build");

  // With the package's bytes: used as it is, not taken over; it stays when
  // the package goes, by another preset or with the client off.
  test::write_text(mods / "sodium.jar", "content of sodium.jar");
  r = install(list);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["kept"], Json::array({"sodium.jar"}));
  EXPECT_EQ((*r)["downloaded"], Json::array({"client.jar"}));
  EXPECT_EQ(read_managed_list(mods), std::vector<std::string>{"client.jar"});
  r = install({file("client.jar", true)});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["removed"], Json::array());
  EXPECT_EQ((*r)["foreign"], Json::array({"sodium.jar"}));
  ASSERT_TRUE(install(list).ok());
  EXPECT_EQ(remove_managed_files(game), std::vector<std::string>{"client.jar"});
  EXPECT_EQ(test::read_text(mods / "sodium.jar"), "content of sodium.jar");
}

// The cache only saves a second download: a cache that can't be written
// (here its place is taken by a file) leaves every verified mod placed.
TEST_F(Mods, AnUnwritableCacheDoesNotStopTheInstall) {
  test::write_text(cache, "not a folder");
  std::vector<ModDownload> list = {file("client.jar", true), file("a.jar")};
  auto r = install(list);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["downloaded"], Json::array({"client.jar", "a.jar"}));
  EXPECT_EQ(test::read_text(mods / "a.jar"), "content of a.jar");

  // The profile's own folder failing is an error that names it.
  fs::remove_all(mods);
  test::write_text(mods, "not a folder");
  r = install(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Can't create " + mods.string() + ": ", 0), 0u) << r.error();
}

// Redirects are followed within the allowed download origins only: another
// port of this machine is another host, and it is never asked.
TEST_F(Mods, RedirectsOnlyToAllowedDownloadHosts) {
  fakes::FakeServices elsewhere;
  elsewhere.script("GET", "/files/a.jar", FakeAnswer::text(200, "content of a.jar"));
  std::vector<ModDownload> list = {file("client.jar", true), file("a.jar")};
  fake.script("GET", "/files/client.jar", FakeAnswer::redirect(302, world.file_url("moved.jar")));
  world.set_file("moved.jar", "content of client.jar");
  fake.script("GET", "/files/a.jar", FakeAnswer::redirect(302, elsewhere.base_url() + "/files/a.jar"));
  auto r = install(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Can't download a.jar: unexpected download host: " + elsewhere.base_url() + "/files/a.jar");
  EXPECT_EQ(test::read_text(mods / "client.jar"), "content of client.jar");
  EXPECT_TRUE(elsewhere.requests().empty());

  for (const std::string& to :
       {std::string("https://elsewhere.example/files/a.jar"), std::string("ftp://127.0.0.1/a.jar")}) {
    SCOPED_TRACE(to);
    fake.script("GET", "/files/a.jar", FakeAnswer::redirect(301, to));
    r = install(list);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Can't download a.jar", 0), 0u) << r.error();
  }
  EXPECT_EQ(check_download_address("http://downloads.example/files/a.jar", {"http://downloads.example/files"}).ok(),
            false);
  EXPECT_EQ(check_download_address("https://downloads.example/files/a.jar", {"https://downloads.example/files"}).ok(),
            true);
}

namespace {

// The highest resident memory of this process so far, in KiB.
long peak_rss_kib() {
  std::string status = test::read_text("/proc/self/status");
  auto at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

}  // namespace

// A host that sends without end: the download stops at the signed size,
// nothing of it is placed, and it never passes through memory whole.
TEST_F(Mods, AnEndlessDownloadStopsAtItsSignedSize) {
  httplib::Server server;
  std::atomic<std::size_t> sent{0};
  server.Get("/files/endless.jar", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/java-archive", [&](std::size_t, httplib::DataSink& sink) {
      const std::string piece(65536, 'e');
      sent += piece.size();
      return sink.write(piece.data(), piece.size());
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port) + "/files";
  const std::uint64_t size = 1 << 20;
  const ModDownload endless{"endless.jar", origin + "/endless.jar", test::sha512_hex(std::string(size, 'e')), "sha512",
                            size};

  const long before = peak_rss_kib();
  auto r = install_mods(game, cache, {endless}, emit, {origin});
  server.stop();
  listener.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "endless.jar: the answer is larger than 1048576 bytes");
  // What the host got out before the stop: the signed size and what the
  // connection's buffers held, not the 512 MiB a mod may have at most.
  EXPECT_LT(sent.load(), std::size_t{64} << 20);
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
  EXPECT_FALSE(fs::exists(mods / "endless.jar"));
  EXPECT_FALSE(fs::exists(cache / "endless.jar"));
  for (const auto& d : {mods, cache})
    for (const auto& e : fs::directory_iterator(d))
      EXPECT_EQ(e.path().filename().string().find(".corvane-tmp-"), std::string::npos) << e.path();
}

// A body of the signed size streams through: placed and cached, checked.
TEST_F(Mods, ALargeModStreamsIntoPlace) {
  const std::string bytes(3 << 20, 'm');
  world.set_file("big.jar", bytes);
  const ModDownload big{"big.jar", world.file_url("big.jar"), test::sha512_hex(bytes), "sha512", bytes.size()};
  auto r = install({big});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["bytes"], bytes.size());
  EXPECT_EQ(test::read_text(mods / "big.jar"), bytes);
  EXPECT_EQ(test::read_text(cache / "big.jar"), bytes);
  // A body cut short (so not the signed bytes) is refused.
  fs::remove(mods / "big.jar");
  fs::remove(cache / "big.jar");
  world.set_file("big.jar", bytes.substr(1));
  r = install({big});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "big.jar: sha512 mismatch \xE2\x80\x93 download rejected");
}

// The signed size caps a download, and within it the digest decides: a body
// shorter than signed with the signed digest is the signed file and installs
// (its size was what was wrong); one with another digest, or one longer than
// signed even with the signed digest, is refused and placed nowhere.
TEST_F(Mods, WithinTheSignedSizeTheDigestDecides) {
  const std::string bytes = "content of odd.jar";
  struct Case {
    const char* what;
    std::string served;
    std::uint64_t size;
    std::string error;  // empty: installed
  };
  const Case cases[] = {
      {"shorter, the signed digest", bytes, bytes.size() + 100, ""},
      {"shorter, another digest", "tampered", bytes.size() + 100,
       "odd.jar: sha512 mismatch \xE2\x80\x93 download rejected"},
      {"longer, the signed digest", bytes, bytes.size() - 1,
       "odd.jar: the answer is larger than " + std::to_string(bytes.size() - 1) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mods);
    fs::remove_all(cache);
    world.set_file("odd.jar", c.served);
    const ModDownload odd{"odd.jar", world.file_url("odd.jar"), test::sha512_hex(bytes), "sha512", c.size};
    auto r = install({odd});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ((*r)["downloaded"], Json::array({"odd.jar"}));
      EXPECT_EQ((*r)["bytes"], bytes.size());
      EXPECT_EQ(test::read_text(mods / "odd.jar"), bytes);
      EXPECT_EQ(read_managed_list(mods), std::vector<std::string>{"odd.jar"});
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(fs::exists(mods / "odd.jar"));
      EXPECT_FALSE(fs::exists(cache / "odd.jar"));
    }
  }
}
