#include "util/json.hpp"

#include <functional>
#include <unordered_map>
#include <vector>

namespace corvane {
namespace {

// Builds the document itself so it can bound the nesting and keep repeated
// object members; nlohmann's own DOM builder offers neither. Objects are
// insertion-ordered vectors, so finding a repeated name by scanning them would
// make a large object quadratic: past a few members, each open object gets a
// hash index of its names.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(JsonReadOptions o) : opt_(o) {}

  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) override { return put(Json(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return put(Json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)) != nullptr; }
  bool string(string_t& v) override { return put(Json(std::move(v))) != nullptr; }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // nlohmann's text starts with "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (auto p = error.find("] "); p != std::string::npos) error = error.substr(p + 2);
    (void)pos;
    return false;
  }

 private:
  // Below this many members a scan is cheaper than hashing.
  static constexpr std::size_t kScanMembers = 16;

  struct Open {
    Json* node;
    // Name hash -> member position; empty until the object outgrows a scan.
    std::unordered_multimap<std::size_t, std::size_t> index{};
  };

  static std::size_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

  Json* find_member(Open& o, Json::object_t& members, std::size_t hash) {
    if (o.index.empty()) {
      for (auto& [k, v] : members)
        if (k == key_) return &v;
      return nullptr;
    }
    auto [it, end] = o.index.equal_range(hash);
    for (; it != end; ++it) {
      auto& member = members.begin()[static_cast<std::ptrdiff_t>(it->second)];
      if (member.first == key_) return &member.second;
    }
    return nullptr;
  }

  void note_member(Open& o, const Json::object_t& members, std::size_t hash) {
    if (!o.index.empty()) {
      o.index.emplace(hash, members.size() - 1);
    } else if (members.size() >= kScanMembers) {
      o.index.reserve(members.size() * 2);
      std::size_t i = 0;
      for (const auto& member : members) o.index.emplace(hash_of(member.first), i++);
    }
  }

  Json* put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Open& top = stack_.back();
    Json& parent = *top.node;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    if (opt_.keep_duplicates) {
      members.emplace_back(std::move(key_), std::move(v));
      return &members.back().second;
    }
    // A repeated name keeps its first place and takes the last value.
    const std::size_t hash = hash_of(key_);
    if (Json* slot = find_member(top, members, hash)) {
      *slot = std::move(v);
      return slot;
    }
    members.emplace_back(std::move(key_), std::move(v));
    note_member(top, members, hash);
    return &members.back().second;
  }
  bool open(Json v) {
    if (static_cast<int>(stack_.size()) >= opt_.max_depth) {
      error = "nesting deeper than " + std::to_string(opt_.max_depth) + " levels";
      return false;
    }
    Json* node = put(std::move(v));
    stack_.push_back(Open{node});
    return true;
  }

  JsonReadOptions opt_;
  std::vector<Open> stack_;
  std::string key_;
};

// "line L, column C" of a byte offset, as the parser's own messages say it.
std::string position_text(std::string_view text, std::size_t pos) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return "line " + std::to_string(line) + ", column " + std::to_string(pos - line_start + 1);
}

// The value of the \uXXXX escape whose backslash is at `i`; -1 when there is none.
int escape_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The text with every surrogate escape inside a string that is not half of a
// pair rewritten to \uFFFD; none when there is nothing to rewrite. The
// rewrite keeps the length, so a parse error's position still points into
// the text as it came. Malformed escapes are left for the parser to report.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = escape_unit(text, i);
    if (unit < 0) {
      ++i;  // a one-character escape such as \" or \\: its character is no delimiter
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    } else if (unit < 0xDC00 || unit > 0xDFFF) {
      i += 5;
      continue;
    }
    if (!out) out.emplace(text);
    out->replace(i, 6, "\\uFFFD");
    i += 5;
  }
  return out;
}

// 0: unsigned (non-negative integer), 1: negative integer, 2: decimal.
int number_kind(const Json& v) {
  if (v.is_number_float()) return 2;
  if (v.is_number_unsigned()) return 0;
  return v.get<std::int64_t>() < 0 ? 1 : 0;
}

}  // namespace

Result<Json> parse_json(std::string_view text, JsonReadOptions options) {
  std::optional<std::string> mended;
  if (options.replace_lone_surrogates && (mended = mend_lone_surrogates(text))) text = *mended;
  Builder b(options);
  bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  if (!ok) return err(b.error.empty() ? std::string("invalid JSON") : b.error);
  // The parser takes a NUL byte for the end of the text, so a value followed
  // by one (and anything after it) would pass; a raw NUL is never JSON.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return err("parse error at " + position_text(text, nul) +
               ": syntax error while parsing value - unexpected NUL byte; expected end of input");
  return std::move(b.root);
}

const Json* json_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<Json> read_json_object_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto doc = parse_json(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    int k = number_kind(a);
    if (k != number_kind(b)) return false;
    if (k == 2) return a.get<double>() == b.get<double>();
    if (k == 0) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !json_equal(v, *it)) return false;
    }
    return true;
  }
  return a == b;
}

bool json_differs(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (a.has_value() != b.has_value()) return true;
  if (!a) return false;
  return !json_equal(*a, *b);
}

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string invalid_type_text(const Json& value, std::string_view expected) {
  std::string got;
  switch (value.type()) {
    case Json::value_t::null: got = "null"; break;
    case Json::value_t::boolean: got = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer: got = "integer `" + std::to_string(value.get<std::int64_t>()) + "`"; break;
    case Json::value_t::number_unsigned: got = "integer `" + std::to_string(value.get<std::uint64_t>()) + "`"; break;
    case Json::value_t::number_float: got = "floating point `" + value.dump() + "`"; break;
    case Json::value_t::string: got = "string " + dump_compact(value); break;
    case Json::value_t::array: got = "sequence"; break;
    case Json::value_t::object: got = "map"; break;
    default: got = "value"; break;
  }
  return "invalid type: " + got + ", expected " + std::string(expected);
}

}  // namespace corvane
