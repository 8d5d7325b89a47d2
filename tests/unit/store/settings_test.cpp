/*
 * Tests for the settings record, its file, atomic file writes, the data folder and the stored
 * sign-in token. settings_from_text reads a record given either as an object or as a positional
 * array, and settings_file_text writes it back in one fixed layout. load_settings_file flags an
 * unreadable file, and the first save_settings after that keeps the old bytes as
 * settings.json.bad. replace_settings and change_settings swap the record held in the Store and
 * write it through write_atomic. write_atomic writes a temporary file next to the target, renames
 * it into place and first clears stale temporaries left in that folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "store/settings.hpp"
#include "store/store.hpp"
#include "store/write_atomic.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::test::names_in;
using corvane::test::TempDir;

namespace {

struct ReadCase {
  // Text given whole to settings_from_text; some cases are deliberately not JSON objects.
  const char* text;
  // Whether reading must succeed; error_part is checked only when both the reader and this field
  // say it fails.
  bool ok;
  const char* error_part;  // part of the message when it fails
};

}  // namespace

TEST(SettingsReader, Table) {
  // Duplicate keys fail only for known fields ("theme" is not written to the file, so its repeat
  // passes). ramGb must be a whole JSON integer within u32: 4294967295 is the largest, and 4.0 and
  // 4e0 count as the wrong type. The 18-element array matches the 17 written fields in order and
  // type, then adds a trailing 1, so only its length is wrong.
  const ReadCase cases[] = {
      {"{}", true, ""},
      {"{}\n", true, ""},
      {"{} x", false, ""},
      {"{} /* x */", false, ""},
      {"", false, ""},
      {" \n\t", false, ""},
      {"5", false, "invalid type"},
      {"null", false, "invalid type"},
      {R"({"ramGb": 8, "theme": "dark"})", true, ""},
      {R"({"ramGb": "8"})", false, "invalid type"},
      {R"({"ramGb": -1})", false, "invalid value"},
      {R"({"ramGb": 4.5})", false, "invalid type"},
      {R"({"ramGb": 4.0})", false, "invalid type"},
      {R"({"ramGb": 4e0})", false, "invalid type"},
      {R"({"ramGb": 4294967295})", true, ""},
      {R"({"ramGb": 4294967296})", false, "invalid value"},
      {R"({"mcDir": null})", false, "invalid type"},
      {R"({"autostart": 1})", false, "invalid type"},
      {R"({"ramGb": 8, "ramGb": 6})", false, "duplicate field"},
      {R"({"theme": 1, "theme": 2})", true, ""},
      {R"({"notif": {"muted": true, "muted": false}})", false, "duplicate field"},
      {R"({"notif": [true, true, true, true, true, true, true, true]})", false, "invalid length"},
      {R"({"notif": 3})", false, "invalid type"},
      {R"(["C:\\Games"])", true, ""},
      {"[]", true, ""},
      {R"(["","",4,"",true,false,true,"",true,"",true,true,true,true,{},"",false,1])", false, "invalid length"},
  };
  for (const auto& c : cases) {
    auto r = settings_from_text(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!r.ok() && !c.ok) {
      // An empty error_part matches any message, since finding an empty string succeeds at
      // position 0.
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
    }
  }
}

TEST(SettingsReader, ValuesAndDefaults) {
  // "theme" is read and dropped, so the expected record sets only ramGb and notif.muted.
  auto a = settings_from_text(R"({"ramGb": 8, "theme": "dark", "notif": {"muted": true}})");
  ASSERT_TRUE(a.ok());
  Settings expect;
  expect.ramGb = 8;
  expect.notif.muted = true;
  EXPECT_EQ(*a, expect);

  // In the array form the first element is mcDir, and fields not given keep their defaults, such
  // as clientPreset.
  auto b = settings_from_text(R"(["/games/mc"])");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->mcDir, "/games/mc");
  EXPECT_EQ(b->clientPreset, "balanced");

  Settings d = default_settings();
  EXPECT_EQ(d.ramGb, 4u);
  EXPECT_FALSE(d.syncMainList);
  EXPECT_FALSE(d.notif.sound);
  EXPECT_TRUE(d.autostart && d.closeToTray && d.notif.friendRequests);
}

TEST(SettingsReader, NestingLimit) {
  // 128 levels in all (the record and 127 inside an ignored key) read; 129 do not.
  auto nested = [](int levels) {
    std::string s = "{\"x\":";
    for (int i = 1; i < levels; ++i) s += "[";
    for (int i = 1; i < levels; ++i) s += "]";
    return s + "}";
  };
  EXPECT_TRUE(settings_from_text(nested(128)).ok());
  EXPECT_FALSE(settings_from_text(nested(129)).ok());
}

TEST(SettingsFile, ExactBytes) {
  Settings s;
  // Holds a backslash, a quote and a newline, so each escape the writer emits is checked.
  s.mcDir = "C:\\Hry\\\"mc\"\n";
  s.lang = "cz";
  s.notif.sound = true;
  // Two-space indent, fields in a fixed order, nested notif indented by four, and no newline after
  // the closing brace.
  const std::string expected =
      "{\n"
      "  \"mcDir\": \"C:\\\\Hry\\\\\\\"mc\\\"\\n\",\n"
      "  \"profilesDir\": \"\",\n"
      "  \"ramGb\": 4,\n"
      "  \"lang\": \"cz\",\n"
      "  \"autoUpdate\": true,\n"
      "  \"syncMainList\": false,\n"
      "  \"ravizavOnTop\": true,\n"
      "  \"lastVersion\": \"\",\n"
      "  \"clientEnabled\": true,\n"
      "  \"clientPreset\": \"balanced\",\n"
      "  \"autostart\": true,\n"
      "  \"startMinimized\": true,\n"
      "  \"closeToTray\": true,\n"
      "  \"discordRpc\": true,\n"
      "  \"notif\": {\n"
      "    \"friendRequests\": true,\n"
      "    \"messages\": true,\n"
      "    \"gameReady\": true,\n"
      "    \"appUpdates\": true,\n"
      "    \"dndWhilePlaying\": true,\n"
      "    \"sound\": true,\n"
      "    \"muted\": false\n"
      "  },\n"
      "  \"lastAppVersion\": \"\",\n"
      "  \"trayHintShown\": false\n"
      "}";
  EXPECT_EQ(settings_file_text(s), expected);
  // Reading the written text back must give an equal record, so writer and reader agree on every
  // field.
  auto back = settings_from_text(expected);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
  // Non-ASCII text is written as it is.
  s.mcDir = "Načítání";
  EXPECT_NE(settings_file_text(s).find("Načítání"), std::string::npos);
}

TEST(SettingsFile, UnreadableFileIsKeptAsBadOnFirstSave) {
  TempDir dir;
  // One field of the wrong type makes the whole file unreadable; the valid "lang" is not kept
  // either.
  test::write_text(dir / "settings.json", R"({"ramGb": "8", "lang": "cz"})");
  bool unreadable = false;
  Settings s = load_settings_file(dir.path(), &unreadable);
  EXPECT_TRUE(unreadable);
  EXPECT_EQ(s, default_settings());
  // The flag is not a constructor argument, so it is copied onto the store by hand, as a real
  // start would.
  Store store(dir.path(), s, std::nullopt, dir / "secrets");
  store.settings_file_unreadable = unreadable;
  save_settings(store);
  // The first save copies the original bytes unchanged to settings.json.bad, then writes the
  // in-memory defaults.
  EXPECT_EQ(test::read_text(dir / "settings.json.bad"), R"({"ramGb": "8", "lang": "cz"})");
  EXPECT_EQ(test::read_text(dir / "settings.json"), settings_file_text(default_settings()));
  // Only the first save does that: a later save never overwrites the kept copy.
  test::write_text(dir / "settings.json.bad", "kept");
  save_settings(store);
  EXPECT_EQ(test::read_text(dir / "settings.json.bad"), "kept");
  // A missing file is not unreadable.
  TempDir empty;
  // The same bool still holds its earlier value, so this checks that the loader sets it to false
  // rather than leaving it alone.
  load_settings_file(empty.path(), &unreadable);
  EXPECT_FALSE(unreadable);
}

TEST(SettingsFile, AFailedWriteChangesNothingAndKeepsTheBadCopyPending) {
  TempDir dir;
  const std::string unreadable_text = R"({"ramGb": "8"})";
  test::write_text(dir / "settings.json", unreadable_text);
  Store store(dir.path(), default_settings(), std::nullopt, dir / "secrets");
  // Marked unreadable, so the next save must first copy the old bytes to settings.json.bad.
  store.settings_file_unreadable = true;
  Settings next;
  next.ramGb = 8;
  {
    test::ReadOnlyDir ro(dir.path());
    // Where permissions cannot stop writes, as when running as root, nothing below can be checked.
    if (ro.writable()) GTEST_SKIP() << "cannot make a folder read-only here";
    auto r = replace_settings(store, next);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    // A failed replace leaves the in-memory record as it was.
    EXPECT_EQ(store.settings.get(), default_settings());

    // The other saves keep the new value in memory and name the failure on stderr.
    store.settings.with([](Settings& s) { s.notif.muted = true; });
    testing::internal::CaptureStderr();
    // Unlike replace_settings, save_settings returns nothing, so a failure shows only on stderr.
    save_settings(store);
    std::string logged = testing::internal::GetCapturedStderr();
    // The copy of the unreadable file is written first, and it is the one named.
    EXPECT_EQ(logged.rfind("settings.json: Can't write " + (dir / "settings.json.bad").string() + ": ", 0), 0u)
        << logged;
    // Exactly one line is logged for the whole save.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_TRUE(store.settings.get().notif.muted);
  }
  // Nothing was written while the folder was read-only, and the unreadable flag stays set so the
  // copy is still owed.
  EXPECT_EQ(test::read_text(dir / "settings.json"), unreadable_text);
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
  EXPECT_TRUE(store.settings_file_unreadable);

  // Once the folder can be written, the first save still keeps the old bytes.
  auto r = replace_settings(store, next);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->notif.muted);  // the record it replaced
  EXPECT_EQ(store.settings.get(), next);
  EXPECT_EQ(test::read_text(dir / "settings.json.bad"), unreadable_text);
  EXPECT_EQ(test::read_text(dir / "settings.json"), settings_file_text(next));
  EXPECT_FALSE(store.settings_file_unreadable);
}

TEST(SettingsPatch, LaysTheChangedKeysOverTheRecord) {
  Settings base;
  base.lastVersion = "1.21.3";
  base.trayHintShown = true;
  base.notif.muted = true;
  // A nested notif object is laid over the current notif key by key, so base.notif.muted stays
  // true, and the unknown key is ignored.
  auto p = settings_patched(base, Json{{"syncMainList", true}, {"notif", {{"sound", true}}}, {"unknown", 5}});
  ASSERT_TRUE(p.ok()) << p.error();
  Settings want = base;
  want.syncMainList = true;
  want.notif.sound = true;
  EXPECT_EQ(*p, want);
  // A whole notif record in array form replaces it, by the reader's rules.
  auto arr = settings_patched(base, Json{{"notif", Json::array({false})}});
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_FALSE(arr->notif.friendRequests);
  EXPECT_FALSE(arr->notif.muted);
  // Patch errors use the reader's own wording, with the offending value and the expected type.
  EXPECT_EQ(settings_patched(base, Json{{"ramGb", "8"}}).error(), "invalid type: string \"8\", expected u32");
  EXPECT_EQ(settings_patched(base, Json{{"notif", {{"muted", 1}}}}).error(),
            "invalid type: integer `1`, expected a boolean");
  // The patch itself must be an object; an array is refused, even though the array form is
  // accepted inside notif.
  EXPECT_EQ(settings_patched(base, Json::array()).error(), "invalid type: sequence, expected a map");
}

TEST(SettingsPatch, AFieldSetMeanwhileByAnotherThreadIsKept) {
  TempDir dir;
  Store store(dir.path(), default_settings(), std::nullopt, dir / "secrets");
  int calls = 0;
  // The counter limits the interfering write to the first call, so if change_settings calls the
  // function again, that call sees no new change.
  auto r = change_settings(store, [&](const Settings& base) -> Result<Settings> {
    // The launch sets its version between the copy and the swap.
    if (++calls == 1) store.settings.with([](Settings& s) { s.lastVersion = "1.21.4"; });
    return settings_patched(base, Json{{"ramGb", 6u}});
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->lastVersion, "1.21.4");  // the record it replaced
  Settings live = store.settings.get();
  EXPECT_EQ(live.ramGb, 6u);
  EXPECT_EQ(live.lastVersion, "1.21.4");
  // The launch saves after it; until then the file has the patch over the copy.
  EXPECT_EQ(test::read_text(dir / "settings.json"), settings_file_text([] {
              Settings s;
              s.ramGb = 6;
              return s;
            }()));
}

TEST(SettingsFile, BytesAfterANulMakeTheFileUnreadable) {
  TempDir dir;
  // The explicit length 14 keeps the NUL and the "x": 12 bytes of JSON, then the NUL, then one
  // more byte. Without it the string would stop at the NUL.
  test::write_text(dir / "settings.json", std::string("{\"ramGb\": 9}\0x", 14));
  bool unreadable = false;
  EXPECT_EQ(load_settings_file(dir.path(), &unreadable), default_settings());
  EXPECT_TRUE(unreadable);
}

namespace {

// Sets the process-wide umask for one scope and restores the old value on exit; it affects every
// thread while it is held.
class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

TEST(WriteAtomic, Cases) {
  struct Case {
    const char* what;
    // Prepares the folder and calls write_atomic on dir/"f"; answers whether it should succeed.
    std::function<Status(const fs::path& dir)> act;
    bool ok;
    // Runs after act in the same folder to check what is left on disk.
    std::function<void(const fs::path& dir)> check;
  };
  const std::string outside_text = "outside";
  TempDir outside;
  const fs::path victim = outside / "victim";
  const Case cases[] = {
      {"a link at the former fixed temporary name is neither followed nor taken",
       [&](const fs::path& dir) -> Status {
         // A link named like a temporary but without the hex suffix; the write must not write
         // through it and must leave it in place.
         fs::create_symlink(victim, dir / "f.corvane-tmp");
         return write_atomic(dir / "f", "new");
       },
       true,
       [&](const fs::path& dir) {
         EXPECT_EQ(test::read_text(victim), outside_text);
         EXPECT_TRUE(fs::is_symlink(dir / "f.corvane-tmp"));
         EXPECT_EQ(test::read_text(dir / "f"), "new");
       }},
      {"a link at the target is replaced, not followed, and the bits it showed are kept",
       [&](const fs::path& dir) -> Status {
         ::chmod(victim.c_str(), 0600);
         // The mode 0600 set on the outside file just above must be copied onto the new regular
         // file; the case then puts the outside file back to 0644 for the cases after it.
         fs::create_symlink(victim, dir / "f");
         return write_atomic(dir / "f", "new");
       },
       true,
       [&](const fs::path& dir) {
         EXPECT_EQ(test::read_text(victim), outside_text);
         EXPECT_FALSE(fs::is_symlink(dir / "f"));
         EXPECT_EQ(test::read_text(dir / "f"), "new");
         EXPECT_EQ(test::file_bits(dir / "f"), 0600u);
         ::chmod(victim.c_str(), 0644);
       }},
      {"a read-only folder: an error, the old file stays",
       [&](const fs::path& dir) -> Status {
         test::write_text(dir / "f", "old");
         test::ReadOnlyDir ro(dir);
         // This exact message makes the loop skip the case rather than fail it.
         if (ro.writable()) return err("cannot make a folder read-only here");
         return write_atomic(dir / "f", "new");
       },
       false, [&](const fs::path& dir) { EXPECT_EQ(test::read_text(dir / "f"), "old"); }},
      {"a write that fails halfway leaves the old file and no temporary",
       [&](const fs::path& dir) -> Status {
         test::write_text(dir / "f", "old");
         // 100,000 bytes against a 4096-byte limit makes the temporary's write fail partway.
         test::FileSizeLimit limit(4096);
         return write_atomic(dir / "f", std::string(100'000, 'x'));
       },
       false, [&](const fs::path& dir) { EXPECT_EQ(test::read_text(dir / "f"), "old"); }},
      {"a rename that fails (a folder in the way) leaves no temporary",
       [&](const fs::path& dir) -> Status {
         // f is made a directory, so the rename of the finished temporary onto it fails.
         test::write_text(dir / "f" / "inside", "x");
         return write_atomic(dir / "f", "new");
       },
       false, [&](const fs::path& dir) { EXPECT_TRUE(fs::is_directory(dir / "f")); }},
      {"a missing folder is an error",
       [&](const fs::path& dir) -> Status { return write_atomic(dir / "missing" / "f", "new"); }, false,
       [&](const fs::path&) {}},
      {"a replaced file keeps its bits",
       [&](const fs::path& dir) -> Status {
         test::write_text(dir / "f", "old");
         ::chmod((dir / "f").c_str(), 0640);
         return write_atomic(dir / "f", "new");
       },
       true, [&](const fs::path& dir) { EXPECT_EQ(test::file_bits(dir / "f"), 0640u); }},
      {"a new file gets the umask",
       [&](const fs::path& dir) -> Status {
         // A new file starts from 0666: 0666 with 077 masked out is 0600, and with 022 masked out
         // it is 0644.
         Umask m(077);
         return write_atomic(dir / "f", "new");
       },
       true, [&](const fs::path& dir) { EXPECT_EQ(test::file_bits(dir / "f"), 0600u); }},
      {"a new file under umask 022",
       [&](const fs::path& dir) -> Status {
         Umask m(022);
         return write_atomic(dir / "f", "new");
       },
       true, [&](const fs::path& dir) { EXPECT_EQ(test::file_bits(dir / "f"), 0644u); }},
      {"given bits win over the old file's",
       [&](const fs::path& dir) -> Status {
         test::write_text(dir / "f", "old");
         ::chmod((dir / "f").c_str(), 0664);
         // An explicit mode argument takes precedence over the mode of the file being replaced.
         return write_atomic(dir / "f", "new", 0600);
       },
       true, [&](const fs::path& dir) { EXPECT_EQ(test::file_bits(dir / "f"), 0600u); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Rewritten before every case so a case that wrote through a link would show up as changed
    // text.
    test::write_text(victim, outside_text);
    Status s = c.act(dir.path());
    if (!s && s.error() == "cannot make a folder read-only here") continue;
    EXPECT_EQ(s.ok(), c.ok) << c.what << (s ? "" : ": " + s.error());
    c.check(dir.path());
    // A leftover temporary ends in ".corvane-tmp-" plus a suffix; the case-one link has no dash
    // after "tmp", so it does not match.
    for (const auto& name : names_in(dir.path()))
      EXPECT_EQ(name.find(".corvane-tmp-"), std::string::npos) << c.what << ": " << name;
  }
}

TEST(WriteAtomic, ConcurrentWritersLeaveOneCompleteFile) {
  TempDir dir;
  fs::path target = dir / "servers.dat";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes a body of a single letter, so a file mixing two writes would contain
      // more than one letter.
      std::string body(100'000, static_cast<char>('a' + t));
      // ASSERT here returns only from the thread's lambda, not from the test.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_atomic(target, body).ok());
    });
  }
  for (auto& th : threads) th.join();
  std::string got = test::read_text(target);
  ASSERT_EQ(got.size(), 100'000u);
  // The whole file is the first byte repeated, so it came from one write only.
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"servers.dat"});
}

TEST(DataFolder, CreatedPrivateAndExistingOnesKeepTheirBits) {
  TempDir tmp;
  fs::path data = tmp / "deep" / "corvane";
  // A trailing slash is accepted; both the folder and its cache subfolder are created with mode
  // 0700.
  ASSERT_TRUE(create_data_dir(data.string() + "/").ok());
  EXPECT_EQ(test::file_bits(data), 0700u);
  EXPECT_EQ(test::file_bits(data / "cache"), 0700u);
  ::chmod(data.c_str(), 0750);
  // An existing folder is not chmod'ed back to 0700.
  ASSERT_TRUE(create_data_dir(data).ok());
  EXPECT_EQ(test::file_bits(data), 0750u);
  test::write_text(tmp / "file", "x");
  // A regular file at the path is an error, not replaced.
  EXPECT_FALSE(create_data_dir(tmp / "file").ok());
}

TEST(Token, PrefixRules) {
  struct C {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"cvr_abc\n", "cvr_abc"},  {"  cvr_abc  ", "cvr_abc"},
      {"cvr", std::nullopt},     {"abc_def", std::nullopt},
      {"cvr_", "cvr_"},          {"", std::nullopt},
      {"CVR_abc", std::nullopt}, {std::string("cvr_\xff"), std::nullopt},
      {"cvr_a b", std::nullopt}, {"cvr_" + std::string(5000, 'a'), std::nullopt},
  };
  // Surrounding whitespace is trimmed; the prefix is case-sensitive, "cvr_" alone passes, and
  // inner spaces, a non-ASCII byte or 5004 characters are refused.
  for (const auto& c : cases) EXPECT_EQ(accept_token_text(c.text), c.want) << c.text;
}

TEST(Token, FileIsProtectedAndReadBack) {
  TempDir dir;
  Store store(dir.path(), default_settings(), std::nullopt, dir / "secrets");
  (void)set_token(store, std::string("cvr_secret-token"));
  EXPECT_EQ(get_token(store), "cvr_secret-token");
  std::string raw = test::read_text(dir / "token");
  // The file on disk does not contain the token in plain text.
  EXPECT_EQ(raw.find("secret"), std::string::npos);
  EXPECT_EQ(fs::status(dir / "token").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir / "secrets" / "token-key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // load_token_file reads with only the data folder and the secrets folder, without a Store.
  EXPECT_EQ(load_token_file(dir.path(), dir / "secrets"), "cvr_secret-token");
  // Another user's key does not open it.
  TempDir other;
  // A secrets folder without the matching key yields no token rather than an error.
  EXPECT_EQ(load_token_file(dir.path(), other.path()), std::nullopt);
  // A plain-text token file is accepted.
  test::write_text(dir / "token", "cvr_plain\n");
  EXPECT_EQ(load_token_file(dir.path(), dir / "secrets"), "cvr_plain");
  (void)set_token(store, std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "token"));
  (void)set_token(store, std::nullopt);  // no file: no error
  EXPECT_EQ(get_token(store), std::nullopt);
}

// A key file of any size but the key's never encrypted a token: the next
// sign-in replaces it and is kept. A key that can't be read is left alone,
// and the failure names it.
TEST(Token, AKeyOfTheWrongSizeIsReplaced) {
  TempDir dir;
  const fs::path key = dir / "secrets" / "token-key";
  Store store(dir.path(), default_settings(), std::nullopt, dir / "secrets");
  // Sizes below, at zero and above 32; each save must replace the key with a 32-byte, mode-0600
  // one that reads the token back.
  for (std::size_t size : {5u, 0u, 33u}) {
    SCOPED_TRACE(size);
    test::write_text(key, std::string(size, 'k'));
    Status saved = set_token(store, std::string("cvr_kept"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(test::file_bits(key), 0600u);
    EXPECT_EQ(load_token_file(dir.path(), dir / "secrets"), "cvr_kept");
  }

  fs::remove(key);
  // A directory at the key path exists but cannot be read as a file, so the key is neither used
  // nor replaced.
  fs::create_directories(key);  // there, but no file to read
  Status saved = set_token(store, std::string("cvr_next"));
  ASSERT_FALSE(saved.ok());
  // The message begins with the key's path, and the directory is left in place.
  EXPECT_EQ(saved.error().rfind("Can't read " + key.string() + ": ", 0), 0u) << saved.error();
  EXPECT_TRUE(fs::is_directory(key));
}

// A link at the target: the file it leads to gets the content, written in its
// own folder, and the link stays. Relative links and chains are followed.
TEST(WriteAtomic, ThroughLinksTheTargetIsReplacedAndTheLinkStays) {
  TempDir dir;
  fs::create_directories(dir / "shared");
  fs::create_directories(dir / "game");
  test::write_text(dir / "shared" / "servers.dat", "old");
  ::chmod((dir / "shared" / "servers.dat").c_str(), 0640);
  // Relative targets resolve from the link's own folder: game/servers.dat to hop to
  // ../shared/servers.dat.
  fs::create_symlink("../shared/servers.dat", dir / "game" / "hop");
  fs::create_symlink("hop", dir / "game" / "servers.dat");
  ASSERT_TRUE(write_atomic_through_links(dir / "game" / "servers.dat", "new").ok());
  EXPECT_EQ(test::read_text(dir / "shared" / "servers.dat"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "game" / "servers.dat"));
  EXPECT_EQ(fs::read_symlink(dir / "game" / "servers.dat"), "hop");
  // The final file keeps its 0640 mode, and neither folder is left with a temporary.
  EXPECT_EQ(test::file_bits(dir / "shared" / "servers.dat"), 0640u);
  EXPECT_EQ(names_in(dir / "shared"), std::vector<std::string>{"servers.dat"});
  EXPECT_EQ(names_in(dir / "game"), (std::vector<std::string>{"hop", "servers.dat"}));

  // A link that leads nowhere yet: the file is made where it points.
  fs::create_symlink(dir / "shared" / "new.json", dir / "game" / "new.json");
  // A dangling link is followed too; the new file is created at the path it points to.
  ASSERT_TRUE(write_atomic_through_links(dir / "game" / "new.json", "{}").ok());
  EXPECT_EQ(test::read_text(dir / "shared" / "new.json"), "{}");
  EXPECT_TRUE(fs::is_symlink(dir / "game" / "new.json"));

  // A loop is an error and writes nothing.
  fs::create_symlink("b", dir / "game" / "a");
  fs::create_symlink("a", dir / "game" / "b");
  // Two links pointing at each other make an error and create nothing.
  Status looped = write_atomic_through_links(dir / "game" / "a", "x");
  ASSERT_FALSE(looped.ok());
  EXPECT_NE(looped.error().find("(os error 40)"), std::string::npos) << looped.error();

  // A plain file is written as write_atomic writes it.
  test::write_text(dir / "plain", "old");
  // Without a link this behaves as write_atomic on the path.
  ASSERT_TRUE(write_atomic_through_links(dir / "plain", "new").ok());
  EXPECT_EQ(test::read_text(dir / "plain"), "new");
}

TEST(SettingsFile, ALinkedFileStaysALink) {
  TempDir dir;
  fs::create_directories(dir / "dotfiles");
  test::write_text(dir / "dotfiles" / "settings.json", "{}");
  // An absolute link, as a dotfiles setup would make; a settings save must not turn it into a
  // plain file.
  fs::create_symlink(dir / "dotfiles" / "settings.json", dir / "settings.json");
  Store store(dir.path(), default_settings(), std::nullopt, dir / "secrets");
  Settings next;
  next.ramGb = 6;
  ASSERT_TRUE(replace_settings(store, next).ok());
  EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
  EXPECT_EQ(test::read_text(dir / "dotfiles" / "settings.json"), settings_file_text(next));
}

TEST(WriteAtomic, ReadOnlyIsTheOwnersWriteBit) {
  TempDir dir;
  test::write_text(dir / "f", "x");
  // Only the owner's write bit counts: 0464 is read-only despite group write, and 0200 is writable
  // despite no read bit.
  for (auto [bits, read_only] : {std::pair{0644u, false}, {0444u, true}, {0464u, true}, {0200u, false}}) {
    ::chmod((dir / "f").c_str(), bits);
    EXPECT_EQ(is_read_only(dir / "f"), read_only) << std::oct << bits;
  }
  ::chmod((dir / "f").c_str(), 0444);
  fs::create_symlink(dir / "f", dir / "link");
  // Links are followed; a missing path or a directory is never read-only.
  EXPECT_TRUE(is_read_only(dir / "link"));  // the file it leads to
  EXPECT_FALSE(is_read_only(dir / "missing"));
  EXPECT_FALSE(is_read_only(dir.path()));
}

namespace {

void make_old(const fs::path& p) {
  // Access time is left as it is (UTIME_OMIT); modification time is set to one hour ago.
  struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
  // AT_SYMLINK_NOFOLLOW ages a link itself rather than the file it points to.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace

// Before a write into a folder, leftovers of writes cut short go; the
// temporary file of a write under way (locked, or just made) stays, and so
// does everything that is not such a leftover.
TEST(WriteAtomic, LeftoversOfEarlierWritesAreRemovedLiveOnesKept) {
  TempDir dir;
  // A removable leftover: a target name, ".corvane-tmp-", 16 hex digits, regular file, own owner,
  // old, unlocked. The others each break one of these conditions.
  const fs::path stale = dir / "servers.dat.corvane-tmp-0123456789abcdef";
  const fs::path stale_other_name = dir / "launcher_profiles.json.corvane-tmp-fedcba9876543210";
  const fs::path locked = dir / "servers.dat.bak.corvane-tmp-00112233445566aa";
  const fs::path young = dir / "settings.json.corvane-tmp-aabbccddeeff0011";
  // Made old but owned by another user, so it must be kept.
  const fs::path foreign_owner = dir / "options.txt.corvane-tmp-1111111111111111";
  const fs::path not_ours_1 = dir / "servers.dat.corvane-tmp";
  const fs::path not_ours_2 = dir / "servers.dat.corvane-tmp-NOTHEX0123456789";
  // Old and correctly named, but a symlink, so it must be kept.
  const fs::path link = dir / "link.corvane-tmp-2222222222222222";
  for (const auto& p : {stale, stale_other_name, locked, young, foreign_owner, not_ours_1, not_ours_2})
    test::write_text(p, "partial");
  fs::create_symlink(dir / "servers.dat", link);
  for (const auto& p : {stale, stale_other_name, locked, foreign_owner, not_ours_1, not_ours_2, link}) make_old(p);
  // Requires permission to change a file's owner; the test asserts it succeeded.
  ASSERT_EQ(::chown(foreign_owner.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);

  // Another copy of the program in the middle of a write holds its file's lock.
  int locked_up[2], done[2];
  ASSERT_EQ(::pipe(locked_up), 0);
  ASSERT_EQ(::pipe(done), 0);
  // A separate process holds the lock as another copy of the program would; the pipes order it
  // with the test.
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(locked.c_str(), O_RDWR);
    char c = 0;
    // Any failure exits with 1 before signalling, so the test's read at 572 gets no byte and its
    // ASSERT fails.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(locked_up[1], "L", 1) != 1) _exit(1);
    (void)!::read(done[0], &c, 1);  // until the test is done
    _exit(0);
  }
  char ready = 0;
  // Blocks until the child holds the lock, so write_atomic's cleanup always finds the file locked.
  ASSERT_EQ(::read(locked_up[0], &ready, 1), 1);

  // Writing into the folder runs the cleanup of leftovers before the write.
  ASSERT_TRUE(write_atomic(dir / "servers.dat", "new").ok());
  // Lets the child exit, releasing its lock, before the results are checked.
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {locked_up[0], locked_up[1], done[0], done[1]}) ::close(fd);

  // Old, unlocked and properly named leftovers are removed whatever target name they carry.
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_other_name));
  for (const auto& p : {locked, young, foreign_owner, not_ours_1, not_ours_2})
    EXPECT_EQ(test::read_text(p), "partial") << p;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_text(dir / "servers.dat"), "new");
}

// A write in another thread whose temporary file is old by its time stamp
// (a slow disk) keeps it: its lock protects it until the rename.
TEST(WriteAtomic, AWriteUnderWayKeepsItsTemporaryFile) {
  TempDir dir;
  struct Hook {
    // Static, so its address is a plain function pointer for set_before_rename_hook; it acts only
    // for big.dat, so the other.dat write does not re-enter it.
    static void before_rename(const fs::path& target) {
      if (target.filename() != "big.dat") return;
      // Ages big.dat's own temporary while it is still open and before its rename.
      for (const auto& e : fs::directory_iterator(target.parent_path()))
        if (e.path().filename().string().rfind("big.dat.corvane-tmp-", 0) == 0) make_old(e.path());
      // Another thread writes into the folder meanwhile.
      std::thread other([dir = target.parent_path()] { ASSERT_TRUE(write_atomic(dir / "other.dat", "other").ok()); });
      other.join();
    }
  };
  set_before_rename_hook(&Hook::before_rename);
  // 1 << 20 is 1,048,576 bytes, the size checked below.
  Status s = write_atomic(dir / "big.dat", std::string(1 << 20, 'b'));
  // Cleared before any ASSERT can end the test, so the hook never stays installed.
  set_before_rename_hook(nullptr);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(fs::file_size(dir / "big.dat"), 1u << 20);
  // Only the two finished files remain: big.dat's temporary was renamed into place, not removed by
  // the other write.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.dat", "other.dat"}));
}
