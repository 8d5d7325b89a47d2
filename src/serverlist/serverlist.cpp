#include "serverlist/serverlist.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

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

// The list being edited, with an index from normal address to positions, so
// that finding an entry costs the same for a list of ten or of a hundred
// thousand. Positions keep the list's order across the run: entries added on
// top come before the original ones, entries added at the end after them.
class Entries {
 public:
  using Key = std::int64_t;

  Entries(std::vector<Tag> original, bool on_top) : on_top_(on_top) {
    segments_[1] = std::move(original);
    claimed_[1].assign(segments_[1].size(), false);
    removed_[1].assign(segments_[1].size(), false);
    for (std::size_t i = 0; i < segments_[1].size(); ++i) index_add(static_cast<Key>(i));
  }

  // The first entry in list order whose address is same_address to one of `addresses`.
  std::optional<Key> find_first(std::initializer_list<const std::string*> addresses) const {
    std::optional<Key> best;
    for (const std::string* a : addresses) {
      if (!a) continue;
      auto it = index_.find(normalize_address(*a));
      if (it == index_.end() || it->second.empty()) continue;
      if (!best || it->second.front() < *best) best = it->second.front();
    }
    return best;
  }

  Tag& at(Key k) { return segments_[segment(k)][offset(k)]; }
  void claim(Key k) { claimed_[segment(k)][offset(k)] = true; }

  void set_ip(Key k, const std::string& ip) {
    index_remove(k);
    compound_set(at(k), "ip", Tag::string(ip));
    index_add(k);
  }

  void add(Tag entry) {
    const int seg = on_top_ ? 0 : 2;
    const Key k = on_top_ ? kTopBase + static_cast<Key>(segments_[0].size())
                          : static_cast<Key>(segments_[1].size() + segments_[2].size());
    segments_[seg].push_back(std::move(entry));
    claimed_[seg].push_back(true);
    removed_[seg].push_back(false);
    index_add(k);
  }

  void remove(Key k) {
    index_remove(k);
    removed_[segment(k)][offset(k)] = true;
  }

  // Entries left that no offered entry claimed.
  std::uint64_t unclaimed() const {
    std::uint64_t n = 0;
    for (int seg = 0; seg < 3; ++seg)
      for (std::size_t i = 0; i < segments_[seg].size(); ++i) n += !removed_[seg][i] && !claimed_[seg][i];
    return n;
  }

  std::vector<Tag> take_list() {
    std::vector<Tag> out;
    out.reserve(segments_[0].size() + segments_[1].size() + segments_[2].size());
    for (int seg = 0; seg < 3; ++seg)
      for (std::size_t i = 0; i < segments_[seg].size(); ++i)
        if (!removed_[seg][i]) out.push_back(std::move(segments_[seg][i]));
    return out;
  }

 private:
  static constexpr Key kTopBase = std::numeric_limits<Key>::min() / 2;

  int segment(Key k) const {
    if (k < 0) return 0;
    return static_cast<std::size_t>(k) < segments_[1].size() ? 1 : 2;
  }
  std::size_t offset(Key k) const {
    if (k < 0) return static_cast<std::size_t>(k - kTopBase);
    std::size_t u = static_cast<std::size_t>(k);
    return u < segments_[1].size() ? u : u - segments_[1].size();
  }

  // Entries whose address is blank never match (same_address).
  void index_add(Key k) {
    std::string ip = tag_string_ip(at(k));
    if (trim(ip).empty()) return;
    auto& keys = index_[normalize_address(ip)];
    keys.insert(std::lower_bound(keys.begin(), keys.end(), k), k);
  }
  void index_remove(Key k) {
    std::string ip = tag_string_ip(at(k));
    if (trim(ip).empty()) return;
    auto it = index_.find(normalize_address(ip));
    if (it == index_.end()) return;
    auto& keys = it->second;
    auto pos = std::lower_bound(keys.begin(), keys.end(), k);
    if (pos != keys.end() && *pos == k) keys.erase(pos);
  }

  bool on_top_;
  std::vector<Tag> segments_[3];  // added on top, original, added at the end
  std::vector<bool> claimed_[3];
  std::vector<bool> removed_[3];
  std::unordered_map<std::string, std::vector<Key>> index_;
};

// The run's state: the list being edited, the memory as it is being updated,
// and the records that the memory written ahead of the list holds instead of
// the run's own for the entries the list write changes.
struct Run {
  explicit Run(std::vector<Tag> list, bool on_top) : entries(std::move(list), on_top) {}
  Entries entries;
  MemoryState memory;
  // By slug. A slug whose entry a cut-short run was removing and this run adds
  // again keeps the removal: a run after this one then removes the old entry
  // if it is still there, and adds the entry again when it is missing.
  std::map<std::string, MemoryEntry> before_list;
  SyncReport report;
};

// Whether a list entry's name is a recorded name as the list holds it: the
// name itself, the start of it that fits the format, or (for a name older
// copies wrote too long) the name cut at its 65,535th byte as read back.
bool stands_for(const std::string& entry_name, const std::string& recorded) {
  if (entry_name == recorded) return true;
  const std::string enc = encode_modified_utf8(recorded);
  if (enc.size() <= 0xFFFF) return false;
  return entry_name == nbt_string_as_stored(recorded) ||
         entry_name == decode_modified_utf8(std::string_view(enc).substr(0, 0xFFFF));
}

const PendingEntry* pending_change(const MemoryEntry* s) {
  return s && s->pending && s->pending->kind != PendingEntry::Kind::remove ? &*s->pending : nullptr;
}
const std::string* pending_ip(const MemoryEntry* s) {
  const PendingEntry* p = pending_change(s);
  return p ? &p->ip : nullptr;
}

// The recorded name that the entry's name stands for (the record's own, or
// the one a write under way gave it); null when it stands for neither.
const std::string* recorded_name_of(const MemoryEntry& s, const std::string& name) {
  if (stands_for(name, s.name)) return &s.name;
  const PendingEntry* p = pending_change(&s);
  return p && stands_for(name, p->name) ? &p->name : nullptr;
}

void update_matched(Run& run, Entries::Key pos, const ServerEntry& e, const MemoryEntry* s) {
  Tag& entry = run.entries.at(pos);
  const std::string n = tag_string_name(entry);
  const std::string ip_now = tag_string_ip(entry);
  const std::string* recorded = s ? recorded_name_of(*s, n) : nullptr;
  bool foreign = !s && n != e.name;
  bool user_renamed = s && !s->name.empty() && !recorded;
  bool changed = false, moved = false, renamed = false;
  if (!foreign && !user_renamed && n != e.name) {
    compound_set(entry, "name", Tag::string(e.name));
    changed = renamed = true;
  }
  // Matched through the recorded address only: the maker moved the server.
  if (!same_address(ip_now, e.ip)) {
    run.entries.set_ip(pos, e.ip);
    changed = moved = true;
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
  run.entries.claim(pos);
  MemoryEntry record{e.ip, user_renamed ? s->name : e.name, false};
  // Ahead of the list: the entry as it is now, and what it becomes.
  if (s && (renamed || moved)) {
    MemoryEntry as_now{ip_now, user_renamed ? s->name : recorded ? *recorded : n, s->dismissed};
    as_now.pending = PendingEntry{record.ip, record.name, PendingEntry::Kind::update};
    run.before_list.emplace(e.slug, std::move(as_now));
  }
  run.memory.ravizav[e.slug] = std::move(record);
}

void add_entry(Run& run, const ServerEntry& e) {
  std::vector<NbtMember> members{{"name", Tag::string(e.name)}, {"ip", Tag::string(e.ip)}};
  if (e.icon) members.push_back({"icon", Tag::string(*e.icon)});
  run.entries.add(Tag::compound(std::move(members)));
  // Ahead of the list: an empty record (older copies add an entry for it when
  // they find none) and the entry under way, so that the next run knows the
  // entry as the maker's if the list has it, and adds it if the list does not.
  MemoryEntry ahead;
  ahead.pending = PendingEntry{e.ip, e.name, PendingEntry::Kind::add};
  run.before_list.emplace(e.slug, std::move(ahead));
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
  const MemoryEntry* sp = s ? &*s : nullptr;
  if (auto pos = run.entries.find_first({&e.ip, sp ? &sp->ip : nullptr, pending_ip(sp)})) {
    update_matched(run, *pos, e, sp);
    return;
  }
  // An entry a run cut short was adding is not the user's deletion.
  const bool was_being_added = s && s->pending && s->pending->kind == PendingEntry::Kind::add;
  if (!s || options.forceSync || (!s->dismissed && s->ip.empty()) || was_being_added) {
    add_entry(run, e);
  } else {
    dismiss(run, e, *s);  // the user deleted the entry
  }
}

// Removes the first entry with the record's address while it still has a
// recorded name; only that first entry is looked at.
void remove_managed(Run& run, const std::string& slug, const MemoryEntry& record) {
  auto pos = run.entries.find_first({&record.ip, pending_ip(&record)});
  if (!pos) return;
  const Tag& entry = run.entries.at(*pos);
  const std::string* name = recorded_name_of(record, tag_string_name(entry));
  if (!name) return;
  // Ahead of the list: the entry as it is, and that it goes.
  MemoryEntry ahead{tag_string_ip(entry), *name, record.dismissed};
  ahead.pending = PendingEntry{"", "", PendingEntry::Kind::remove};
  run.before_list.emplace(slug, std::move(ahead));
  run.entries.remove(*pos);
  run.report.removed.push_back(slug);
}

// What a run cut short after its memory ahead of the list left to finish: an
// entry it was removing goes now (with its record); one it was adding counts
// as the maker's, with the address and name it was given, and is added again
// when the list lacks it. Both forms of an entry it was changing stay the
// maker's for the run (see recorded_name_of).
void finish_cut_short(Run& run) {
  for (auto it = run.memory.ravizav.begin(); it != run.memory.ravizav.end();) {
    MemoryEntry& r = it->second;
    if (r.pending && r.pending->kind == PendingEntry::Kind::remove) {
      remove_managed(run, it->first, r);
      it = run.memory.ravizav.erase(it);
      continue;
    }
    if (r.pending && r.pending->kind == PendingEntry::Kind::add) {
      r.ip = r.pending->ip;
      r.name = r.pending->name;
      r.dismissed = false;
    }
    ++it;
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
    remove_managed(run, it->first, it->second);
    it = run.memory.ravizav.erase(it);
  }
}

// An offered entry as the list can hold it: strings too long for the format
// are the start of them that fits, so the entry written is the entry compared.
ServerEntry as_stored(const ServerEntry& e) {
  ServerEntry out{e.slug, nbt_string_as_stored(e.name), nbt_string_as_stored(e.ip), std::nullopt};
  if (e.icon) out.icon = nbt_string_as_stored(*e.icon);
  return out;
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
  if (kind == Kind::read_only) return "servers.dat is read-only \xE2\x80\x93 left untouched";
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
  auto lock = FolderLock::take(game_dir);
  if (!lock) return io_error(lock.error());

  const fs::path list_path = game_dir / kListFile;
  const fs::path memory_path = game_dir / kMemoryFile;

  // A missing, unreadable or invalid memory counts as empty.
  MemoryState memory;
  if (auto text = read_file(memory_path); text.ok()) {
    if (auto state = memory_from_text(*text)) memory = std::move(*state);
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

  std::vector<Tag> items;
  if (Tag* old = compound_get(root.tag, kListTag)) {
    NbtList* list = old->as_list();
    if (!list) return format_error("'servers' is not a list");
    // Elements of another kind never match and would end up mixed with the
    // entries the sync adds; the game writes an empty list with any type.
    if (!list->items.empty() && list->element_type != static_cast<std::uint8_t>(TagType::Compound))
      return format_error("'servers' is not a list of compounds");
    items = std::move(list->items);  // put back whole when the list is written
  }

  Run run(std::move(items), options.ravizavOnTop);
  run.memory = std::move(memory);
  finish_cut_short(run);

  std::set<std::string> offered;
  for (const ServerEntry& e : entries) {
    if (trim(e.ip).empty()) continue;
    // A slug is one server and one record: the maker's first entry with it
    // counts (the one the program's server pages show for it), so that later
    // ones do not undo it at every run. Servers without a slug share the
    // empty one the same way.
    if (!offered.insert(e.slug).second) continue;
    process_offered(run, as_stored(e), options);
  }
  drop_unoffered(run, offered);
  std::sort(run.report.removed.begin(), run.report.removed.end());

  run.report.kept = run.entries.unclaimed();
  run.report.written = !run.report.added.empty() || !run.report.updated.empty() || !run.report.removed.empty();

  if (run.report.written) {
    // A list the user made read-only is theirs to keep as it is; so is the
    // memory then, or it would speak of entries the list never got.
    if (original && is_read_only(list_path)) return SyncError{SyncError::Kind::read_only, "read-only"};
    compound_set(root.tag, kListTag, Tag::list(static_cast<std::uint8_t>(TagType::Compound), run.entries.take_list()));
    if (original) {
      // Replaced whole, so an interruption keeps the previous backup; it holds
      // the list's bytes and gets the list's permission bits.
      const fs::path backup = game_dir / kBackupFile;
      auto mode = file_mode(list_path);
      Status st = mode ? write_atomic(backup, *original, *mode) : write_atomic(backup, *original);
      if (!st) return io_error(st.error());
      run.report.backup = true;
    }
    // The memory goes first, holding for each entry the write changes both
    // its state now and what the write does: a stop or a failed write after
    // it leaves a memory that fits the old list and the new one. Without it
    // the list is not written.
    if (!run.before_list.empty()) {
      MemoryState ahead = run.memory;
      for (auto& [slug, record] : run.before_list) ahead.ravizav[slug] = std::move(record);
      if (auto st = write_atomic(memory_path, memory_to_text(ahead)); !st) return io_error(st.error());
    }
    // Room for the added entries too, so that a large list is never copied to grow.
    std::string out;
    out.reserve((original ? original->size() : 0) + 4096 + run.report.added.size() * 512);
    write_nbt_named(out, root);
    // A list shared between game folders through a link stays shared.
    if (auto st = write_atomic_through_links(list_path, out); !st) return io_error(st.error());
  }

  if (auto st = write_atomic(memory_path, memory_to_text(run.memory)); !st) return io_error(st.error());
  return run.report;
}

}  // namespace corvane
