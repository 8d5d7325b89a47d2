// The `api` command: the front-end's one route to the account API. The back
// end adds the stored sign-in token; the page never sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace corvane {

// The answer of `api`, in every case.
struct ApiResponse {
  // The service's status; 400 or 401 when refused before sending; 0 when no
  // answer came.
  long status = 0;
  // The body as JSON (null when it is not JSON), or {"error": text}.
  Json data;
  bool offline = false;

  // {"status": ..., "data": ..., "offline": ...}
  Json to_json() const;
};

// Whether the path may be sent: it starts with "/api/launcher/" and holds no
// "..", "//", backslash, encoded dot or control character.
bool is_launcher_api_path(std::string_view path);

// The method as sent: upper-cased (full Unicode case mapping), or "GET" when
// that is not an HTTP method token.
std::string proxy_method(std::string_view method);

// Sends the request to api_base + path with the bearer token and answers the
// `ApiResponse` JSON. A 401 answer clears the token. Never fails.
Result<Json> api_proxy(Store& store, const std::string& method, const std::string& path,
                       const std::optional<Json>& body, const HttpTimeouts& timeouts = {});

}  // namespace corvane
