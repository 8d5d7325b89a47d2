// JSON as the program reads and writes it: insertion-ordered objects, a depth
// limit on everything that comes from outside, invalid UTF-8 replaced on output.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane {

using Json = nlohmann::ordered_json;

inline constexpr int kJsonMaxDepth = 128;

struct JsonReadOptions {
  int max_depth = kJsonMaxDepth;
  // Keep every member of an object, repeated names included, in document
  // order (readers that must refuse duplicates look at them).
  bool keep_duplicates = false;
  // Read a \uD800-\uDFFF escape that is not half of a pair as U+FFFD instead
  // of refusing the text: a JavaScript back end writes one when it cuts a
  // text between the two halves of a character. For the web services'
  // answers; the program's own files and signed documents stay strict.
  bool replace_lone_surrogates = false;
};

// Parses one JSON value surrounded by nothing but white space. The error text
// names the problem and its byte offset.
Result<Json> parse_json(std::string_view text, JsonReadOptions options = {});

// The member `key` of an object; none when `value` is no object or has no
// such member.
const Json* json_member(const Json& value, const char* key);

// The file's JSON value when it can be read, parses and is an object.
std::optional<Json> read_json_object_file(const fs::path& path);

// Deep equality with object keys in any order and numbers only of the same
// kind (1 and 1.0 differ), as files the user may edit need it.
bool json_equal(const Json& a, const Json& b);
// Exactly one present, or both present and not equal.
bool json_differs(const std::optional<Json>& a, const std::optional<Json>& b);

// Compact text, invalid UTF-8 replaced by U+FFFD.
std::string dump_compact(const Json& value);
// Two-space indent, no final line break.
std::string dump_pretty(const Json& value);

// "invalid type: <what the value is>, expected <expected>", the one wording of
// every reader that meets a value of the wrong type.
std::string invalid_type_text(const Json& value, std::string_view expected);

}  // namespace corvane
