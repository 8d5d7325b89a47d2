/*
 * Parses semantic version text into views of its core numbers and pre-release identifiers, and
 * orders two such versions. compare_versions parses both, compares major, minor and patch by
 * numeric value, then applies the pre-release rules. Build metadata is checked for valid
 * identifiers and then dropped. pretty_version works on the raw text and never parses it.
 */
#include "update/version.hpp"

#include <vector>

#include "util/text.hpp"

namespace corvane {

namespace {

// Holds views into the caller's text, so a Version is valid only while the string given to
// parse_version lives. An empty pre means a release.
struct Version {
  std::string_view major, minor, patch;
  std::vector<std::string_view> pre;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Cuts from the right: metadata after the first '+', then pre-release after the first '-'. So
// "v1.2.3-rc.1+b.5" yields core "1.2.3" and pre ["rc", "1"], and a later '-' (as in "1.2.3-a-b")
// stays inside one identifier.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    for (auto id : split(s.substr(plus + 1), '.'))
      if (!is_identifier(id)) return std::nullopt;
    s = s.substr(0, plus);
  }
  Version v;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = split(s.substr(dash + 1), '.');
    for (auto id : v.pre)
      if (!is_identifier(id)) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  // Needs exactly three dot-separated all-digit parts; an empty part fails all_digits.
  if (core.size() != 3) return std::nullopt;
  for (auto part : core)
    if (!all_digits(part)) return std::nullopt;
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

// Decimal digit strings of any length, compared by value.
int compare_numbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // Once leading zeros are dropped (one digit kept), the longer string is the larger number. So
  // "007" against "10" compares "7" with "10" and gives -1, with no integer conversion that could
  // overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // A release ranks above any of its pre-releases.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    int c = 0;
    if (an && bn) c = compare_numbers(a[i], b[i]);
    else if (an != bn) c = an ? -1 : 1;  // numeric identifiers rank lower
    else c = a[i].compare(b[i]) < 0 ? -1 : (a[i] == b[i] ? 0 : 1);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  // When all shared identifiers match, the shorter list ranks lower: "alpha" before "alpha.1".
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}})
    if (int c = compare_numbers(x, y); c != 0) return c;
  return compare_pre(va->pre, vb->pre);
}

std::string pretty_version(const std::string& version) {
  std::string base = version;
  bool beta = false;
  if (auto p = version.find("-beta"); p != std::string::npos) {
    base = version.substr(0, p);
    beta = true;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = base.find('.', start);
    parts.push_back(base.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Drops only a zero patch: "1.1.0-beta.2" is cut at "-beta" to "1.1.0", becomes "1.1" and gains
  // " BETA", while "1.1.3" is shown whole.
  std::string label = (parts.size() == 3 && parts[2] == "0") ? parts[0] + "." + parts[1] : base;
  return beta ? label + " BETA" : label;
}

}  // namespace corvane
