// The launcher profile writer on arbitrary launcher files, in a temporary
// folder: never a crash; when it accepts a file, the file comes back with every
// key and value it had, in their order, besides the program's own entry (and
// the launcher switch a snapshot turns on), and its backup holds the old bytes.
//
// The first byte chooses the files (the main one, the Store one, or both with
// the same text), the version type and the memory setting; the rest is the text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "profiles/profiles.hpp"
#include "store/write_atomic.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace corvane {
// The writer's icon comes with the embedded front-end, which this target does
// not build; any bytes do for the check.
std::string_view icon_png_128() { return "\x89PNG"; }
}  // namespace corvane

namespace {

namespace fs = std::filesystem;
using corvane::Json;

struct Folder {
  fs::path path;
  Folder() {
    // On a memory file system when there is one: the writer flushes every file.
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string t = (base / "fuzz-profiles-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::set<std::string> kOwnFields = {"name",          "type",    "created", "lastUsed",
                                          "lastVersionId", "gameDir", "icon",    "javaArgs"};

void check(bool ok) {
  if (!ok) std::abort();
}

// `v` without the members named in `drop`, order kept.
Json without(const Json& v, const std::set<std::string>& drop) {
  Json out = Json::object();
  for (const auto& [k, x] : v.items())
    if (!drop.count(k)) out[k] = x;
  return out;
}

void check_document(const Json& in, const Json& out, const std::string& id, bool snapshot) {
  check(out.is_object());
  const auto& in_members = in.get_ref<const Json::object_t&>();
  const auto& out_members = out.get_ref<const Json::object_t&>();
  check(out_members.size() >= in_members.size());
  auto out_at = out_members.begin();
  for (auto in_at = in_members.begin(); in_at != in_members.end(); ++in_at, ++out_at) {
    const auto& [key, was] = *in_at;
    const auto& [out_key, now] = *out_at;
    check(key == out_key);
    if (key == "profiles") {
      check(now.is_object() && now.contains(id) && now[id].is_object());
      check(without(was, {id}) == without(now, {id}));
      // The entry's own keys of the user (or of an earlier version) stay.
      if (was.contains(id) && was[id].is_object()) check(without(was[id], kOwnFields) == without(now[id], kOwnFields));
    } else if (key == "settings" && snapshot) {
      check(now.is_object() && now.contains("enableSnapshots") && now["enableSnapshots"] == true);
      if (was.is_object()) check(without(was, {"enableSnapshots"}) == without(now, {"enableSnapshots"}));
      else check(now.size() == 1);
    } else {
      check(was == now);
    }
  }
  // What the writer adds goes at the end, and only what was missing.
  for (; out_at != out_members.end(); ++out_at) {
    const auto& [key, now] = *out_at;
    check(!in.contains(key));
    if (key == "profiles") check(now.size() == 1 && now.contains(id));
    else if (key == "settings") check(now == (snapshot ? Json{{"enableSnapshots", true}} : Json::object()));
    else check(key == "version" && now == 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool snapshot = choice & 4;
  const std::uint32_t ram = (choice & 8) ? 0 : 4;

  const fs::path mc = folder.path / "mc";
  std::error_code ec;
  fs::remove_all(mc, ec);
  fs::create_directories(mc);
  std::vector<fs::path> files;
  if ((choice & 3) != 1) files.push_back(mc / corvane::kLauncherProfileFiles[0]);
  if ((choice & 3) == 1 || (choice & 3) == 2) files.push_back(mc / corvane::kLauncherProfileFiles[1]);
  for (const auto& f : files)
    if (!corvane::write_atomic(f, text)) std::abort();

  auto report =
      corvane::write_launcher_profiles_at(mc,
                                          corvane::LauncherProfile{.key = "1.21.4",
                                                                   .name = "Corvane \xC2\xB7 1.21.4",
                                                                   .launchVersion = "1.21.4",
                                                                   .versionType = snapshot ? "snapshot" : "release",
                                                                   .gameDir = mc / "game",
                                                                   .ramGb = ram},
                                          1736935200);
  if (!report.ok()) {
    // A refused file is left as it was (the first of two may have been written).
    auto last = corvane::read_file(files.back());
    check(last.ok() && *last == text);
    return 0;
  }
  const std::string id = "corvane-1.21.4";
  auto in = corvane::parse_json(text);
  for (const auto& f : files) {
    auto written = corvane::read_file(f);
    check(written.ok() && !written->empty() && written->back() == '\n');
    auto out = corvane::parse_json(*written);
    check(out.ok());
    fs::path backup = f;
    backup += ".corvane-bak";
    auto kept = corvane::read_file(backup);
    check(kept.ok() && *kept == text);
    // A blank file gets a new document; anything else must be an object.
    if (in.ok()) {
      check(in->is_object());
      check_document(*in, *out, id, snapshot);
    } else {
      check((*out)["profiles"].size() == 1);
    }
  }
  return 0;
}
