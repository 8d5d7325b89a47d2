// The self-updater against the fake update host on 127.0.0.1: the manifest
// check, the signed download and the install over a real file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>

#include "context/context.hpp"
#include "corvane/build_settings.hpp"
#include "fake_services.hpp"
#include "minisign_signer.hpp"
#include "os/process.hpp"
#include "packages.hpp"
#include "support.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"
#include "util/base64.hpp"

namespace corvane {
namespace {

using fakes::FakeAnswer;
using fakes::FakeServices;
using test::MinisignSigner;
using test::package_bytes;
using test::program_package;
using namespace std::chrono_literals;

constexpr const char* kCurrent = "1.1.0-beta.2";

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  FakeServices fake;
  test::TempDir dir;
  MinisignSigner dev = MinisignSigner::development();

  Json manifest(const std::string& version, const std::string& package, const Json& extra = Json::object()) {
    Json entry{
        {"url", fake.update_package_url()}, {"signature", dev.sign_for_manifest(package)}, {"size", package.size()}};
    for (const auto& [k, v] : extra.items()) entry[k] = v;
    return Json{{"version", version},
                {"notes", "Faster start"},
                {"pub_date", "2025-01-31T12:00:00Z"},
                {"platforms", {{std::string(update_platform()), entry}}}};
  }
  void serve(const Json& m, const std::string& package, bool chunked = false) {
    fake.set_update_manifest(m.dump());
    fake.set_update_package(package, chunked);
  }
  UpdaterConfig updater(std::optional<std::string> endpoint = std::nullopt, const std::string& pubkey = "") {
    UpdaterSettings settings{{fake.update_manifest_url()}, pubkey.empty() ? std::string(build::update_pubkey) : pubkey};
    auto u = make_updater_config(settings, kCurrent, endpoint, dir / "cache" / "updates");
    EXPECT_TRUE(u) << u.error();
    return *u;
  }
  Result<std::optional<UpdateInfo>> check(const UpdaterConfig& u, std::chrono::milliseconds limit = 10s) {
    return check_for_update(u, limit);
  }
  UpdateInfo found(const UpdaterConfig& u) {
    auto r = check(u);
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(r && r->has_value());
    return r && r->has_value() ? **r : UpdateInfo{};
  }
};

TEST(UpdateVersions, SemanticOrderWithPreReleases) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.1.0-beta.2", "1.1.0-beta.10", -1},
      {"1.1.0-beta.10", "1.1.0", -1},
      {"1.1.0", "1.2.0", -1},
      {"1.1.0-alpha.9", "1.1.0-beta.1", -1},
      {"1.1.0-beta", "1.1.0-beta.1", -1},
      {"1.1.0-beta.1", "1.1.0-beta.x", -1},
      {"1.9.0", "1.10.0", -1},
      {"1.1.0+build.7", "1.1.0", 0},
      {"v2.0.0", "2.0.0", 0},
      {"10.0.0", "9.99.99", 1},
      {"1.1.0-rc.1", "1.1.0-beta.11", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"1.1", "1.1.0.0", "1.x.0", "", "1.1.0-", "1.1.0-beta..1", "1.1.0-bet@"})
    EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

TEST_F(UpdaterTest, OffersOnlyNewerVersions) {
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {
      {"1.1.0-beta.10", true}, {"1.1.0", true},         {"1.2.0", true},          {"v1.1.1", true},
      {"1.1.0-beta.2", false}, {"1.1.0-beta.1", false}, {"1.1.0-alpha.7", false}, {"1.0.9", false},
  };
  const std::string pkg = package_bytes(100);
  for (const auto& c : cases) {
    serve(manifest(c.version, pkg), pkg);
    auto r = check(updater());
    ASSERT_TRUE(r) << c.version << ": " << r.error();
    ASSERT_EQ(r->has_value(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ((*r)->version, c.version);
      EXPECT_EQ((*r)->body, "Faster start");
    }
  }
}

TEST_F(UpdaterTest, MalformedManifestIsAnError) {
  const std::string pkg = package_bytes(10);
  Json no_url = manifest("1.2.0", pkg);
  no_url["platforms"][std::string(update_platform())].erase("url");
  Json bad_sig = manifest("1.2.0", pkg, {{"signature", "not base64!"}});
  Json bad_size = manifest("1.2.0", pkg, {{"size", -5}});
  Json ftp_url = manifest("1.2.0", pkg, {{"url", "ftp://127.0.0.1/pkg"}});
  const std::string cases[] = {
      "{not json",
      "[]",
      R"({"platforms": {}})",
      R"({"version": 12, "platforms": {}})",
      R"({"version": "next", "platforms": {}})",
      R"({"version": "1.2.0"})",
      R"({"version": "1.2.0", "platforms": []})",
      no_url.dump(),
      bad_sig.dump(),
      bad_size.dump(),
      ftp_url.dump(),
  };
  for (const auto& text : cases) {
    fake.set_update_manifest(text);
    auto r = check(updater());
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find("malformed update manifest"), std::string::npos) << r.error();
  }
  fake.script("GET", "/ravizav-launcher/latest.json", FakeAnswer::error(500, "down"));
  auto r = check(updater());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("HTTP 500"), std::string::npos) << r.error();
}

TEST_F(UpdaterTest, NoEntryForThisPlatformIsNoUpdate) {
  Json m = manifest("9.0.0", "x");
  m["platforms"] = Json{{"windows-x86_64", m["platforms"][std::string(update_platform())]}};
  fake.set_update_manifest(m.dump());
  auto r = check(updater());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST_F(UpdaterTest, CheckEndsAtItsTimeLimit) {
  const std::string pkg = package_bytes(10);
  FakeAnswer slow = FakeAnswer::text(200, manifest("1.2.0", pkg).dump(), "application/json");
  slow.delay = 5s;
  fake.script("GET", "/ravizav-launcher/latest.json", slow);
  auto r = check(updater(), 200ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(UpdaterTest, CheckEndsAtItsTimeLimitWhenTheBodyStalls) {
  const std::string pkg = package_bytes(10);
  FakeAnswer stalled = FakeAnswer::text(200, manifest("1.2.0", pkg).dump(), "application/json");
  stalled.stall_after_bytes = 5;
  stalled.stall = 5s;
  fake.script("GET", "/ravizav-launcher/latest.json", stalled);
  auto r = check(updater(), 300ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(UpdaterTest, AProgressReportThatThrowsFailsTheDownload) {
  const std::string pkg = package_bytes(300000);
  serve(manifest("1.2.0", pkg), pkg);
  UpdaterConfig u = updater();
  auto file = download_update(
      u, found(u), [](std::size_t, std::optional<std::size_t>) { throw std::runtime_error("progress broke"); });
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find("progress broke"), std::string::npos) << file.error();
  EXPECT_TRUE(files_in(dir / "cache" / "updates").empty());
}

TEST_F(UpdaterTest, EndpointArgumentReplacesTheConfiguredOne) {
  const std::string pkg = package_bytes(10);
  fake.script("GET", "/elsewhere/latest.json",
              FakeAnswer::text(200, manifest("1.3.0", pkg).dump(), "application/json"));
  auto u = updater(fake.base_url() + "/elsewhere/latest.json");
  EXPECT_EQ(found(u).version, "1.3.0");
  EXPECT_TRUE(fake.requests_to("/ravizav-launcher/latest.json").empty());
}

TEST_F(UpdaterTest, DownloadReportsPiecesWithAndWithoutKnownTotal) {
  const std::string pkg = package_bytes(300000);
  for (bool chunked : {false, true}) {
    serve(manifest("1.2.0", pkg), pkg, chunked);
    UpdaterConfig u = updater();
    UpdateInfo info = found(u);
    std::size_t sum = 0, pieces = 0, with_total = 0;
    auto file = download_update(u, info, [&](std::size_t chunk, std::optional<std::size_t> total) {
      sum += chunk;
      ++pieces;
      if (total) {
        ++with_total;
        EXPECT_EQ(*total, pkg.size());
      }
    });
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(sum, pkg.size());
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(with_total, chunked ? 0u : pieces) << "chunked=" << chunked;
    EXPECT_EQ(test::read_text(*file), pkg);
    EXPECT_EQ(fs::path(*file).parent_path(), dir / "cache" / "updates");
    fs::remove(*file);
  }
  EXPECT_EQ(fs::status(dir / "cache" / "updates").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(UpdaterTest, DownloadFollowsRedirectsAndAcceptsPureEd25519) {
  const std::string pkg = package_bytes(5000);
  MinisignSigner::Options pure;
  pure.algorithm = "Ed";
  Json m =
      manifest("1.2.0", pkg, {{"url", fake.base_url() + "/moved"}, {"signature", dev.sign_for_manifest(pkg, pure)}});
  serve(m, pkg);
  fake.script("GET", "/moved", FakeAnswer::redirect(302, fake.update_package_url()));
  UpdaterConfig u = updater();
  auto file = download_update(u, found(u), nullptr);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(test::read_text(*file), pkg);
}

TEST_F(UpdaterTest, RefusesPackagesWithoutAValidSignatureForTheKey) {
  const std::string pkg = package_bytes(4000);
  MinisignSigner other;
  MinisignSigner::Options wrong_id;
  wrong_id.key_id = MinisignSigner::KeyId{1, 2, 3, 4, 5, 6, 7, 8};
  MinisignSigner::Options edited_comment;
  edited_comment.tamper_trusted_comment = true;
  struct Case {
    const char* name;
    std::string signature;
    const char* says;
  } cases[] = {
      {"signature of other bytes", dev.sign_for_manifest(package_bytes(4000, 'b')), "does not match the file"},
      {"another key, same id",
       [&] {
         // The other key's signature under the development key's id.
         MinisignSigner::Options o;
         o.key_id = dev.key_id();
         return other.sign_for_manifest(pkg, o);
       }(),
       "does not match the file"},
      {"another key", other.sign_for_manifest(pkg), "another key"},
      {"wrong key id", dev.sign_for_manifest(pkg, wrong_id), "another key"},
      {"edited trusted comment", dev.sign_for_manifest(pkg, edited_comment), "trusted comment"},
      {"not a signature file", MinisignSigner::b64("hello\n"), "not a minisign signature"},
  };
  for (const auto& c : cases) {
    serve(manifest("1.2.0", pkg, {{"signature", c.signature}}), pkg);
    UpdaterConfig u = updater();
    auto file = download_update(u, found(u), nullptr);
    ASSERT_FALSE(file) << c.name;
    EXPECT_NE(file.error().find("refused"), std::string::npos) << c.name << ": " << file.error();
    EXPECT_NE(file.error().find(c.says), std::string::npos) << c.name << ": " << file.error();
    EXPECT_TRUE(files_in(dir / "cache" / "updates").empty()) << c.name;
  }
}

TEST_F(UpdaterTest, PackageLargerThanAnnouncedIsRefused) {
  const std::string pkg = package_bytes(50000);
  for (bool chunked : {false, true}) {
    serve(manifest("1.2.0", pkg, {{"size", 1000}}), pkg, chunked);
    UpdaterConfig u = updater();
    auto file = download_update(u, found(u), nullptr);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("larger than 1000 bytes"), std::string::npos) << file.error();
    EXPECT_TRUE(files_in(dir / "cache" / "updates").empty());
  }
}

TEST_F(UpdaterTest, PlainHttpOnlyToThisMachine) {
  const std::string pkg = package_bytes(10);
  for (const char* endpoint : {"http://example.com/ravizav-launcher/latest.json", "http://192.0.2.7/latest.json",
                               "ftp://127.0.0.1/latest.json", "file:///etc/passwd"}) {
    auto r = check(updater(std::string(endpoint)));
    ASSERT_FALSE(r) << endpoint;
    EXPECT_NE(r.error().find("https only"), std::string::npos) << r.error();
  }
  // Nor through a redirect from a loopback service.
  fake.script("GET", "/hop.json", FakeAnswer::redirect(302, "http://192.0.2.7/latest.json"));
  auto r = check(updater(fake.base_url() + "/hop.json"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("https only"), std::string::npos) << r.error();
  // A package address outside this machine makes the manifest unusable.
  serve(manifest("1.2.0", pkg, {{"url", "http://example.com/corvane-servers"}}), pkg);
  r = check(updater());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("https only"), std::string::npos) << r.error();
  // Credentials are never sent.
  r = check(updater("https://user:secret@127.0.0.1:1/latest.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
}

TEST_F(UpdaterTest, KeySetting) {
  // The build's development key is the fixture's.
  auto key = parse_update_pubkey(build::update_pubkey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->id, dev.key_id());
  EXPECT_EQ(std::string(build::update_pubkey).size(), 152u);
  EXPECT_EQ(std::string(build::update_pubkey), dev.pubkey_setting());

  UpdaterSettings settings{{fake.update_manifest_url()}, ""};
  auto none = make_updater_config(settings, kCurrent, std::nullopt, dir / "u");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("no public key"), std::string::npos) << none.error();
  settings.pubkey = MinisignSigner::b64("untrusted comment: x\nRWQ=\n");
  EXPECT_FALSE(make_updater_config(settings, kCurrent, std::nullopt, dir / "u"));
}

// The real updater is set up from the build's context: its endpoint, its
// key, this version, and downloads in a folder of the program's own.
TEST_F(UpdaterTest, TheBuildsContextConfiguresTheUpdater) {
  const AppContext ctx = generate_context(nullptr);
  auto u = make_updater_config(
      ctx, Env::of({{"XDG_CACHE_HOME", (dir / "xdg").string()}, {"HOME", (dir / "home").string()}}), std::nullopt);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->endpoint, std::string("https://") + build::content_host + "/ravizav-launcher/latest.json");
  EXPECT_EQ(u->key.id, dev.key_id());
  EXPECT_EQ(u->current_version, kCurrent);
  EXPECT_EQ(u->download_dir, dir / "xdg" / build::identifier / "updates");
  // A relative cache folder is not trusted: the one under HOME is used.
  u = make_updater_config(ctx, Env::of({{"XDG_CACHE_HOME", "rel"}, {"HOME", (dir / "home").string()}}),
                          "http://127.0.0.1:1/x");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->endpoint, "http://127.0.0.1:1/x");
  EXPECT_EQ(u->download_dir, dir / "home" / ".cache" / build::identifier / "updates");
}

// Signatures made by minisign itself (tests/fixtures/update/minisign), both
// its default prehashed form and the legacy one.
TEST(UpdateSignatures, VerifiesWhatMinisignMakes) {
  auto key = parse_update_pubkey(MinisignSigner::b64(test::read_text(test::fixture("update/minisign/minisign.pub"))));
  ASSERT_TRUE(key) << key.error();
  const fs::path pkg = test::fixture("update/minisign/package.bin");
  for (const char* sig : {"package.bin.minisig", "package.bin.legacy.minisig"}) {
    std::string text = test::read_text(test::fixture(std::string("update/minisign/") + sig));
    Status ok = verify_minisign(pkg, text, *key);
    EXPECT_TRUE(ok) << sig << ": " << ok.error();
    // One flipped character of the trusted comment breaks it.
    auto at = text.find("file:package.bin");
    text[at] = 'F';
    EXPECT_FALSE(verify_minisign(pkg, text, *key)) << sig;
  }
  // Another key's signature names both ids as minisign prints them: the
  // fixture's minisign.pub and the development key's comment line say so.
  auto dev = parse_update_pubkey(build::update_pubkey);
  ASSERT_TRUE(dev);
  Status other = verify_minisign(pkg, test::read_text(test::fixture("update/minisign/package.bin.minisig")), *dev);
  ASSERT_FALSE(other);
  auto shown_id = [](const std::string& pub) {
    const std::string prefix = "untrusted comment: minisign public key ";
    return pub.substr(prefix.size(), 16);
  };
  const std::string signer = shown_id(test::read_text(test::fixture("update/minisign/minisign.pub")));
  const std::string expected = shown_id(*decode_base64(build::update_pubkey));
  EXPECT_EQ(signer, "702A835A9E842253");
  EXPECT_EQ(other.error(), "the signature is by another key (key id " + signer + ", expected " + expected + ")");
}

// Installing over a file that stands for the running program.
class InstallTest : public UpdaterTest {
 protected:
  fs::path bin = dir / "bin";
  fs::path target = bin / "corvane-servers";
  const std::string pkg = program_package("corvane-servers 1.2.0", 20000, 'n');

  void SetUp() override {
    fs::create_directories(bin);
    test::write_text(target, "old program");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    serve(manifest("1.2.0", pkg), pkg);
  }
};

// The install readies a checked copy beside the program and leaves the
// program's file as it is; taking the copy (once it has started) replaces
// the file atomically.
TEST_F(InstallTest, ReplacesTheTargetAtomically) {
  UpdaterConfig u = updater();
  UpdateInfo info = found(u);
  auto file = download_update(u, info, nullptr);
  ASSERT_TRUE(file) << file.error();
  // A reader holding the old file keeps reading the old program.
  int old_fd = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);

  InstallOutcome s = install_update(u, info, *file, target);
  ASSERT_TRUE(s) << s.status.error();
  EXPECT_EQ(test::read_text(target), "old program");
  EXPECT_EQ(s.target, target);
  EXPECT_EQ(s.staged.parent_path(), bin);
  EXPECT_EQ(test::read_text(s.staged), pkg);
  EXPECT_EQ(program_of_staged_copy(s.staged), target);
  EXPECT_GE(staged_update_lock(s.staged), 0);
  EXPECT_FALSE(fs::exists(*file));
  ASSERT_TRUE(take_staged_update(s.staged, target));
  EXPECT_EQ(staged_update_lock(s.staged), -1);
  EXPECT_EQ(test::read_text(target), pkg);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                   fs::perms::group_exec | fs::perms::others_read |
                                                                   fs::perms::others_exec);
  EXPECT_EQ(files_in(bin), std::vector<std::string>{"corvane-servers"});
  char buf[32] = {0};
  EXPECT_EQ(::read(old_fd, buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf), "old program");
  ::close(old_fd);
}

// A second copy that starts between the download and the install (its start
// clears what cut-short downloads left) leaves the finished package alone.
TEST_F(InstallTest, AFinishedPackageStaysLockedUntilItsInstall) {
  UpdaterConfig u = updater();
  UpdateInfo info = found(u);
  auto file = download_update(u, info, nullptr);
  ASSERT_TRUE(file) << file.error();
  const fs::path cache = dir / "cache" / "updates";
  pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    remove_leftover_packages(cache);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  ASSERT_TRUE(fs::exists(*file));

  InstallOutcome s = install_update(u, info, *file, target);
  ASSERT_TRUE(s) << s.status.error();
  EXPECT_EQ(test::read_text(s.staged), pkg);
  drop_staged_update(s.staged);
  // The lock went with the install: nothing stays open for the removed file.
  EXPECT_TRUE(files_in(cache).empty());
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string to = fs::read_symlink(fd.path(), ec).string();
    EXPECT_NE(to.rfind(*file, 0), 0u) << to;
  }
}

TEST_F(InstallTest, PackageChangedAfterDownloadIsNotInstalled) {
  UpdaterConfig u = updater();
  UpdateInfo info = found(u);
  auto file = download_update(u, info, nullptr);
  ASSERT_TRUE(file) << file.error();
  test::write_text(*file, package_bytes(20000, 'x'));

  InstallOutcome s = install_update(u, info, *file, target);
  ASSERT_FALSE(s);
  EXPECT_NE(s.status.error().find(target.string()), std::string::npos) << s.status.error();
  EXPECT_NE(s.status.error().find("refused"), std::string::npos) << s.status.error();
  EXPECT_EQ(test::read_text(target), "old program");
  EXPECT_EQ(files_in(bin), std::vector<std::string>{"corvane-servers"});
  EXPECT_TRUE(files_in(dir / "cache" / "updates").empty());
}

TEST_F(InstallTest, ReadOnlyFolderLeavesTheOldFile) {
  UpdaterConfig u = updater();
  UpdateInfo info = found(u);
  auto file = download_update(u, info, nullptr);
  ASSERT_TRUE(file) << file.error();
  InstallOutcome s;
  {
    test::ReadOnlyDir ro(bin);
    if (ro.writable()) GTEST_SKIP() << "cannot make a folder read-only here";
    s = install_update(u, info, *file, target);
  }
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.refused);
  EXPECT_NE(s.status.error().find("cannot replace " + target.string()), std::string::npos) << s.status.error();
  EXPECT_EQ(test::read_text(target), "old program");
  EXPECT_EQ(files_in(bin), std::vector<std::string>{"corvane-servers"});
  // Nor is the download kept: the next run fetches its own.
  EXPECT_TRUE(files_in(dir / "cache" / "updates").empty());
}

// What a quit, a kill or a power loss leaves of a download goes at the next
// start; a download still being written (another copy's) and other files stay.
TEST_F(UpdaterTest, LeftoverPackagesAreRemoved) {
  const fs::path cache = dir / "cache" / "updates";
  fs::create_directories(cache / "package-dir000");
  for (const char* name : {"package-a1B2c3", "package-zzzzzz", "notes.txt", "package-live00"})
    test::write_text(cache / name, "bytes");
  int live = ::open((cache / "package-live00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  remove_leftover_packages(cache);
  ::close(live);
  EXPECT_EQ(files_in(cache), (std::vector<std::string>{"notes.txt", "package-dir000", "package-live00"}));
  remove_leftover_packages(dir / "no such folder");
}

// The package alone ships its marker, so a copy beside it is the package
// manager's to update however writable its folder is.
TEST_F(UpdaterTest, ASystemPackagesCopyIsKnownByItsMarker) {
  const fs::path program = dir / "usr" / "bin" / "corvane-servers";
  fs::create_directories(program.parent_path());
  test::write_text(program, "program");
  EXPECT_FALSE(package_managed(program));
  const fs::path marker = (program.parent_path() / build::package_marker).lexically_normal();
  EXPECT_EQ(marker, dir / "usr" / "share" / "corvane-servers" / "system-package");
  fs::create_directories(marker.parent_path());
  test::write_text(marker, "");
  EXPECT_TRUE(package_managed(program));
  EXPECT_TRUE(can_replace(program));
}

// The header of an executable for another processor than this build's.
std::string other_platform_program() {
  std::string elf(64, '\0');
  elf.replace(0, 4,
              "\x7f"
              "ELF");
  elf[4] = 2;  // 64-bit
  elf[5] = 1;  // little-endian
  elf[6] = 1;
  elf[16] = 2;  // an executable
#if defined(__x86_64__)
  elf[18] = static_cast<char>(183);  // AArch64
#else
  elf[18] = 62;  // x86-64
#endif
  elf[20] = 1;
  return elf;
}

// Whatever else the key ever signed never takes the program's place: the
// copy must run here and name the announced version, or the program's file
// stays as it was and nothing is left beside it.
TEST_F(InstallTest, APackageThatIsNotThisProgramAsAnnouncedNeverReplacesIt) {
  struct Case {
    const char* name;
    std::string package;
    const char* says;
    bool refused;
  } cases[] = {
      {"a small signed file", package_bytes(63), "does not run on this machine", true},
      {"another platform's build", other_platform_program(), "does not run on this machine", true},
      {"the running build", test::read_text(fs::path(CORVANE_BINARY_DIR) / "corvane-servers"),
       "it reports version 1.1.0-beta.2, not 1.2.0", true},
      {"another version", program_package("corvane-servers 1.3.0"), "it reports version 1.3.0, not 1.2.0", true},
      {"another program", program_package("corvane-fakes 1.2.0"), "does not report a version of corvane-servers", true},
      {"a start that fails", program_package("corvane-servers 1.2.0", 0, 'a', "exit 3\n"),
       "does not report a version of corvane-servers", true},
      // Not held against the package: a loaded machine may be slow to start it.
      {"no answer in time", program_package("corvane-servers 1.2.0", 0, 'a', "exec sleep 600\n"),
       "did not report its version within", false},
  };
  for (const auto& c : cases) {
    serve(manifest("1.2.0", c.package), c.package);
    UpdaterConfig u = updater();
    if (!c.refused) u.run_limit = 500ms;
    UpdateInfo info = found(u);
    auto file = download_update(u, info, nullptr);
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    InstallOutcome s = install_update(u, info, *file, target);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.refused, c.refused) << c.name;
    EXPECT_NE(s.status.error().find("the update package was refused: "), std::string::npos) << s.status.error();
    EXPECT_NE(s.status.error().find(c.says), std::string::npos) << c.name << ": " << s.status.error();
    EXPECT_EQ(test::read_text(target), "old program") << c.name;
    EXPECT_EQ(files_in(bin), std::vector<std::string>{"corvane-servers"}) << c.name;
    EXPECT_TRUE(files_in(dir / "cache" / "updates").empty()) << c.name;
  }
}

// What installs cut short by a kill left beside the program goes at the next
// start; the copy an install is checking (another copy's, started meanwhile)
// and every other file stay.
TEST_F(InstallTest, LeftoverCopiesBesideTheProgramGoButNotOneAnInstallHolds) {
  for (const char* name : {".corvane-servers.update-a1B2c3", ".corvane-servers.update-zzzzzz",
                           ".corvane-servers.update-toolong", ".other.update-a1B2c3", "notes.txt"})
    test::write_text(bin / name, "bytes");
  // The new program, started to report its version, waits for the test.
  const fs::path started = dir / "started";
  const fs::path go = dir / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  const std::string held = program_package("corvane-servers 1.2.0", 0, 'a',
                                           ": > '" + started.string() + "'\nread x < '" + go.string() + "'\n");
  serve(manifest("1.2.0", held), held);
  UpdaterConfig u = updater();
  UpdateInfo info = found(u);
  auto file = download_update(u, info, nullptr);
  ASSERT_TRUE(file) << file.error();
  auto install = std::async(std::launch::async, [&] { return install_update(u, info, *file, target); });
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(started); }));

  // The copy the install holds, by mkostemp's name.
  std::string live;
  for (const std::string& f : files_in(bin))
    if (f.rfind(".corvane-servers.update-", 0) == 0 && f.size() == 30 && f != ".corvane-servers.update-a1B2c3" &&
        f != ".corvane-servers.update-zzzzzz")
      live = f;
  ASSERT_FALSE(live.empty());
  remove_leftover_installs(target);
  std::vector<std::string> after{".corvane-servers.update-toolong", ".other.update-a1B2c3", "corvane-servers",
                                 "notes.txt"};
  std::vector<std::string> with_live = after;
  with_live.push_back(live);
  std::sort(with_live.begin(), with_live.end());
  EXPECT_EQ(files_in(bin), with_live);
  std::ofstream(go) << "go\n";
  InstallOutcome s = install.get();
  ASSERT_TRUE(s) << s.status.error();
  // Ready for its first start, and still held against the clean-up.
  EXPECT_EQ(s.staged, bin / live);
  remove_leftover_installs(target);
  EXPECT_EQ(files_in(bin), with_live);
  ASSERT_TRUE(take_staged_update(s.staged, target));
  EXPECT_EQ(test::read_text(target), held);
  EXPECT_EQ(files_in(bin), after);
}

// Nothing the version check starts outlives it, not even a child in a
// session of its own: whether the package passes, fails or hangs.
TEST_F(InstallTest, NothingTheVersionCheckStartsIsLeftRunning) {
  const fs::path pid_file = dir / "child.pid";
  const std::string child = "setsid sh -c 'echo $$ > \"" + pid_file.string() +
                            "\"; exec sleep 600' &\n"
                            "while [ ! -s \"" +
                            pid_file.string() + "\" ]; do sleep 0.05; done\n";
  struct Case {
    const char* name;
    std::string package;
    bool installs;
  } cases[] = {
      {"passes", program_package("corvane-servers 1.2.0", 0, 'a', child), true},
      {"reports another version", program_package("corvane-servers 1.3.0", 0, 'a', child), false},
      {"hangs", program_package("corvane-servers 1.2.0", 0, 'a', child + "exec sleep 600\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    serve(manifest("1.2.0", c.package), c.package);
    UpdaterConfig u = updater();
    u.run_limit = 3s;
    UpdateInfo info = found(u);
    auto file = download_update(u, info, nullptr);
    ASSERT_TRUE(file) << file.error();
    InstallOutcome s = install_update(u, info, *file, target);
    EXPECT_EQ(static_cast<bool>(s), c.installs) << s.status.error();
    if (s) drop_staged_update(s.staged);
    ASSERT_TRUE(fs::exists(pid_file));
    const int pid = std::stoi(test::read_text(pid_file));
    ASSERT_GT(pid, 1);
    // Gone, not just ended: nothing waits for it to be reaped either.
    EXPECT_NE(::kill(pid, 0), 0) << "pid " << pid << " still runs";
  }
}

// A stated size only ever lowers the cap: an endless answer to a package of
// 2^64-1 bytes stops there, and nothing of it stays.
TEST_F(UpdaterTest, AStatedSizeNeverLiftsTheCap) {
  const std::string pkg = package_bytes(4096);
  serve(manifest("1.2.0", pkg, {{"size", std::numeric_limits<std::uint64_t>::max()}}), pkg);
  FakeAnswer endless = FakeAnswer::text(200, pkg, "application/octet-stream");
  endless.endless = true;
  fake.script("GET", "/ravizav-launcher/corvane-servers", endless);
  UpdaterConfig u = updater();
  u.max_package_bytes = 1 << 20;
  auto file = download_update(u, found(u), nullptr);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find("larger than 1048576 bytes"), std::string::npos) << file.error();
  EXPECT_TRUE(files_in(dir / "cache" / "updates").empty());
  fake.clear_scripts();
}

// A body that trickles on, never quite stalling, ends at the whole
// download's time limit.
TEST_F(UpdaterTest, AWholeDownloadHasATimeLimit) {
  const std::string pkg = package_bytes(300000);
  serve(manifest("1.2.0", pkg), pkg);
  FakeAnswer slow = FakeAnswer::text(200, pkg, "application/octet-stream");
  slow.stall_after_bytes = 1000;
  fake.script("GET", "/ravizav-launcher/corvane-servers", slow);
  UpdaterConfig u = updater();
  u.download_limit = 500ms;
  auto file = download_update(u, found(u), nullptr);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find("timed out"), std::string::npos) << file.error();
  EXPECT_TRUE(files_in(dir / "cache" / "updates").empty());
  fake.clear_scripts();
}

// A program whose file was replaced while it ran, or that runs from an image
// whose file is gone, names the file's place; only a file that is itself
// named so keeps the name.
TEST(UpdateProgramFile, NeverTheSystemsDeletedMark) {
  EXPECT_EQ(os::program_file_from_link("/opt/c/corvane-servers (deleted)", false), fs::path("/opt/c/corvane-servers"));
  EXPECT_EQ(os::program_file_from_link("/opt/c/corvane-servers (deleted)", true),
            fs::path("/opt/c/corvane-servers (deleted)"));
  EXPECT_EQ(os::program_file_from_link("/opt/c/corvane-servers", false), fs::path("/opt/c/corvane-servers"));
  // This test program's own file is where it runs from.
  EXPECT_TRUE(fs::equivalent(running_executable(), "/proc/self/exe"));
}

}  // namespace
}  // namespace corvane
