/*
 * Tests writing one launcher profile entry into launcher_profiles.json and the Store file under a
 * chosen folder. The helper run always passes the same LauncherProfile and varies only the time,
 * the RAM and the version type. Each test then inspects the files, their .corvane-bak backups,
 * their permission bits and the returned ProfileReport. Cases cover golden output, a missing
 * document, repeat runs and the settings switches. They also cover read failures that must leave
 * every file untouched, links, read-only files and failed writes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "context/assets.hpp"
#include "profiles/profiles.hpp"
#include "support.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

using namespace corvane;
using corvane::test::fixture;
using corvane::test::read_text;
using corvane::test::TempDir;
using corvane::test::write_text;

namespace {

constexpr std::int64_t kT1 = 1718454896;  // 2024-06-15T12:34:56Z
// kT1 and kT2 are Unix seconds one hour apart. kStamp1 and kStamp2 are the stamps the writer must
// produce for them, always with a .000 millisecond part.
constexpr std::int64_t kT2 = 1718458496;  // one hour later
const char* kStamp1 = "2024-06-15T12:34:56.000Z";
const char* kStamp2 = "2024-06-15T13:34:56.000Z";

const char* kMain = "launcher_profiles.json";
const char* kStore = "launcher_profiles_microsoft_store.json";

// The profile key 1.20.4 appears in the files as corvane-1.20.4. A ram of 0 leaves javaArgs out,
// as the second-run test checks.
Result<ProfileReport> run(const fs::path& mc, std::int64_t now = kT1, std::uint32_t ram = 4,
                          std::string_view type = "release") {
  return write_launcher_profiles_at(mc,
                                    LauncherProfile{.key = "1.20.4",
                                                    .name = "Corvane 1.20.4",
                                                    .launchVersion = "fabric-loader-0.15.11-1.20.4",
                                                    .versionType = std::string(type),
                                                    .gameDir = "/profiles/1.20.4",
                                                    .ramGb = ram},
                                    now);
}

// value() assumes the file parses, so it is only called after a successful run or on files the
// test wrote itself.
Json read_json(const fs::path& p) { return parse_json(read_text(p)).value(); }

// Golden fixtures hold the placeholder @ICON@, and the 6 is that placeholder's length. It is
// replaced by the current data URL, so the expected text follows the icon, and each golden fixture
// must contain the placeholder.
std::string golden(const std::string& name) {
  std::string text = read_text(fixture("profiles/" + name));
  auto at = text.find("@ICON@");
  text.replace(at, 6, profile_icon_data_url());
  return text;
}

// A backup sits beside its file, named as the file plus .corvane-bak.
std::string bak(const fs::path& p) { return read_text(fs::path(p.native() + ".corvane-bak")); }
bool has_bak(const fs::path& p) { return fs::exists(fs::path(p.native() + ".corvane-bak")); }

}  // namespace

TEST(ProfileTimeStamp, CalendarTable) {
  // profile_time_stamp formats signed seconds as UTC. The -1 case checks that a negative value
  // rolls back to the previous day's last second, and the table runs to the last second of a
  // four-digit year.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},          {-1, "1969-12-31T23:59:59.000Z"},
      {951782400, "2000-02-29T00:00:00.000Z"},  {kT1, kStamp1},
      {4102444799, "2099-12-31T23:59:59.000Z"}, {253402300799, "9999-12-31T23:59:59.000Z"},
  };
  for (auto [secs, text] : cases) EXPECT_EQ(profile_time_stamp(secs), text) << secs;
}

TEST(ProfileIcon, IsTheProgramsIconAsDataUrl) {
  // The PNG itself is checked with the embedded assets.
  std::string_view png = profile_icon_png();
  EXPECT_EQ(png, icon_png_128());
  std::string url = profile_icon_data_url();
  EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
  // 22 is the length of the data:image/png;base64, prefix. n bytes encode to 4 × ceil(n / 3)
  // characters, so 100 bytes give 136.
  EXPECT_EQ(url.size() - 22, 4 * ((png.size() + 2) / 3));
}

TEST(LauncherProfiles, BothFilesUpdatedAsGolden) {
  TempDir mc;
  fs::copy_file(fixture("profiles/launcher_profiles.json"), mc / kMain);
  fs::copy_file(fixture("profiles/launcher_profiles_microsoft_store.json"), mc / kStore);
  ::chmod((mc / kMain).c_str(), 0600);
  ::chmod((mc / kStore).c_str(), 0640);

  auto r = run(mc.path());
  ASSERT_TRUE(r.ok()) << r.error();
  // Each file and its backup keep the file's bits.
  for (const auto& [name, bits] : {std::pair{kMain, 0600u}, std::pair{kStore, 0640u}}) {
    EXPECT_EQ(test::file_bits(mc / name), bits) << name;
    EXPECT_EQ(test::file_bits(mc / (std::string(name) + ".corvane-bak")), bits) << name;
  }
  EXPECT_EQ(read_text(mc / kMain), golden("expected_launcher_profiles.json"));
  EXPECT_EQ(read_text(mc / kStore), golden("expected_launcher_profiles_microsoft_store.json"));
  EXPECT_EQ(bak(mc / kMain), read_text(fixture("profiles/launcher_profiles.json")));
  EXPECT_EQ(bak(mc / kStore), read_text(fixture("profiles/launcher_profiles_microsoft_store.json")));

  // The files and backups are listed main first, then Store, and the key carries the corvane-
  // prefix.
  Json expected = {{"files", {path_text(mc / kMain), path_text(mc / kStore)}},
                   {"key", "corvane-1.20.4"},
                   {"created", true},
                   {"enabledSnapshots", false},
                   {"enabledHistorical", false},
                   {"backups", {path_text(mc / kMain) + ".corvane-bak", path_text(mc / kStore) + ".corvane-bak"}}};
  EXPECT_EQ(dump_compact(profile_report_json(*r)), dump_compact(expected));
}

TEST(LauncherProfiles, NoFileCreatesNewDocumentInMissingFolder) {
  TempDir tmp;
  // Neither the folder nor its parent exists yet. The writer must create both and write only the
  // main file, with no backup, and report it as created.
  fs::path mc = tmp / "deep" / ".minecraft";
  auto r = run(mc, kT1, 0);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->created);
  EXPECT_TRUE(r->backups.empty());
  EXPECT_EQ(r->files, std::vector<std::string>{path_text(mc / kMain)});
  EXPECT_FALSE(fs::exists(mc / kStore));

  std::string text = read_text(mc / kMain);
  // The document ends with exactly one newline, not two.
  ASSERT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  Json doc = read_json(mc / kMain);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  // The new document must have exactly these top-level keys in this order, an empty settings
  // object and version 3. The entry has no javaArgs because ram is 0.
  EXPECT_EQ(keys, (std::vector<std::string>{"profiles", "settings", "version"}));
  EXPECT_EQ(doc["profiles"].size(), 1u);
  EXPECT_EQ(doc["settings"], Json::object());
  EXPECT_EQ(doc["version"], 3);
  std::vector<std::string> entry_keys;
  for (auto& [k, v] : doc["profiles"]["corvane-1.20.4"].items()) entry_keys.push_back(k);
  EXPECT_EQ(entry_keys,
            (std::vector<std::string>{"name", "type", "created", "lastUsed", "lastVersionId", "gameDir", "icon"}));
}

TEST(LauncherProfiles, SecondRunKeepsCreatedAndRamZeroRemovesJavaArgs) {
  TempDir mc;
  fs::copy_file(fixture("profiles/launcher_profiles.json"), mc / kMain);
  ASSERT_TRUE(run(mc.path(), kT1, 4).ok());
  std::string after_first = read_text(mc / kMain);

  // On the second run the entry already exists, so created is false and its created stamp stays
  // kStamp1 while lastUsed moves to kStamp2. The backup holds the first run's output, so each run
  // backs up what it replaces.
  auto r = run(mc.path(), kT2, 0);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->created);
  Json entry = read_json(mc / kMain)["profiles"]["corvane-1.20.4"];
  EXPECT_EQ(entry["created"], kStamp1);
  EXPECT_EQ(entry["lastUsed"], kStamp2);
  EXPECT_FALSE(entry.contains("javaArgs"));
  EXPECT_EQ(bak(mc / kMain), after_first);

  ASSERT_TRUE(run(mc.path(), kT2, 8).ok());
  entry = read_json(mc / kMain)["profiles"]["corvane-1.20.4"];
  // A non-zero ram puts -Xmx<ram>G, then a space, before kJavaFlags.
  EXPECT_EQ(entry["javaArgs"], std::string("-Xmx8G ") + kJavaFlags);
}

TEST(LauncherProfiles, EntryThatIsNotAnObjectIsReplacedInPlace) {
  TempDir mc;
  // The entry holds the number 5, not an object. It is rebuilt at the same position between "a"
  // and "z" and is reported as not created. version 2 and the absent settings are left as they
  // were.
  write_text(mc / kMain, R"({"profiles": {"a": {}, "corvane-1.20.4": 5, "z": {}}, "version": 2})");
  auto r = run(mc.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->created);
  Json doc = read_json(mc / kMain);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["profiles"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "corvane-1.20.4", "z"}));
  EXPECT_EQ(doc["profiles"]["corvane-1.20.4"]["created"], kStamp1);
  EXPECT_EQ(doc["version"], 2);
  EXPECT_FALSE(doc.contains("settings"));
}

TEST(LauncherProfiles, BlankFilesGetANewDocumentAndKeepTheirBytesAsBackup) {
  // Empty and whitespace-only files count as having no document. A fresh one with version 3 is
  // written, and the original bytes are kept as the backup.
  for (std::string blank : {std::string(""), std::string(" \t\r\n\f ")}) {
    TempDir mc;
    write_text(mc / kMain, blank);
    auto r = run(mc.path());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->created);
    EXPECT_EQ(r->backups.size(), 1u);
    EXPECT_EQ(bak(mc / kMain), blank);
    EXPECT_EQ(read_json(mc / kMain)["version"], 3);
  }
}

TEST(LauncherProfiles, LauncherSwitchesTable) {
  struct Case {
    const char* type;
    const char* settings;  // JSON of the "settings" value, or nullptr when missing
    const char* expected;  // JSON of "settings" afterwards, or nullptr when missing
    bool snapshots;
    bool historical;
  };
  // For snapshot types, settings.enableSnapshots becomes true, replacing a non-boolean value, and
  // a non-object settings becomes an object. old_alpha and old_beta set enableHistorical the same
  // way. A flag is reported only when the value was not already true. Other types, including the
  // differently cased Snapshot, leave settings alone.
  const Case cases[] = {
      {"snapshot", R"({"enableSnapshots": false})", R"({"enableSnapshots":true})", true, false},
      {"snapshot", R"({"enableSnapshots": true})", R"({"enableSnapshots":true})", false, false},
      {"snapshot", R"({"enableSnapshots": 1})", R"({"enableSnapshots":true})", true, false},
      {"snapshot", "[1, 2]", R"({"enableSnapshots":true})", true, false},
      {"snapshot", nullptr, R"({"enableSnapshots":true})", true, false},
      {"release", "[1, 2]", "[1,2]", false, false},
      {"release", nullptr, nullptr, false, false},
      {"Snapshot", "{}", "{}", false, false},
      {"old_alpha", R"({"a": 1})", R"({"a":1,"enableHistorical":true})", false, true},
      {"old_beta", R"({"enableHistorical": true})", R"({"enableHistorical":true})", false, false},
  };
  for (const auto& c : cases) {
    TempDir mc;
    std::string doc = R"({"profiles": {})";
    // settings is only added when the case gives it, so a nullptr case tests a document without
    // the key.
    if (c.settings) doc += std::string(R"(, "settings": )") + c.settings;
    doc += "}";
    write_text(mc / kMain, doc);
    auto r = run(mc.path(), kT1, 4, c.type);
    ASSERT_TRUE(r.ok()) << r.error();
    Json out = read_json(mc / kMain);
    if (c.expected) {
      EXPECT_EQ(dump_compact(out["settings"]), c.expected) << c.type << " " << (c.settings ? c.settings : "-");
    } else {
      EXPECT_FALSE(out.contains("settings")) << c.type;
    }
    EXPECT_EQ(r->enabledSnapshots, c.snapshots) << c.type << " " << (c.settings ? c.settings : "-");
    EXPECT_EQ(r->enabledHistorical, c.historical) << c.type << " " << (c.settings ? c.settings : "-");
  }
}

TEST(LauncherProfiles, SnapshotSwitchReportedWhenSetInEitherFile) {
  TempDir mc;
  // Only the Store file gains the key here, and that is enough for the report to say snapshots
  // were enabled.
  write_text(mc / kMain, R"({"settings": {"enableSnapshots": true}})");
  write_text(mc / kStore, R"({"settings": {}})");
  auto r = run(mc.path(), kT1, 4, "snapshot");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->enabledSnapshots);
  EXPECT_EQ(read_json(mc / kStore)["settings"]["enableSnapshots"], true);
}

// Every failure of the reading pass stops before anything is written.
TEST(LauncherProfiles, BadFilesStopWithTheirMessageAndTouchNothing) {
  struct Case {
    const char* main;   // content of launcher_profiles.json (nullptr: a folder, which cannot be read)
    const char* store;  // content of the Store file (nullptr: absent)
    std::string message_start;
    const char* message_end;
  };
  const char* good = R"({"profiles": {"x": {}}})";
  // Covers invalid JSON in either file, a top level that is not an object, a profiles value that
  // is not an object, and a main path that is a folder. The last row is a control that must
  // succeed with the same set-up.
  const Case cases[] = {
      {"{\"profiles\": ", nullptr, "launcher_profiles.json is not valid JSON (", ") \xE2\x80\x93 left untouched"},
      {good, "{oops}", "launcher_profiles_microsoft_store.json is not valid JSON (", ") \xE2\x80\x93 left untouched"},
      {"[1, 2]", good, "launcher_profiles.json: launcher_profiles.json is not a JSON object", ""},
      {good, "[]",
       "launcher_profiles_microsoft_store.json: launcher_profiles_microsoft_store.json is not a JSON object", ""},
      {"\"text\"", nullptr, "launcher_profiles.json: launcher_profiles.json is not a JSON object", ""},
      {R"({"profiles": [1]})", good, "launcher_profiles.json: 'profiles' is not an object", ""},
      {R"({"profiles": null})", nullptr, "launcher_profiles.json: 'profiles' is not an object", ""},
      {nullptr, good, "Can't read ", "launcher_profiles.json: Is a directory (os error 21)"},
      {good, nullptr, "", ""},  // control: the same set-up succeeds
  };
  for (const auto& c : cases) {
    TempDir mc;
    if (c.main) write_text(mc / kMain, c.main);
    else fs::create_directory(mc / kMain);
    if (c.store) write_text(mc / kStore, c.store);

    auto r = run(mc.path());
    if (c.message_start.empty()) {
      EXPECT_TRUE(r.ok());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.message_start;
    std::string msg = r.error();
    std::string prefix = c.message_start;
    // Messages about a file begin with the folder path joined by "/", while Can't read messages
    // begin with the verb.
    if (prefix.rfind("Can't", 0) != 0) prefix = path_text(mc.path()) + "/" + prefix;
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    // The message must end with the expected suffix. An empty suffix always matches.
    EXPECT_TRUE(msg.size() >= std::string(c.message_end).size() &&
                msg.compare(msg.size() - std::string(c.message_end).size(), std::string::npos, c.message_end) == 0)
        << msg;

    // Every failure leaves both files exactly as they were, or still absent, and creates no
    // backup.
    if (c.main) EXPECT_EQ(read_text(mc / kMain), c.main);
    else EXPECT_TRUE(fs::is_directory(mc / kMain));
    if (c.store) EXPECT_EQ(read_text(mc / kStore), c.store);
    else EXPECT_FALSE(fs::exists(mc / kStore));
    EXPECT_FALSE(has_bak(mc / kMain));
    EXPECT_FALSE(has_bak(mc / kStore));
  }
}

// A store file of the wrong shape is found before the main file is written,
// and the message names the file it is about.
TEST(LauncherProfiles, SecondFileOfTheWrongShapeLeavesTheFirstUntouched) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", ": launcher_profiles_microsoft_store.json is not a JSON object"},
      {R"({"profiles": []})", ": 'profiles' is not an object"},
  };
  // The main file is valid and read first, yet the Store file's bad shape must stop the run before
  // the main file is rewritten. The error carries the Store file's full path.
  for (const auto& [store, message] : cases) {
    TempDir mc;
    write_text(mc / kMain, R"({"profiles": {}})");
    write_text(mc / kStore, store);
    auto r = run(mc.path());
    ASSERT_FALSE(r.ok()) << store;
    EXPECT_EQ(r.error(), path_text(mc / kStore) + message);
    EXPECT_EQ(read_text(mc / kMain), R"({"profiles": {}})");
    EXPECT_EQ(read_text(mc / kStore), store);
    EXPECT_FALSE(has_bak(mc / kMain));
    EXPECT_FALSE(has_bak(mc / kStore));
  }
}

// A profile file kept elsewhere behind a link is written where it is and the
// link stays; a read-only one (the file or what a link leads to) stops the
// writer before any file is written.
TEST(LauncherProfiles, LinkedAndReadOnlyFiles) {
  TempDir mc, dotfiles;
  write_text(dotfiles / kMain, R"({"profiles": {}})");
  // The link is written through into its target and stays a link. The backup is made beside the
  // link in the profile folder.
  fs::create_symlink(dotfiles / kMain, mc / kMain);
  auto r = run(mc.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_symlink(mc / kMain));
  EXPECT_TRUE(read_json(dotfiles / kMain)["profiles"].contains("corvane-1.20.4"));
  EXPECT_EQ(bak(mc / kMain), R"({"profiles": {}})");

  for (const char* which : {kMain, kStore}) {
    for (bool through_link : {false, true}) {
      SCOPED_TRACE(std::string(which) + (through_link ? " through a link" : ""));
      TempDir dir, elsewhere;
      write_text(dir / kMain, "{}");
      write_text(dir / kStore, "{}");
      fs::path file = dir / which;
      if (through_link) {
        fs::rename(file, elsewhere / which);
        fs::create_symlink(elsewhere / which, dir / which);
        file = elsewhere / which;
      }
      ::chmod(file.c_str(), 0444);
      r = run(dir.path());
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), path_text(dir / which) + " is read-only \xE2\x80\x93 left untouched");
      EXPECT_EQ(read_text(dir / kMain), "{}");
      EXPECT_EQ(read_text(dir / kStore), "{}");
      EXPECT_FALSE(has_bak(dir / kMain));
      EXPECT_FALSE(has_bak(dir / kStore));
    }
  }
}

TEST(LauncherProfiles, UncreatableFolderAndUnwritableBackup) {
  TempDir tmp;
  write_text(tmp / "file", "x");
  // A regular file in the path makes the folder impossible to create. The error begins with Can't
  // create and the full path.
  auto r = run(tmp / "file" / "mc");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Can't create " + path_text(tmp / "file" / "mc") + ": ", 0), 0u) << r.error();

  // A folder where the backup goes: the backup write fails, naming the backup.
  TempDir mc;
  write_text(mc / kMain, "{}");
  // A folder at the backup path makes the backup write fail with the OS message, and the main file
  // stays "{}".
  fs::create_directory(mc / "launcher_profiles.json.corvane-bak");
  r = run(mc.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Can't write " + path_text(mc / "launcher_profiles.json.corvane-bak") + ": Is a directory (os error 21)");
  EXPECT_EQ(read_text(mc / kMain), "{}");
  // The file and the folder, no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(mc.path()), fs::directory_iterator{}), 2);
}

TEST(LauncherProfiles, NextExistingFileStepsThroughCandidates) {
  TempDir mc;
  write_text(mc / kStore, "{}");
  std::size_t cursor = 0;
  // The cursor carries over between calls. With only the Store file present, the first call
  // returns it and the second returns nothing.
  auto first = next_existing_file(mc.path(), cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, mc / kStore);
  EXPECT_FALSE(next_existing_file(mc.path(), cursor));
}
