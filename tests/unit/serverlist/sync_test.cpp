#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "list_fixture.hpp"
#include "store/write_atomic.hpp"

using namespace corvane;
using namespace corvane::test;

namespace {

using Slugs = std::vector<std::string>;

// Bytes of a literal with embedded zero bytes.
template <std::size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

const ServerEntry kAlpha = offer("alpha", "Alpha", "alpha.example");
const ServerEntry kBeta = offer("beta", "Beta", "beta.example:25570");
const ServerEntry kGamma = offer("gamma", "Gamma", "gamma.example");

// Once the list (or the memory) is replaced, every later write of the process
// fails as on a full disk.
std::optional<FileSizeLimit> disk_full;
void disk_full_after_the_list(const fs::path& target) {
  if (target.filename() == "servers.dat") disk_full.emplace(0);
}
void disk_full_after_the_memory(const fs::path& target) {
  if (target.filename() == "corvane-ravizav.json") disk_full.emplace(0);
}

}  // namespace

TEST(serverlist_sync, FirstRunIntoMissingFile) {
  Game g;
  SyncReport r = g.sync({kAlpha, kBeta});
  EXPECT_EQ(r.added, (Slugs{"alpha", "beta"}));
  EXPECT_TRUE(r.written);
  EXPECT_FALSE(r.backup);
  EXPECT_EQ(r.kept, 0u);
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha", "alpha.example"}, {"Beta", "beta.example:25570"}}));
  EXPECT_EQ(read_root(g.list()).name, "");
  EXPECT_EQ(read_text(g.memory_file()),
            "{\n"
            "  \"ravizav\": {\n"
            "    \"alpha\": {\n"
            "      \"ip\": \"alpha.example\",\n"
            "      \"name\": \"Alpha\",\n"
            "      \"dismissed\": false\n"
            "    },\n"
            "    \"beta\": {\n"
            "      \"ip\": \"beta.example:25570\",\n"
            "      \"name\": \"Beta\",\n"
            "      \"dismissed\": false\n"
            "    }\n"
            "  }\n"
            "}");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : g.files()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"corvane-ravizav.json", "servers.dat"}));
}

TEST(serverlist_sync, SecondRunLeavesTheListAloneAndRewritesTheMemory) {
  Game g;
  g.sync({kAlpha, kBeta});
  std::string before = read_text(g.list());
  std::string memory = read_text(g.memory_file());
  // An equivalent memory in another layout comes back in the file's own form.
  write_text(g.memory_file(), dump_compact(parse_json(memory).value()));

  SyncReport r = g.sync({kAlpha, kBeta});
  EXPECT_EQ(r, (SyncReport{{}, {}, {}, {}, 0, false, false}));
  EXPECT_EQ(read_text(g.list()), before);
  EXPECT_EQ(read_text(g.memory_file()), memory);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : g.files()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"corvane-ravizav.json", "servers.dat"}));  // no backup, no temporary
}

TEST(serverlist_sync, ZeroByteListIsNewButBackedUp) {
  Game g;
  g.put_list_bytes("");
  SyncReport r = g.sync({kAlpha});
  EXPECT_EQ(r.added, Slugs{"alpha"});
  EXPECT_TRUE(r.backup);
  ASSERT_TRUE(fs::exists(g.backup()));
  EXPECT_EQ(fs::file_size(g.backup()), 0u);
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha", "alpha.example"}}));
}

TEST(serverlist_sync, NewEntriesGoOnTopOrAtTheBottom) {
  for (bool on_top : {true, false}) {
    Game g;
    ServerEntry m1 = offer("m1", "M1", "m1.example");
    g.sync({m1});
    g.put_list({{"U1", "home.lan"}, {"M1", "m1.example"}});
    std::string before = read_text(g.list());
    SyncReport r = g.sync({offer("n1", "N1", "n1.example"), m1, offer("n2", "N2", "n2.example")}, on_top);
    EXPECT_EQ(r.added, (Slugs{"n1", "n2"}));
    EXPECT_EQ(r.kept, 1u);
    EXPECT_TRUE(r.backup);
    EXPECT_EQ(read_text(g.backup()), before);
    std::vector<Pair> expect =
        on_top
            ? std::vector<Pair>{{"N1", "n1.example"}, {"N2", "n2.example"}, {"U1", "home.lan"}, {"M1", "m1.example"}}
            : std::vector<Pair>{{"U1", "home.lan"}, {"M1", "m1.example"}, {"N1", "n1.example"}, {"N2", "n2.example"}};
    EXPECT_EQ(g.pairs(), expect) << "on top " << on_top;
  }
}

TEST(serverlist_sync, UsersRenameSurvives) {
  Game g;
  g.sync({kAlpha});
  g.put_list({{"My Alpha", "alpha.example"}});
  SyncReport r = g.sync({kAlpha});
  EXPECT_TRUE(r.updated.empty());
  EXPECT_FALSE(r.written);
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"My Alpha", "alpha.example"}}));
  EXPECT_EQ(g.memory().ravizav.at("alpha").name, "Alpha");

  // A later maker rename does not reach it either, and the memory keeps the
  // maker's name it last wrote.
  g.sync({offer("alpha", "Alpha Prime", "alpha.example")});
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"My Alpha", "alpha.example"}}));
  EXPECT_EQ(g.memory().ravizav.at("alpha").name, "Alpha");

  // The maker stops offering it: the renamed entry is the user's now.
  r = g.sync({});
  EXPECT_TRUE(r.removed.empty());
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"My Alpha", "alpha.example"}}));
  EXPECT_TRUE(g.memory().ravizav.empty());
}

TEST(serverlist_sync, MakersRenameAndIconFollow) {
  Game g;
  g.sync({kAlpha});
  ServerEntry renamed = offer("alpha", "Alpha Prime", "alpha.example");
  renamed.icon = "aWNvbg==";
  SyncReport r = g.sync({renamed});
  EXPECT_EQ(r.updated, Slugs{"alpha"});
  EXPECT_TRUE(r.written && r.backup);
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha Prime", "alpha.example"}}));
  EXPECT_EQ(g.memory().ravizav.at("alpha").name, "Alpha Prime");
  // Tags change in place; the icon is appended.
  NamedTag root = read_root(g.list());
  const Tag& e = compound_get(root.tag, "servers")->as_list()->items.at(0);
  std::vector<std::string> names;
  for (const auto& m : e.as_compound()->members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"name", "ip", "icon"}));
  EXPECT_EQ(*compound_get(e, "icon")->as_string(), "aWNvbg==");
  EXPECT_FALSE(g.sync({renamed}).written);
}

TEST(serverlist_sync, MakerMovesAServer) {
  Game g;
  g.sync({offer("alpha", "Alpha", "old.example")});
  g.put_list({{"Home", "home.lan"}, {"Alpha", "old.example"}});
  SyncReport r = g.sync({offer("alpha", "Alpha", "new.example")});
  EXPECT_EQ(r.updated, Slugs{"alpha"});
  EXPECT_TRUE(r.added.empty());
  EXPECT_EQ(r.kept, 1u);
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Home", "home.lan"}, {"Alpha", "new.example"}}));
  EXPECT_EQ(g.memory().ravizav.at("alpha").ip, "new.example");
}

TEST(serverlist_sync, DeletionIsRememberedUntilForced) {
  for (bool on_top : {true, false}) {
    Game g;
    g.sync({kAlpha, kBeta});
    g.put_list({{"Beta", "beta.example:25570"}});
    std::string before = read_text(g.list());
    for (int run = 0; run < 2; ++run) {
      SyncReport r = g.sync({kAlpha, kBeta}, on_top);
      EXPECT_EQ(r.dismissed, Slugs{"alpha"});
      EXPECT_TRUE(r.added.empty());
      EXPECT_FALSE(r.written);
      EXPECT_EQ(read_text(g.list()), before);
      EXPECT_TRUE(g.memory().ravizav.at("alpha").dismissed);
    }
    SyncReport forced = g.sync({kAlpha, kBeta}, on_top, true);
    EXPECT_EQ(forced.added, Slugs{"alpha"});
    EXPECT_TRUE(forced.dismissed.empty());
    EXPECT_FALSE(g.memory().ravizav.at("alpha").dismissed);
    std::vector<Pair> expect = on_top ? std::vector<Pair>{{"Alpha", "alpha.example"}, {"Beta", "beta.example:25570"}}
                                      : std::vector<Pair>{{"Beta", "beta.example:25570"}, {"Alpha", "alpha.example"}};
    EXPECT_EQ(g.pairs(), expect);
  }
}

TEST(serverlist_sync, DismissedServerAddedBackByHandIsManagedAgain) {
  Game g;
  g.sync({kAlpha});
  g.put_list({});
  EXPECT_EQ(g.sync({kAlpha}).dismissed, Slugs{"alpha"});
  g.put_list({{"Alpha (mine)", "ALPHA.example."}});
  SyncReport r = g.sync({kAlpha});
  EXPECT_TRUE(r.added.empty() && r.updated.empty() && r.dismissed.empty());
  EXPECT_EQ(r.kept, 0u);
  EXPECT_EQ(g.memory().ravizav.at("alpha"), (MemoryEntry{"alpha.example", "Alpha", false}));
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha (mine)", "ALPHA.example."}}));
}

TEST(serverlist_sync, ListDeletedButMemoryKept) {
  Game g;
  g.sync({kAlpha, kBeta});
  fs::remove(g.list());
  SyncReport r = g.sync({kAlpha, kBeta, kGamma});
  EXPECT_EQ(r.dismissed, (Slugs{"alpha", "beta"}));
  EXPECT_EQ(r.added, Slugs{"gamma"});
  EXPECT_FALSE(r.backup);
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Gamma", "gamma.example"}}));

  r = g.sync({kAlpha, kBeta, kGamma}, true, true);
  EXPECT_EQ(r.added, (Slugs{"alpha", "beta"}));
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{
                           {"Alpha", "alpha.example"}, {"Beta", "beta.example:25570"}, {"Gamma", "gamma.example"}}));
}

TEST(serverlist_sync, InvalidMemoryCountsAsEmpty) {
  Game g;
  g.sync({kAlpha});
  g.put_list({});
  g.sync({kAlpha});  // now dismissed
  write_text(g.memory_file(), "{\"ravizav\": {\"alpha\": {\"dismissed\": true}}} trailing");
  SyncReport r = g.sync({kAlpha});
  EXPECT_EQ(r.added, Slugs{"alpha"});
  EXPECT_EQ(g.memory().ravizav.at("alpha"), (MemoryEntry{"alpha.example", "Alpha", false}));
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha", "alpha.example"}}));

  // A memory that cannot be read (a folder in its place) counts as empty too,
  // but then cannot be replaced: without the memory ahead of it, the list is
  // not written either.
  Game h;
  fs::create_directories(h.memory_file());
  SyncResult bad = h.try_sync({kAlpha});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, SyncError::Kind::io);
  EXPECT_FALSE(fs::exists(h.list()));
}

TEST(serverlist_sync, UsersOwnEntryAtAMakerAddress) {
  Game g;
  g.put_list({{"Home", "home.lan"}, {"Our Alpha", "Alpha:25565"}});
  std::string before = read_text(g.list());
  SyncReport r = g.sync({offer("alpha", "Alpha", "alpha")});
  EXPECT_EQ(r, (SyncReport{{}, {}, {}, {}, 1, false, false}));
  EXPECT_EQ(read_text(g.list()), before);
  EXPECT_EQ(g.memory().ravizav.at("alpha"), (MemoryEntry{"alpha", "Alpha", false}));

  ServerEntry with_icon = offer("alpha", "Alpha", "alpha");
  with_icon.icon = "aWNvbg==";
  g.put_list({{"Our Alpha 2", "alpha"}});
  fs::remove(g.memory_file());
  EXPECT_FALSE(g.sync({with_icon}).written);  // foreign: no icon either

  r = g.sync({});
  EXPECT_TRUE(r.removed.empty());
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Our Alpha 2", "alpha"}}));
}

TEST(serverlist_sync, TwoOfferedEntriesOnOneAddress) {
  Game g;
  ServerEntry eu = offer("alpha-eu", "Alpha EU", "Alpha.Example");
  for (int run = 0; run < 2; ++run) {
    SyncReport r = g.sync({kAlpha, eu});
    EXPECT_EQ(r.added, run == 0 ? Slugs{"alpha"} : Slugs{});
    EXPECT_TRUE(r.updated.empty());
    EXPECT_EQ(r.kept, 0u);
    EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha", "alpha.example"}}));
    EXPECT_EQ(g.memory().ravizav.at("alpha-eu"), (MemoryEntry{"Alpha.Example", "Alpha EU", false}));
  }
}

TEST(serverlist_sync, BlankOfferedAddressCountsAsNotOffered) {
  Game g;
  g.sync({kAlpha, kBeta});
  SyncReport r = g.sync({kAlpha, offer("beta", "Beta", " \t ")});
  EXPECT_EQ(r.removed, Slugs{"beta"});
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha", "alpha.example"}}));
  EXPECT_EQ(g.memory().ravizav.count("beta"), 0u);
}

TEST(serverlist_sync, NoLongerOfferedLooksAtTheFirstEntryOnly) {
  for (bool first_is_makers : {true, false}) {
    Game g;
    g.sync({kAlpha});
    std::vector<Pair> list = {{"Mine", "alpha.example"}, {"Alpha", "alpha.example"}};
    if (first_is_makers) std::swap(list[0], list[1]);
    g.put_list(list);
    SyncReport r = g.sync({});
    if (first_is_makers) {
      EXPECT_EQ(r.removed, Slugs{"alpha"});
      EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Mine", "alpha.example"}}));
    } else {
      EXPECT_TRUE(r.removed.empty());
      EXPECT_EQ(g.pairs(), list);
    }
    EXPECT_EQ(r.kept, 1u + (first_is_makers ? 0u : 1u));
  }
}

TEST(serverlist_sync, RemovedSlugsInByteOrder) {
  Game g;
  g.sync({offer("b", "B", "b.example"), offer("a", "A", "a.example"), offer("C", "C", "c.example")});
  SyncReport r = g.sync({});
  EXPECT_EQ(r.removed, (Slugs{"C", "a", "b"}));
  EXPECT_TRUE(g.pairs().empty());
  EXPECT_EQ(read_text(g.memory_file()), "{\n  \"ravizav\": {}\n}");
}

TEST(serverlist_sync, EverythingElseSurvivesARewrite) {
  Game g;
  Tag mine = Tag::compound({{"acceptTextures", Tag::byte(1)},
                            {"hidden", Tag::byte(1)},
                            {"icon", Tag::string("iVBORw0KGgo=")},
                            {"ip", Tag::string("home.lan")},
                            {"name", Tag::string("Home")},
                            {"future", Tag::compound({{"x", Tag::long_array({1, -2})}})}});
  Tag makers = Tag::compound({{"hidden", Tag::byte(0)},
                              {"ip", Tag::string("alpha.example")},
                              {"name", Tag::string("Alpha")},
                              {"icon", Tag::string("b2xk")},
                              {"ip", Tag::string("second ip tag")}});
  Tag root = Tag::compound({{"before", Tag::int_(7)},
                            {"servers", Tag::list(10, {mine, makers})},
                            {"after", Tag::float_bits(0x7FC00123)},
                            {"servers", Tag::string("a second tag of that name")}});
  std::string file;
  write_nbt_named(file, NamedTag{"Servers \xE2\x9C\x93", root});
  g.put_list_bytes(file + "trailing bytes");

  // The first run records the entry as the maker's; the second renames it.
  EXPECT_FALSE(g.sync({offer("alpha", "Alpha", "alpha.example")}).written);
  SyncReport r = g.sync({offer("alpha", "Alpha Prime", "alpha.example")});
  EXPECT_EQ(r.updated, Slugs{"alpha"});
  EXPECT_EQ(read_text(g.backup()), file + "trailing bytes");

  NamedTag back = read_root(g.list());
  EXPECT_EQ(back.name, "Servers \xE2\x9C\x93");
  // What the sync changed: only the maker entry's first "name" tag.
  Tag expect = Tag::compound({{"before", Tag::int_(7)},
                              {"servers", Tag::list(10, {mine, makers})},
                              {"after", Tag::float_bits(0x7FC00123)},
                              {"servers", Tag::string("a second tag of that name")}});
  compound_set(compound_get(expect, "servers")->as_list()->items[1], "name", Tag::string("Alpha Prime"));
  EXPECT_EQ(back.tag, expect);
}

TEST(serverlist_sync, GameWrittenFileKeepsEveryTag) {
  Game g;
  std::string file = read_text(fixture("nbt/all_kinds.dat"));
  g.put_list_bytes(file);
  NamedTag before = read_root(g.list());

  SyncReport r = g.sync({offer("alpha", "Corvane Alpha", "alpha.corvane.example"), kBeta});
  EXPECT_EQ(r.added, Slugs{"beta"});
  EXPECT_EQ(r.kept, 2u);
  EXPECT_EQ(read_text(g.backup()), file);

  NamedTag after = read_root(g.list());
  auto& items = compound_get(after.tag, "servers")->as_list()->items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(tag_string_name(items[0]), "Beta");
  items.erase(items.begin());
  EXPECT_EQ(after.tag, before.tag);
  // Nothing offered changes any more: the file stays as it is.
  std::string now = read_text(g.list());
  EXPECT_FALSE(g.sync({offer("alpha", "Corvane Alpha", "alpha.corvane.example"), kBeta}).written);
  EXPECT_EQ(read_text(g.list()), now);
}

TEST(serverlist_sync, EmptyListOfAnyElementTypeIsAccepted) {
  Game g;
  std::string file = B("\x0A\x00\x00\x09\x00\x07servers\x00\x00\x00\x00\x00\x00");
  g.put_list_bytes(file);
  SyncReport r = g.sync({kAlpha});
  EXPECT_EQ(r.added, Slugs{"alpha"});
  NamedTag root = read_root(g.list());
  EXPECT_EQ(compound_get(root.tag, "servers")->as_list()->element_type, 10);
}

// Input that is not a usable list: its message, and not one file changes.
TEST(serverlist_sync, BadListsAreLeftUntouched) {
  std::string deep = B("\x0A\x00\x00");
  for (int i = 0; i < 520; ++i) deep += B("\x0A\x00\x01x");
  const std::string root = B("\x0A\x00\x00");
  const std::string good = list_file(std::vector<Pair>{{"Home", "home.lan"}});
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"gzip", read_text(fixture("serverlist/compressed.dat")), "compressed NBT is not supported"},
      {"list root", B("\x09\x00\x00\x0A\x00\x00\x00\x00"), "root is not a compound"},
      {"one byte", "\x1F", "root is not a compound"},
      {"compound type only", "\x0A", "truncated NBT"},
      {"truncated", good.substr(0, good.size() - 1), "truncated NBT"},
      {"negative length", root + B("\x07\x00\x01x\xFF\xFF\xFF\xFF\x00"), "negative length"},
      {"too deep", deep, "NBT too deep"},
      {"unknown tag", root + B("\x0D\x00\x00\x00"), "unknown NBT tag 13"},
      {"list of End", root + B("\x09\x00\x01x\x00\x00\x00\x00\x05\x00"), "non-empty list of End tags"},
      {"not a list", root + B("\x08\x00\x07servers\x00\x00\x00"), "'servers' is not a list"},
      {"list of ints", root + B("\x09\x00\x07servers\x03\x00\x00\x00\x01\x00\x00\x00\x05\x00"),
       "'servers' is not a list of compounds"},
  };
  for (const auto& c : cases) {
    Game g;
    g.put_list_bytes(c.bytes);
    write_text(g.memory_file(), "{\"ravizav\": {\"alpha\": {\"ip\": \"x\", \"name\": \"y\", \"dismissed\": true}}}");
    auto before = g.files();
    SyncResult r = g.try_sync({kAlpha, kBeta}, true, true);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, SyncError::Kind::format) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(g.files(), before) << c.what;
  }
}

TEST(serverlist_sync, FileFailures) {
  // The list cannot be read (a folder in its place): nothing is written.
  {
    Game g;
    fs::create_directories(g.list());
    SyncResult r = g.try_sync({kAlpha});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::io);
    EXPECT_NE(r.error().message.find("os error"), std::string::npos) << r.error().message;
    EXPECT_EQ(g.files(), (std::vector<Pair>{{"servers.dat", "<dir>"}}));
  }
  // The game directory cannot be created.
  {
    TempDir t;
    write_text(t / "file", "x");
    SyncResult r = sync_servers_dat(t / "file" / "game", {kAlpha}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::io);
  }
  // The backup cannot be written: list and memory unchanged.
  {
    Game g;
    g.sync({kAlpha});
    fs::create_directories(g.backup());
    auto before = g.files();
    SyncResult r = g.try_sync({kAlpha, kBeta});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::io);
    EXPECT_EQ(g.files(), before);
  }
  // The new list cannot be written whole (the disk fills after the memory
  // ahead of it): the list unchanged, the backup written, the memory the one
  // ahead of the list, no temporary left; the next run adds the entry.
  {
    Game g;
    g.sync({kAlpha});
    std::string list = read_text(g.list());
    SyncResult r = [&] {
      set_before_rename_hook(&disk_full_after_the_memory);
      auto result = g.try_sync({kAlpha, kBeta});
      set_before_rename_hook(nullptr);
      disk_full.reset();
      return result;
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::io);
    auto files = g.files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1], (Pair{"servers.dat", list}));
    EXPECT_EQ(files[2], (Pair{"servers.dat.bak", list}));
    EXPECT_NE(files[0].second.find("\"adds\": true"), std::string::npos) << files[0].second;
    EXPECT_EQ(g.sync({kAlpha, kBeta}).added, Slugs{"beta"});
  }
  // A backup that fails halfway keeps the previous backup whole.
  {
    Game g;
    g.put_list({{"Mine", "mine.example"}});
    g.sync({kAlpha});
    const std::string first = read_text(g.backup());
    std::string list = read_text(g.list());
    SyncResult r = [&] {
      FileSizeLimit limit(list.size() - 1);
      return g.try_sync({kAlpha, kBeta});
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(read_text(g.backup()), first);
    EXPECT_EQ(read_text(g.list()), list);
    EXPECT_EQ(g.files().size(), 3u);
  }
  // The memory cannot be replaced (a folder in its place): nor is the list,
  // which would otherwise hold an entry no memory knows; the folder stays.
  {
    Game g;
    g.sync({kAlpha});
    fs::remove(g.memory_file());
    write_text(g.memory_file() / "inside", "x");
    SyncResult r = g.try_sync({kAlpha, kBeta});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::io);
    EXPECT_EQ(g.pairs().size(), 1u);
    EXPECT_TRUE(fs::is_directory(g.memory_file()));
  }
}

// The list, its backup and the memory keep the bits the user gave them.
TEST(serverlist_sync, ReplacedFilesKeepTheirBits) {
  Game g;
  g.put_list({{"Mine", "mine.example"}});
  ::chmod(g.list().c_str(), 0600);
  g.sync({kAlpha});
  EXPECT_EQ(file_bits(g.list()), 0600u);
  EXPECT_EQ(file_bits(g.backup()), 0600u);
  ::chmod(g.memory_file().c_str(), 0640);
  g.sync({kAlpha, kBeta});
  EXPECT_EQ(file_bits(g.list()), 0600u);
  EXPECT_EQ(file_bits(g.backup()), 0600u);
  EXPECT_EQ(file_bits(g.memory_file()), 0640u);
}

TEST(serverlist_sync, RecordWithoutAddressIsAddedUnlessDismissed) {
  for (bool dismissed : {false, true}) {
    Game g;
    write_text(g.memory_file(), std::string("{\"ravizav\": {\"alpha\": {\"name\": \"Alpha\", \"dismissed\": ") +
                                    (dismissed ? "true" : "false") + "}}}");
    SyncReport r = g.sync({kAlpha});
    EXPECT_EQ(r.added, dismissed ? Slugs{} : Slugs{"alpha"}) << dismissed;
    EXPECT_EQ(r.dismissed, dismissed ? Slugs{"alpha"} : Slugs{}) << dismissed;
    EXPECT_EQ(g.memory().ravizav.at("alpha"), (MemoryEntry{dismissed ? "" : "alpha.example", "Alpha", dismissed}))
        << dismissed;
  }
}

TEST(serverlist_sync, RenamedEntryFollowsAMove) {
  Game g;
  g.sync({offer("alpha", "Alpha", "old.example")});
  g.put_list({{"My Alpha", "old.example"}});
  SyncReport r = g.sync({offer("alpha", "Alpha", "new.example")});
  EXPECT_EQ(r.updated, Slugs{"alpha"});
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"My Alpha", "new.example"}}));
  EXPECT_EQ(g.memory().ravizav.at("alpha"), (MemoryEntry{"new.example", "Alpha", false}));
}

namespace {

// The rename, counted from 1, before which the process stops; 0: none.
int stop_at = 0;
int renames_seen = 0;
void stop_before_rename(const fs::path&) {
  if (++renames_seen == stop_at) ::raise(SIGKILL);
}

// Runs the sync in a child process that is killed before its `at`-th rename;
// answers whether it was stopped (false: the sync has fewer renames).
bool sync_killed_at(const Game& g, const std::vector<ServerEntry>& entries, int at, bool force = false) {
  pid_t child = ::fork();
  if (child == 0) {
    stop_at = at;
    set_before_rename_hook(&stop_before_rename);
    (void)sync_servers_dat(g.dir(), entries, SyncOptions{true, force});
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status);
}

}  // namespace

// A run stopped anywhere (after the list is replaced and before the memory
// is, among others) leaves the maker's entries the maker's: a later rename
// reaches them, and a retired server's entry goes.
TEST(serverlist_sync, AStopAtAnyPointKeepsTheMakersEntriesTheMakers) {
  const ServerEntry moved_and_renamed = offer("alpha", "Alpha Prime", "new.example");
  bool stopped = true;
  for (int at = 1; stopped; ++at) {
    SCOPED_TRACE("stopped before rename " + std::to_string(at));
    Game g;
    g.put_list({{"Home", "home.lan"}});
    g.sync({offer("alpha", "Alpha", "old.example"), kBeta});
    stopped = sync_killed_at(g, {moved_and_renamed, kBeta}, at);
    if (!stopped) break;
    const Pair beta{"Beta", "beta.example:25570"}, home{"Home", "home.lan"};
    const auto pairs = g.pairs();
    EXPECT_TRUE(pairs == (std::vector<Pair>{{"Alpha", "old.example"}, beta, home}) ||
                pairs == (std::vector<Pair>{{"Alpha Prime", "new.example"}, beta, home}));

    SyncReport r = g.sync({offer("alpha", "Alpha Next", "new.example"), kBeta});
    EXPECT_EQ(r.updated, Slugs{"alpha"});
    EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha Next", "new.example"}, beta, home}));
    r = g.sync({kBeta});
    EXPECT_EQ(r.removed, Slugs{"alpha"});
    EXPECT_EQ(g.pairs(), (std::vector<Pair>{beta, home}));
  }
}

// The memory written before the list names both states; readers that do not
// know "pending" read the state before the write.
TEST(serverlist_sync, TheMemoryBeforeTheListHoldsBothStates) {
  Game h;
  h.sync({kAlpha});
  // Stopped after the backup, the memory and the list, before the memory again.
  ASSERT_TRUE(sync_killed_at(h, {offer("alpha", "Alpha Prime", "alpha.example")}, 4));
  EXPECT_EQ(h.pairs(), (std::vector<Pair>{{"Alpha Prime", "alpha.example"}}));
  EXPECT_EQ(read_text(h.memory_file()),
            "{\n"
            "  \"ravizav\": {\n"
            "    \"alpha\": {\n"
            "      \"ip\": \"alpha.example\",\n"
            "      \"name\": \"Alpha\",\n"
            "      \"dismissed\": false,\n"
            "      \"pending\": {\n"
            "        \"ip\": \"alpha.example\",\n"
            "        \"name\": \"Alpha Prime\"\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
  // The next run settles it: the maker's name, no "pending".
  EXPECT_FALSE(h.sync({offer("alpha", "Alpha Prime", "alpha.example")}).written);
  EXPECT_EQ(h.memory().ravizav.at("alpha"), (MemoryEntry{"alpha.example", "Alpha Prime", false}));

  // An entry being added has an empty record (readers that do not know
  // "pending" add an entry for it when they find none); one being removed
  // keeps its record. Records the list write does not touch are as after the run.
  Game g;
  g.sync({kAlpha, kBeta});
  g.put_list({{"Beta", "beta.example:25570"}});
  // Stopped after the backup and the memory, before the list.
  ASSERT_TRUE(sync_killed_at(g, {kAlpha, kGamma, offer("delta", "Delta", "delta.example")}, 3));
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Beta", "beta.example:25570"}}));
  EXPECT_EQ(read_text(g.memory_file()),
            "{\n"
            "  \"ravizav\": {\n"
            "    \"alpha\": {\n"
            "      \"ip\": \"alpha.example\",\n"
            "      \"name\": \"Alpha\",\n"
            "      \"dismissed\": true\n"
            "    },\n"
            "    \"beta\": {\n"
            "      \"ip\": \"beta.example:25570\",\n"
            "      \"name\": \"Beta\",\n"
            "      \"dismissed\": false,\n"
            "      \"pending\": {\n"
            "        \"removes\": true\n"
            "      }\n"
            "    },\n"
            "    \"delta\": {\n"
            "      \"ip\": \"\",\n"
            "      \"name\": \"\",\n"
            "      \"dismissed\": false,\n"
            "      \"pending\": {\n"
            "        \"ip\": \"delta.example\",\n"
            "        \"name\": \"Delta\",\n"
            "        \"adds\": true\n"
            "      }\n"
            "    },\n"
            "    \"gamma\": {\n"
            "      \"ip\": \"\",\n"
            "      \"name\": \"\",\n"
            "      \"dismissed\": false,\n"
            "      \"pending\": {\n"
            "        \"ip\": \"gamma.example\",\n"
            "        \"name\": \"Gamma\",\n"
            "        \"adds\": true\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
}

// A memory that cannot be written before the list leaves the list as it was.
TEST(serverlist_sync, AFailedMemoryWriteBeforeTheListWritesNoList) {
  Game g;
  g.sync({kAlpha});
  const std::string list = read_text(g.list());
  const std::string memory = read_text(g.memory_file());
  SyncResult r = [&] {
    FileSizeLimit limit(memory.size() + 20);  // the list and its backup fit, the longer memory does not
    return g.try_sync({offer("alpha", "Alpha Prime", "alpha.example")});
  }();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SyncError::Kind::io);
  EXPECT_EQ(read_text(g.list()), list);
  EXPECT_EQ(read_text(g.memory_file()), memory);
  EXPECT_EQ(g.sync({offer("alpha", "Alpha Prime", "alpha.example")}).updated, Slugs{"alpha"});
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha Prime", "alpha.example"}}));
}

// A list shared through a link stays shared; a read-only one stays as it is,
// and so does everything else of the run.
TEST(serverlist_sync, LinkedAndReadOnlyLists) {
  Game g;
  TempDir shared;
  write_text(shared / "servers.dat", list_file(std::vector<Pair>{{"Home", "home.lan"}}));
  fs::create_directories(g.dir());
  fs::create_symlink(shared / "servers.dat", g.list());
  EXPECT_EQ(g.sync({kAlpha}).added, Slugs{"alpha"});
  EXPECT_TRUE(fs::is_symlink(g.list()));
  EXPECT_EQ(list_pairs(shared / "servers.dat"), (std::vector<Pair>{{"Alpha", "alpha.example"}, {"Home", "home.lan"}}));
  EXPECT_FALSE(fs::is_symlink(g.backup()));

  for (bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "a link to a read-only list" : "a read-only list");
    Game h;
    h.sync({kAlpha});
    fs::path file = h.list();
    if (through_link) {
      file = shared / "read-only.dat";
      fs::rename(h.list(), file);
      fs::create_symlink(file, h.list());
    }
    ::chmod(file.c_str(), 0444);
    auto before = h.files();
    const std::string bytes = read_text(file);
    SyncResult r = h.try_sync({kAlpha, kBeta});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::read_only);
    EXPECT_EQ(r.error().user_text(), "servers.dat is read-only \xE2\x80\x93 left untouched");
    EXPECT_EQ(h.files(), before);
    EXPECT_EQ(read_text(file), bytes);
    // Nothing to change: no complaint.
    EXPECT_TRUE(h.try_sync({kAlpha}).ok());
  }
}

// Finding entries does not depend on their number or order: an entry moved in
// this run is found at its new address, removed ones are gone for later
// records, and added ones are found by later offered entries.
TEST(serverlist_sync, LookupsFollowTheEditsOfTheRun) {
  Game g;
  g.sync({offer("a", "A", "a.example"), offer("old", "Old", "b.example")});
  std::vector<Pair> list;
  for (int i = 0; i < 2000; ++i) list.push_back({"User " + std::to_string(i), "u" + std::to_string(i) + ".lan"});
  list.push_back({"A", "a.example"});
  list.push_back({"Old", "b.example"});
  list.push_back({"Second Old", "b.example"});
  g.put_list(list);
  // "a" moves to c.example; "b" offers that same address and shares the entry;
  // "old" is retired: its first entry goes, the second stays; "n1" and "n2"
  // are new on one address: one entry.
  SyncReport r = g.sync({offer("a", "A", "c.example"), offer("b", "B", "C.example."), offer("n1", "N", "n.example"),
                         offer("n2", "N2", "n.example")});
  EXPECT_EQ(r.updated, Slugs{"a"});
  EXPECT_EQ(r.added, Slugs{"n1"});
  EXPECT_EQ(r.removed, Slugs{"old"});
  EXPECT_EQ(r.kept, 2001u);
  auto pairs = g.pairs();
  ASSERT_EQ(pairs.size(), 2003u);
  EXPECT_EQ(pairs.front(), (Pair{"N", "n.example"}));
  EXPECT_EQ(pairs[2001], (Pair{"A", "c.example"}));
  EXPECT_EQ(pairs[2002], (Pair{"Second Old", "b.example"}));
  EXPECT_EQ(g.memory().ravizav.at("b"), (MemoryEntry{"C.example.", "B", false}));
}

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// A maker's name or address too long for the format is written as the start
// of it that fits on a whole character: the game reads the list, the next run
// with the same answer changes nothing, and a later short name or a move still
// reaches the entry as the maker's.
TEST(serverlist_sync, NamesTooLongForTheFormat) {
  struct Case {
    const char* what;
    ServerEntry first, later;
  } cases[] = {
      {"40,000 \xC3\xA9 as a name", offer("alpha", repeat("\xC3\xA9", 40000), "alpha.example"), kAlpha},
      {"70,000 A as a name", offer("alpha", repeat("A", 70000), "alpha.example"), kAlpha},
      {"an emoji name", offer("alpha", repeat("\xF0\x9F\x98\x80", 11000), "alpha.example"), kAlpha},
      {"70,000 A as an address", offer("alpha", "Alpha", repeat("a", 70000)), kAlpha},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    g.put_list({{"Home", "home.lan"}});
    EXPECT_EQ(g.sync({c.first}).added, Slugs{"alpha"});  // the game reads the list (Game::sync)
    const std::string written = read_text(g.list());
    EXPECT_EQ(g.sync({c.first}), (SyncReport{{}, {}, {}, {}, 1, false, false}));
    EXPECT_EQ(read_text(g.list()), written);
    EXPECT_EQ(g.sync({c.later}).updated, Slugs{"alpha"});
    EXPECT_EQ(g.pairs(), (std::vector<Pair>{{"Alpha", "alpha.example"}, {"Home", "home.lan"}}));
  }

  // A list an older copy wrote, the name cut inside a character: the entry is
  // still the maker's, and the run gives the game a list it can read again.
  Game g;
  const std::string long_name = repeat("\xC3\xA9", 40000);
  std::string file = list_file(std::vector<Pair>{{"x", "alpha.example"}});
  const std::string old_cut = std::string("\xFF\xFF") + repeat("\xC3\xA9", 32767) + "\xC3";
  const std::string short_name = std::string("\x00\x01", 2) + "x";
  file.replace(file.find(short_name), short_name.size(), old_cut);
  ASSERT_NE(game_read_error(file), "");
  g.put_list_bytes(file);
  MemoryState old_memory;
  old_memory.ravizav["alpha"] = MemoryEntry{"alpha.example", long_name, false};
  write_text(g.memory_file(), memory_to_text(old_memory));
  EXPECT_EQ(g.sync({offer("alpha", long_name, "alpha.example")}).updated, Slugs{"alpha"});
  EXPECT_EQ(g.pairs(), (std::vector<Pair>{{repeat("\xC3\xA9", 32767), "alpha.example"}}));
  EXPECT_EQ(g.sync({kAlpha}).updated, Slugs{"alpha"});
}

// A user's entry whose name the game wrote with a lone surrogate (ED A0 80,
// as Java's writeUTF does for a name cut inside an emoji) keeps its bytes.
TEST(serverlist_sync, LoneSurrogateNamesKeepTheirBytes) {
  auto str = [](const std::string& raw) { return std::string{char(raw.size() >> 8), char(raw.size() & 0xFF)} + raw; };
  const std::string users = B("\x08") + str("ip") + str("home.lan") + B("\x08") + str("name") +
                            str("Cut \xED\xA0\x80 and \xED\xB8\x80") + B("\x01") + str("hidden") + B("\x00\x00");
  const std::string file = B("\x0A\x00\x00\x09") + str("servers") + B("\x0A\x00\x00\x00\x01") + users + B("\x00");
  ASSERT_EQ(game_read_error(file), "");
  for (bool on_top : {true, false}) {
    Game g;
    g.put_list_bytes(file);
    EXPECT_EQ(g.sync({kAlpha, kBeta}, on_top).added, (Slugs{"alpha", "beta"}));
    const std::string after = read_text(g.list());
    EXPECT_NE(after.find(users), std::string::npos) << "on top " << on_top;
    EXPECT_EQ(g.pairs().size(), 3u);
    EXPECT_FALSE(g.sync({kAlpha, kBeta}, on_top).written);
  }
}

namespace {

// The list (as pairs, to read, and as bytes) and the memory: what a sync
// leaves. A missing list is the game's empty one.
struct Outcome {
  std::vector<Pair> pairs;
  std::string list, memory;
  bool operator==(const Outcome&) const = default;
};
Outcome outcome(const Game& g) {
  std::string memory = fs::exists(g.memory_file()) ? read_text(g.memory_file()) : "<none>";
  if (!fs::exists(g.list())) return {{}, list_file(std::vector<Tag>{}), memory};
  return {g.pairs(), read_text(g.list()), memory};
}
void expect_same(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.pairs, want.pairs);
  EXPECT_EQ(got.memory, want.memory);
  EXPECT_TRUE(got.list == want.list) << "the list's bytes differ";
}

// The files of one game folder, put into another.
void copy_files(const Game& from, const Game& to) {
  fs::create_directories(to.dir());
  for (const auto& [name, bytes] : from.files()) write_text(to.dir() / name, bytes);
}

std::vector<ServerEntry> changed(std::vector<ServerEntry> entries, bool rename, bool move) {
  for (auto& e : entries) {
    if (rename) e.name += " Prime";
    if (move) e.ip = "moved." + e.ip;
  }
  return entries;
}

}  // namespace

// A run stopped at any point, or whose last memory write fails, leaves files
// from which the next run, whatever the maker answers then, gives the list and
// memory that follow from the run done whole (or, when it stopped before
// anything of it landed, from the run not done at all).
TEST(serverlist_sync, TheNextRunAfterAStopIsAsAfterAWholeRun) {
  const std::vector<ServerEntry> both = {kAlpha, kBeta};
  struct Scenario {
    const char* what;
    std::optional<std::vector<Pair>> user_list;  // the list before the first sync
    std::optional<std::vector<ServerEntry>> earlier;
    bool user_deletes_alpha;
    std::vector<ServerEntry> run;
    bool force;
  } scenarios[] = {
      {"an added entry", std::vector<Pair>{{"Home", "home.lan"}}, std::vector<ServerEntry>{kAlpha}, false, both, false},
      {"a removed entry", std::vector<Pair>{{"Home", "home.lan"}}, both, false, {kAlpha}, false},
      {"a first sync", std::nullopt, std::nullopt, false, both, false},
      {"a first sync into the user's list", std::vector<Pair>{{"Home", "home.lan"}}, std::nullopt, false, both, false},
      {"a forced add", std::vector<Pair>{{"Home", "home.lan"}}, both, true, both, true},
      {"a rename and a move",
       std::nullopt,
       both,
       false,
       {offer("alpha", "Alpha Prime", "alpha.example"), offer("beta", "Beta", "new.beta.example")},
       false},
  };
  const std::vector<std::pair<const char*, std::vector<ServerEntry>>> next_answers = {
      {"the same answer", {}},  // filled per scenario
      {"the maker renames", changed(both, true, false)},
      {"the maker moves", changed(both, false, true)},
      {"the maker retires", {}},
      {"the maker offers both", both},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.what);
    auto set_up = [&](const Game& g) {
      if (sc.user_list) g.put_list(*sc.user_list);
      if (sc.earlier) g.sync(*sc.earlier);
      if (sc.user_deletes_alpha) {
        auto pairs = g.pairs();
        pairs.erase(std::find(pairs.begin(), pairs.end(), Pair{"Alpha", "alpha.example"}));
        g.put_list(pairs);
        g.sync(*sc.earlier);  // alpha is dismissed now
      }
    };
    auto next_of = [&](std::size_t i) { return i == 0 ? sc.run : next_answers[i].second; };

    // The outcomes to compare with: the run done whole, or not at all.
    Game before;
    set_up(before);
    std::vector<Outcome> whole, none;
    for (std::size_t i = 0; i < next_answers.size(); ++i) {
      Game w, n;
      copy_files(before, w);
      copy_files(before, n);
      w.sync(sc.run, true, sc.force);
      w.sync(next_of(i));
      n.sync(next_of(i));
      whole.push_back(outcome(w));
      none.push_back(outcome(n));
    }

    // Each stop: before the 1st, 2nd, ... rename of the run; then the run's
    // memory write failing after the list.
    for (int at = 1; at > 0; ++at) {
      Game stopped;
      copy_files(before, stopped);
      std::string how = "stopped before rename " + std::to_string(at);
      if (!sync_killed_at(stopped, sc.run, at, sc.force)) {
        // Past the run's last rename: the memory write after the list fails instead.
        how = "the memory write failing";
        at = -1;
        fs::remove_all(stopped.dir());
        copy_files(before, stopped);
        set_before_rename_hook(&disk_full_after_the_list);
        SyncResult r = stopped.try_sync(sc.run, true, sc.force);
        set_before_rename_hook(nullptr);
        disk_full.reset();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, SyncError::Kind::io);
      }
      const bool landed = !(outcome(stopped) == outcome(before));
      for (std::size_t i = 0; i < next_answers.size(); ++i) {
        SCOPED_TRACE(how + ", then " + next_answers[i].first);
        Game next;
        copy_files(stopped, next);
        next.sync(next_of(i));
        expect_same(outcome(next), landed ? whole[i] : none[i]);
      }
    }
  }
}

// A slug is one server: of entries that repeat one, the first counts (the
// one the program's server pages show for that slug), and so it does for
// servers without a slug; a second run with the same answer writes nothing.
TEST(serverlist_sync, RepeatedAndMissingSlugs) {
  const std::vector<ServerEntry> answer = {
      offer("alpha", "Alpha", "alpha.example"),       offer("", "No slug", "noslug.example"),
      offer("alpha", "Alpha 2", "alpha2.example"),    offer("", "No slug 2", "noslug2.example"),
      offer("alpha", "Alpha Again", "alpha.example"), kBeta,
  };
  Game g;
  g.put_list({{"Home", "home.lan"}});
  SyncReport r = g.sync(answer);
  EXPECT_EQ(r.added, (Slugs{"alpha", "", "beta"}));
  EXPECT_TRUE(r.updated.empty());
  const std::vector<Pair> list = {
      {"Alpha", "alpha.example"}, {"No slug", "noslug.example"}, {"Beta", "beta.example:25570"}, {"Home", "home.lan"}};
  EXPECT_EQ(g.pairs(), list);
  const std::string bytes = read_text(g.list()), backup = read_text(g.backup());
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(g.sync(answer), (SyncReport{{}, {}, {}, {}, 1, false, false}));
    EXPECT_EQ(read_text(g.list()), bytes);
    EXPECT_EQ(read_text(g.backup()), backup);
  }
  EXPECT_EQ(g.memory().ravizav.at("alpha"), (MemoryEntry{"alpha.example", "Alpha", false}));
  EXPECT_EQ(g.memory().ravizav.at(""), (MemoryEntry{"noslug.example", "No slug", false}));
  // A first entry without an address does not count: the next one with that slug does.
  Game h;
  EXPECT_EQ(h.sync({offer("alpha", "Alpha", " "), offer("alpha", "Alpha 2", "alpha2.example")}).added, Slugs{"alpha"});
  EXPECT_EQ(h.pairs(), (std::vector<Pair>{{"Alpha 2", "alpha2.example"}}));
}
