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
  // but then cannot be replaced: the list is already written.
  Game h;
  fs::create_directories(h.memory_file());
  SyncResult bad = h.try_sync({kAlpha});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, SyncError::Kind::io);
  EXPECT_EQ(list_pairs(h.list()), (std::vector<Pair>{{"Alpha", "alpha.example"}}));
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
  // The new list cannot be written whole: the list and the memory unchanged,
  // the backup written, no temporary left.
  {
    Game g;
    g.sync({kAlpha});
    std::string list = read_text(g.list());
    std::string memory = read_text(g.memory_file());
    SyncResult r = [&] {
      FileSizeLimit limit(list.size());  // the backup fits, the longer list does not
      return g.try_sync({kAlpha, kBeta});
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::io);
    EXPECT_EQ(g.files(),
              (std::vector<Pair>{{"corvane-ravizav.json", memory}, {"servers.dat", list}, {"servers.dat.bak", list}}));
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
  // The memory cannot be replaced (a folder in its place): the list is
  // rewritten, the folder stays.
  {
    Game g;
    g.sync({kAlpha});
    fs::remove(g.memory_file());
    write_text(g.memory_file() / "inside", "x");
    SyncResult r = g.try_sync({kAlpha, kBeta});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::io);
    EXPECT_EQ(g.pairs().size(), 2u);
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
bool sync_killed_at(const Game& g, const std::vector<ServerEntry>& entries, int at) {
  pid_t child = ::fork();
  if (child == 0) {
    stop_at = at;
    set_before_rename_hook(&stop_before_rename);
    (void)g.try_sync(entries);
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
