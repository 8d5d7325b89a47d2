/*
 * Keeps update-record.json, which holds the install a restart is for and the packages not to be
 * taken again. read_update_record parses leniently and drops entries of the wrong shape.
 * change_update_record reads the record, lets a callback change it and writes it back with
 * write_atomic, all under one process-wide mutex. refused, refuse and settle decide and change
 * what is taken, with not_taken capped so that the oldest entries go first. Packages are compared
 * as PackageKey, the version, address and signature strings together.
 */
#include "update/record.hpp"

#include <mutex>

#include "store/write_atomic.hpp"
#include "update/version.hpp"
#include "util/json.hpp"

namespace corvane {

namespace {

// Enough for every mistake a publisher makes in a long while; the oldest go first.
constexpr std::size_t kMaxNotTaken = 32;

// All three members must be strings; one missing or mistyped member discards the whole entry, so
// no partial key is ever kept.
std::optional<PackageKey> key_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  PackageKey k;
  for (auto [name, field] : {std::pair{"version", &k.version}, {"url", &k.url}, {"signature", &k.signature}}) {
    const Json* v = json_member(j, name);
    if (!v || !v->is_string()) return std::nullopt;
    *field = v->get<std::string>();
  }
  return k;
}

Json key_json(const PackageKey& k) { return Json{{"version", k.version}, {"url", k.url}, {"signature", k.signature}}; }

std::mutex& record_mutex() {
  static auto* m = new std::mutex;  // never destroyed: detached threads may update at exit
  return *m;
}

}  // namespace

// The address and signature are read back from the raw manifest as given (the signature still
// base64), without the checks package_entry makes; the version comes from UpdateInfo.
std::optional<PackageKey> package_key(const UpdateInfo& update) {
  if (!update.raw.is_object()) return std::nullopt;
  const Json* platforms = json_member(update.raw, "platforms");
  if (!platforms || !platforms->is_object()) return std::nullopt;
  const Json* entry = json_member(*platforms, std::string(update_platform()).c_str());
  if (!entry) return std::nullopt;
  const Json* url = json_member(*entry, "url");
  const Json* signature = json_member(*entry, "signature");
  if (!url || !url->is_string() || !signature || !signature->is_string()) return std::nullopt;
  return PackageKey{update.version, url->get<std::string>(), signature->get<std::string>()};
}

fs::path update_record_file(const fs::path& data_dir) { return data_dir / "update-record.json"; }

// A listed refusal comes first. Otherwise the pending install is refused when `running` reports
// another version: installed 1.3.0 with running "1.2.0" gives the message, and running "1.3.0"
// gives none. An empty comparison result also differs from 0, so versions that can't be compared
// refuse too.
std::optional<std::string> UpdateRecord::refused(const PackageKey& key, std::string_view running) const {
  for (const auto& [k, reason] : not_taken)
    if (k == key) return reason;
  if (installed && *installed == key && compare_versions(key.version, running) != 0)
    return "the update to " + key.version + " was installed, but the program still reports version " +
           std::string(running);
  return std::nullopt;
}

void UpdateRecord::refuse(const PackageKey& key, std::string reason) {
  // Removing an earlier entry for the same key keeps one entry per key and moves it to the newest
  // end; past 32 entries the oldest are erased, so 33 entries lose the first.
  std::erase_if(not_taken, [&](const auto& e) { return e.first == key; });
  not_taken.emplace_back(key, std::move(reason));
  if (not_taken.size() > kMaxNotTaken)
    not_taken.erase(not_taken.begin(),
                    not_taken.begin() + static_cast<std::ptrdiff_t>(not_taken.size() - kMaxNotTaken));
}

bool UpdateRecord::settle(std::string_view running, std::optional<std::pair<PackageKey, std::string>>* refusal) {
  if (!installed) return false;
  const PackageKey key = *installed;
  // A recorded failed first start takes precedence over the reason refused would give. Both
  // optionals are cleared and true is returned even when the install took, so the caller writes
  // the settled record back.
  std::optional<std::string> why = installed_failed;
  if (!why) why = refused(key, running);
  if (why) {
    refuse(key, *why);
    if (refusal) *refusal = std::pair{key, *why};
  }
  installed.reset();
  installed_failed.reset();
  return true;
}

UpdateRecord read_update_record(const fs::path& file) {
  UpdateRecord r;
  std::optional<Json> doc = read_json_object_file(file);
  if (!doc) return r;
  if (const Json* i = json_member(*doc, "installed")) {
    r.installed = key_from(*i);
    const Json* failed = i->is_object() ? json_member(*i, "failed") : nullptr;
    // "failed" is kept only along with a valid installed key; on its own it is dropped.
    if (r.installed && failed && failed->is_string()) r.installed_failed = failed->get<std::string>();
  }
  if (const Json* list = json_member(*doc, "notTaken"); list && list->is_array()) {
    for (const Json& e : *list) {
      auto k = key_from(e);
      const Json* reason = json_member(e, "reason");
      if (k && reason && reason->is_string()) r.not_taken.emplace_back(std::move(*k), reason->get<std::string>());
    }
  }
  return r;
}

Status change_update_record(const fs::path& file, const std::function<bool(UpdateRecord&)>& change) {
  // Reading and writing both happen under the mutex so two changes in this process can't
  // interleave and lose one; other processes are not held back by it.
  std::lock_guard<std::mutex> g(record_mutex());
  UpdateRecord r = read_update_record(file);
  // A change that returns false skips the write, leaving the file as it was, missing or not.
  if (!change(r)) return {};
  Json doc = Json::object();
  if (r.installed) {
    doc["installed"] = key_json(*r.installed);
    if (r.installed_failed) doc["installed"]["failed"] = *r.installed_failed;
  }
  Json list = Json::array();
  for (const auto& [k, reason] : r.not_taken) {
    Json e = key_json(k);
    e["reason"] = reason;
    list.push_back(std::move(e));
  }
  // "notTaken" is always written, empty or not, while "installed" is left out when there is none.
  doc["notTaken"] = std::move(list);
  return write_atomic(file, dump_pretty(doc));
}

Status rewrite_update_record(const fs::path& file) {
  // The change returns true without changing anything, so the record is always written, which
  // tells whether the file can be written at all.
  return change_update_record(file, [](UpdateRecord&) { return true; });
}

}  // namespace corvane
