/*
 * Converts the sync's memory between JSON text and a MemoryState. memory_from_text refuses the
 * whole file on a repeated key at the top or within a record, on a "ravizav" that is not an object
 * of objects, or on an "ip", "name" or "dismissed" of the wrong type; a fault inside "pending"
 * only drops that part. memory_to_text writes every record with all three fields and "pending"
 * only when set, so its output reads back to an equal state.
 */
#include "serverlist/memory.hpp"

#include <set>

#include "util/json.hpp"

namespace corvane {
namespace {

// Needs a parse that kept duplicates; the views point into `members`, which outlives the set.
bool has_repeated_key(const Json::object_t& members) {
  std::set<std::string_view> seen;
  for (const auto& [key, value] : members)
    if (!seen.insert(key).second) return true;
  return false;
}

}  // namespace

std::optional<MemoryState> memory_from_text(std::string_view text) {
  JsonReadOptions options;
  // Lets the repeated-key checks below see every occurrence and refuse the file.
  options.keep_duplicates = true;
  auto parsed = parse_json(text, options);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& top = parsed->get_ref<const Json::object_t&>();
  if (has_repeated_key(top)) return std::nullopt;

  MemoryState state;
  auto servers = parsed->find("ravizav");
  // A file without "ravizav" is a valid, empty memory.
  if (servers == parsed->end()) return state;
  if (!servers->is_object()) return std::nullopt;
  // A slug that occurs twice: the later record counts.
  for (const auto& [slug, record] : servers->get_ref<const Json::object_t&>()) {
    if (!record.is_object()) return std::nullopt;
    if (has_repeated_key(record.get_ref<const Json::object_t&>())) return std::nullopt;
    MemoryEntry e;
    // Absent fields keep their defaults: empty ip and name, dismissed false.
    if (auto it = record.find("ip"); it != record.end()) {
      if (!it->is_string()) return std::nullopt;
      e.ip = it->get<std::string>();
    }
    if (auto it = record.find("name"); it != record.end()) {
      if (!it->is_string()) return std::nullopt;
      e.name = it->get<std::string>();
    }
    if (auto it = record.find("dismissed"); it != record.end()) {
      if (!it->is_boolean()) return std::nullopt;
      e.dismissed = it->get<bool>();
    }
    // Only a help after an interrupted run: when it cannot be read, it is left out.
    if (auto it = record.find("pending"); it != record.end() && it->is_object()) {
      auto flag = [&](const char* key) {
        auto f = it->find(key);
        return f != it->end() && f->is_boolean() && f->get<bool>();
      };
      auto ip = it->find("ip");
      auto name = it->find("name");
      // "removes" wins over ip and name; otherwise both strings are needed, so {"adds": true,
      // "ip": "x"} without "name" leaves no pending.
      if (flag("removes")) e.pending = PendingEntry{"", "", PendingEntry::Kind::remove};
      else if (ip != it->end() && ip->is_string() && name != it->end() && name->is_string())
        e.pending = PendingEntry{ip->get<std::string>(), name->get<std::string>(),
                                 flag("adds") ? PendingEntry::Kind::add : PendingEntry::Kind::update};
    }
    state.ravizav[slug] = std::move(e);
  }
  return state;
}

std::string memory_to_text(const MemoryState& state) {
  Json servers = Json::object();
  for (const auto& [slug, e] : state.ravizav) {
    Json record = Json::object();
    record["ip"] = e.ip;
    record["name"] = e.name;
    record["dismissed"] = e.dismissed;
    if (e.pending) {
      Json pending = Json::object();
      // A removal writes only "removes"; an update omits "adds", which is how memory_from_text
      // tells it from an add.
      if (e.pending->kind == PendingEntry::Kind::remove) {
        pending["removes"] = true;
      } else {
        pending["ip"] = e.pending->ip;
        pending["name"] = e.pending->name;
        if (e.pending->kind == PendingEntry::Kind::add) pending["adds"] = true;
      }
      record["pending"] = std::move(pending);
    }
    servers[slug] = std::move(record);
  }
  Json top = Json::object();
  top["ravizav"] = std::move(servers);
  return dump_pretty(top);
}

}  // namespace corvane
