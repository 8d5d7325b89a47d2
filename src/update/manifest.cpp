/*
 * Reads an update manifest's text into an UpdateInfo. read_update_manifest checks the top-level
 * fields first. Only when the version is newer does package_entry pick this build's entry from
 * "platforms" and check its address, signature and size. update_platform picks that key when the
 * program is compiled, and check_update_address is applied to the package address as well. A shape
 * error returns an error beginning "malformed update manifest", while an older or equal version or
 * a missing platform entry returns an empty optional instead.
 */
#include "update/manifest.hpp"

#include "api/http.hpp"
#include "update/version.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane {

// The key is fixed by the compiler's architecture macro, so a build only ever looks up its own
// entry; an architecture not listed looks up "linux-unknown".
std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Status check_update_address(const std::string& url) {
  auto parts = parse_url(url);
  if (!parts) return err("not a valid address: \"" + utf8_lossy(url) + "\"");
  // Credentials are checked before the scheme, so an https address with credentials in it is
  // refused too.
  if (parts->has_credentials) return err("refusing an address with credentials in it");
  if (is_https_or_loopback(*parts)) return {};
  return err("refusing \"" + utf8_lossy(url) + "\": updates are fetched over https only");
}

Result<std::optional<PackageEntry>> package_entry(const Json& manifest) {
  // read_update_manifest checks that "platforms" is an object before calling this; any other
  // caller must make sure of that itself.
  const Json& platforms = manifest.at("platforms");
  auto it = platforms.find(std::string(update_platform()));
  // A missing entry for this platform is not an error: the empty optional means no update is
  // offered.
  if (it == platforms.end()) return std::optional<PackageEntry>();
  const Json& e = *it;
  if (!e.is_object()) return err("malformed update manifest: the platform entry is not an object");
  PackageEntry p;
  if (!e.contains("url") || !e["url"].is_string()) return err("malformed update manifest: no package \"url\"");
  p.url = e["url"].get<std::string>();
  // The package address gets the same check as the endpoint, so an https manifest can't send the
  // download to plain http or to an address with credentials.
  if (auto ok = check_update_address(p.url); !ok) return err("malformed update manifest: " + ok.error());
  if (!e.contains("signature") || !e["signature"].is_string())
    return err("malformed update manifest: no package \"signature\"");
  // The signature is stored decoded, as the text of the minisign signature file that
  // verify_minisign parses.
  auto sig = decode_base64(e["signature"].get<std::string>());
  if (!sig) return err("malformed update manifest: the \"signature\" is not base64");
  p.signature = std::move(*sig);
  if (e.contains("size") && !e["size"].is_null()) {
    // An absent or null "size" leaves p.size empty; a negative or fractional number fails
    // is_number_unsigned and is refused.
    if (!e["size"].is_number_unsigned()) return err("malformed update manifest: \"size\" is not a byte count");
    p.size = e["size"].get<std::size_t>();
  }
  return std::optional<PackageEntry>(std::move(p));
}

Result<std::optional<UpdateInfo>> read_update_manifest(std::string_view text, std::string_view current) {
  auto doc = parse_json(text);
  if (!doc) return err("malformed update manifest: " + doc.error());
  const Json& m = *doc;
  if (!m.is_object()) return err("malformed update manifest: not an object");
  if (!m.contains("version") || !m["version"].is_string()) return err("malformed update manifest: no \"version\"");
  const std::string version = m["version"].get<std::string>();
  // A version that can't be compared is refused before any other field is looked at; a positive
  // result means the manifest's version is newer than `current`.
  auto order = compare_versions(version, current);
  if (!order) return err("malformed update manifest: \"" + utf8_lossy(version) + "\" is not a version");
  if (!m.contains("platforms") || !m["platforms"].is_object())
    return err("malformed update manifest: no \"platforms\" object");
  // "pub_date" is only checked here; it is never read out and only stays in `raw`.
  for (const char* k : {"notes", "pub_date"})
    if (m.contains(k) && !m[k].is_string() && !m[k].is_null())
      return err(std::string("malformed update manifest: \"") + k + "\" is not text");
  // Equal or older means no update, and the platform entry is then not examined, so a malformed
  // entry under an old version is no error: "1.2.0" against current "1.2.0" gives 0 and an empty
  // result.
  if (*order <= 0) return std::optional<UpdateInfo>();
  auto entry = package_entry(m);
  if (!entry) return err(entry.error());
  if (!*entry) return std::optional<UpdateInfo>();

  UpdateInfo info;
  info.version = version;
  if (m.contains("notes") && m["notes"].is_string()) info.body = m["notes"].get<std::string>();
  // The whole manifest is kept because package_key reads the package address and signature back
  // out of it.
  info.raw = m;
  return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace corvane
