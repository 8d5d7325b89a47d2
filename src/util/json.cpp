#include "util/json.hpp"

#include <vector>

namespace corvane {
namespace {

// Builds the document itself so it can bound the nesting and keep repeated
// object members; nlohmann's own DOM builder offers neither.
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
  Json* put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    if (opt_.keep_duplicates) {
      members.emplace_back(std::move(key_), std::move(v));
      return &members.back().second;
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool open(Json v) {
    if (static_cast<int>(stack_.size()) >= opt_.max_depth) {
      error = "nesting deeper than " + std::to_string(opt_.max_depth) + " levels";
      return false;
    }
    stack_.push_back(put(std::move(v)));
    return true;
  }

  JsonReadOptions opt_;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

Result<Json> parse_json(std::string_view text, JsonReadOptions options) {
  Builder b(options);
  bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  if (!ok) return err(b.error.empty() ? std::string("invalid JSON") : b.error);
  return std::move(b.root);
}

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string json_type_name(const Json& value) { return value.type_name(); }

}  // namespace corvane
