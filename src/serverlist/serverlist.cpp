#include "serverlist/serverlist.hpp"

#include <set>

#include "serverlist/memory.hpp"
#include "store/write_atomic.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

constexpr std::string_view kListFile = "servers.dat";
constexpr std::string_view kBackupFile = "servers.dat.bak";
constexpr std::string_view kMemoryFile = "corvane-ravizav.json";
constexpr std::string_view kListTag = "servers";

SyncError format_error(std::string message) { return SyncError{SyncError::Kind::format, std::move(message)}; }
SyncError io_error(std::string message) { return SyncError{SyncError::Kind::io, std::move(message)}; }

std::string first_string(const Tag& entry, std::string_view key) {
  const Tag* t = compound_get(entry, key);
  if (!t) return {};
  const std::string* s = t->as_string();
  return s ? *s : std::string();
}

// The run's state: the list being edited and, per position, whether an
// offered entry matched or added it in this run.
struct Run {
  std::vector<Tag> list;
  std::vector<bool> claimed;
  MemoryState memory;
  SyncReport report;
  std::size_t top = 0;  // where the next entry added on top goes
};

void update_matched(Run& run, std::size_t pos, const ServerEntry& e, const MemoryEntry* s) {
  Tag& entry = run.list[pos];
  std::string n = tag_string_name(entry);
  bool foreign = !s && n != e.name;
  bool user_renamed = s && !s->name.empty() && n != s->name;
  bool changed = false;
  if (!foreign && !user_renamed && n != e.name) {
    compound_set(entry, "name", Tag::string(e.name));
    changed = true;
  }
  // Matched through the recorded address only: the maker moved the server.
  if (!same_address(tag_string_ip(entry), e.ip)) {
    compound_set(entry, "ip", Tag::string(e.ip));
    changed = true;
  }
  if (e.icon && !foreign) {
    const Tag* icon = compound_get(entry, "icon");
    const std::string* have = icon ? icon->as_string() : nullptr;
    if (!have || *have != *e.icon) {
      compound_set(entry, "icon", Tag::string(*e.icon));
      changed = true;
    }
  }
  if (changed) run.report.updated.push_back(e.slug);
  run.claimed[pos] = true;
  MemoryEntry record{e.ip, user_renamed ? s->name : e.name, false};
  run.memory.ravizav[e.slug] = std::move(record);
}

void add_entry(Run& run, const ServerEntry& e, bool on_top) {
  std::vector<NbtMember> members{{"name", Tag::string(e.name)}, {"ip", Tag::string(e.ip)}};
  if (e.icon) members.push_back({"icon", Tag::string(*e.icon)});
  std::size_t pos = on_top ? run.top++ : run.list.size();
  run.list.insert(run.list.begin() + static_cast<std::ptrdiff_t>(pos), Tag::compound(std::move(members)));
  run.claimed.insert(run.claimed.begin() + static_cast<std::ptrdiff_t>(pos), true);
  run.memory.ravizav[e.slug] = MemoryEntry{e.ip, e.name, false};
  run.report.added.push_back(e.slug);
}

void dismiss(Run& run, const ServerEntry& e, const MemoryEntry& s) {
  MemoryEntry record{s.ip, s.name, true};
  run.memory.ravizav[e.slug] = std::move(record);
  run.report.dismissed.push_back(e.slug);
}

void process_offered(Run& run, const ServerEntry& e, const SyncOptions& options) {
  auto found = run.memory.ravizav.find(e.slug);
  std::optional<MemoryEntry> s;
  if (found != run.memory.ravizav.end()) s = found->second;
  for (std::size_t i = 0; i < run.list.size(); ++i) {
    std::string addr = tag_string_ip(run.list[i]);
    if (same_address(addr, e.ip) || (s && same_address(addr, s->ip))) {
      update_matched(run, i, e, s ? &*s : nullptr);
      return;
    }
  }
  if (!s) {
    add_entry(run, e, options.ravizavOnTop);
  } else if (options.forceSync || (!s->dismissed && s->ip.empty())) {
    add_entry(run, e, options.ravizavOnTop);
  } else {
    dismiss(run, e, *s);  // the user deleted the entry
  }
}

// Records of servers the maker no longer offers are dropped; their entry goes
// too while it still has the recorded address and name.
void drop_unoffered(Run& run, const std::set<std::string>& offered) {
  for (auto it = run.memory.ravizav.begin(); it != run.memory.ravizav.end();) {
    if (offered.count(it->first)) {
      ++it;
      continue;
    }
    for (std::size_t i = 0; i < run.list.size(); ++i) {
      if (!same_address(tag_string_ip(run.list[i]), it->second.ip)) continue;
      if (tag_string_name(run.list[i]) == it->second.name) {
        run.list.erase(run.list.begin() + static_cast<std::ptrdiff_t>(i));
        run.claimed.erase(run.claimed.begin() + static_cast<std::ptrdiff_t>(i));
        run.report.removed.push_back(it->first);
      }
      break;  // only the first entry with that address is looked at
    }
    it = run.memory.ravizav.erase(it);
  }
}

}  // namespace

std::vector<ServerEntry> server_entries_from_api(const Json& servers) {
  std::vector<ServerEntry> out;
  if (!servers.is_array()) return out;
  auto text = [](const Json& item, const char* key) -> const std::string* {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  for (const Json& item : servers) {
    if (!item.is_object()) continue;
    const std::string* join = text(item, "joinAddress");
    std::string ip(join ? trim(*join) : std::string_view());
    if (ip.empty()) continue;
    ServerEntry e;
    if (const std::string* slug = text(item, "slug")) e.slug = *slug;
    if (const std::string* list_name = text(item, "listName")) e.name = *list_name;
    else if (const std::string* name = text(item, "name")) e.name = *name;
    else e.name = "Corvane";
    e.ip = std::move(ip);
    out.push_back(std::move(e));
  }
  return out;
}

std::string normalize_address(std::string_view address) {
  std::string_view a = trim(address);
  while (!a.empty() && a.back() == '.') a.remove_suffix(1);
  std::string out = ascii_lower(a);
  if (ends_with(out, ":25565")) out.resize(out.size() - 6);
  return out;
}

bool same_address(std::string_view entry_address, std::string_view other) {
  if (trim(entry_address).empty()) return false;
  return normalize_address(entry_address) == normalize_address(other);
}

std::string tag_string_ip(const Tag& entry) { return first_string(entry, "ip"); }
std::string tag_string_name(const Tag& entry) { return first_string(entry, "name"); }

void to_json(Json& j, const SyncReport& r) {
  j = Json::object();
  j["added"] = r.added;
  j["updated"] = r.updated;
  j["removed"] = r.removed;
  j["dismissed"] = r.dismissed;
  j["kept"] = r.kept;
  j["written"] = r.written;
  j["backup"] = r.backup;
}

std::string SyncError::user_text() const {
  if (kind == Kind::format) return format("servers.dat is unreadable ({}) \xE2\x80\x93 left untouched", {message});
  return message;
}

SyncResult sync_servers_dat(const fs::path& game_dir, const std::vector<ServerEntry>& entries,
                            const SyncOptions& options) {
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec) return io_error(file_error("Can't create", game_dir, ec.value()));

  // The memory, the list and its backup are read and written as one step: a
  // second run for this folder waits and then works on what this one left, so
  // no deletion is forgotten and no write lands over another.
  FolderLock lock(game_dir);

  const fs::path list_path = game_dir / kListFile;
  const fs::path memory_path = game_dir / kMemoryFile;

  Run run;
  // A missing, unreadable or invalid memory counts as empty.
  if (auto text = read_file(memory_path); text.ok()) {
    if (auto state = memory_from_text(*text)) run.memory = std::move(*state);
  }

  // A list that exists but cannot be read is an error, never replaced by a fresh one.
  auto read = read_file_if_exists(list_path);
  if (!read) return io_error(file_error("Can't read", list_path, read.error()));
  const std::optional<std::string>& original = *read;

  NamedTag root{"", Tag::compound()};
  if (original && !original->empty()) {
    const std::string& bytes = *original;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
        static_cast<unsigned char>(bytes[1]) == 0x8B)
      return format_error("compressed NBT is not supported");
    if (static_cast<unsigned char>(bytes[0]) != static_cast<unsigned char>(TagType::Compound))
      return format_error("root is not a compound");
    NbtCursor cursor(bytes);
    (void)read_nbt_u8(cursor);
    auto name = read_nbt_string(cursor);
    if (!name) return format_error(name.error());
    auto payload = read_nbt_payload(cursor, static_cast<std::uint8_t>(TagType::Compound), 0);
    if (!payload) return format_error(payload.error());
    // Bytes after the root are not part of the list; the backup keeps them.
    root = NamedTag{std::move(*name), std::move(*payload)};
  }

  if (const Tag* old = compound_get(root.tag, kListTag)) {
    const NbtList* list = old->as_list();
    if (!list) return format_error("'servers' is not a list");
    // Elements of another kind never match and would end up mixed with the
    // entries the sync adds; the game writes an empty list with any type.
    if (!list->items.empty() && list->element_type != static_cast<std::uint8_t>(TagType::Compound))
      return format_error("'servers' is not a list of compounds");
    run.list = list->items;
  }
  run.claimed.assign(run.list.size(), false);

  std::set<std::string> offered;
  for (const ServerEntry& e : entries) {
    if (trim(e.ip).empty()) continue;
    offered.insert(e.slug);
    process_offered(run, e, options);
  }
  drop_unoffered(run, offered);

  std::size_t claimed = 0;
  for (bool c : run.claimed) claimed += c ? 1 : 0;
  run.report.kept = run.list.size() - claimed;
  run.report.written = !run.report.added.empty() || !run.report.updated.empty() || !run.report.removed.empty();

  if (run.report.written) {
    compound_set(root.tag, kListTag, Tag::list(static_cast<std::uint8_t>(TagType::Compound), std::move(run.list)));
    if (original) {
      // Replaced whole, so an interruption keeps the previous backup; it holds
      // the list's bytes and gets the list's permission bits.
      const fs::path backup = game_dir / kBackupFile;
      auto mode = file_mode(list_path);
      Status st = mode ? write_atomic(backup, *original, *mode) : write_atomic(backup, *original);
      if (!st) return io_error(st.error());
      run.report.backup = true;
    }
    std::string out;
    out.reserve(original ? original->size() + 256 : 256);
    write_nbt_named(out, root);
    if (auto st = write_atomic(list_path, out); !st) return io_error(st.error());
  }

  if (auto st = write_atomic(memory_path, memory_to_text(run.memory)); !st) return io_error(st.error());
  return run.report;
}

}  // namespace corvane
