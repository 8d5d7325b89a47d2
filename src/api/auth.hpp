// Device-code sign-in and the signed-in account: the commands auth_start,
// auth_poll, auth_me and auth_logout. The token they obtain stays in the back
// end; answers and error texts never carry it, nor the device code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace corvane {

// Hands an address to the program's opener (the default browser).
using UrlOpener = std::function<Status(const std::string&)>;

// The answer of auth_poll.
struct AuthPollResult {
  // "ok", "pending", "denied", "expired" or "error".
  std::string status;
  // With "ok" only: the token answer's "user" value, or null.
  Json user;
  // With "ok" only: why the token could not be stored; the sign-in then holds
  // for this run only.
  std::optional<std::string> save_error;
  // With "error" only: why the sign-in ended for good (the service's token
  // can't be used), for the user's eyes.
  std::optional<std::string> error;

  // {"status": ...} or, with "ok", {"status": "ok", "user": ...} and, when the
  // token was not stored, "saveError": the reason; with "error", "error": the
  // reason when the sign-in cannot go on.
  Json to_json() const;
};

// What "/api/launcher/me" answers, handed on unchanged.
using UserRecord = Json;

// {"offline": true}: neither the service nor the cache had the user.
Json offline_marker();
// {"rejected": true}: the service no longer accepted the stored sign-in, which
// has been cleared. Answered once per rejection; signed out after that.
Json rejected_marker();

// "Corvane Ravizav · {os}" and, when HOSTNAME (or else COMPUTERNAME) is set,
// " · {name}".
std::string device_name(const Env& env);

// Whether a sign-in page from the service may be opened: https, or http on a
// loopback address (the local test services).
bool sign_in_page_openable(std::string_view url);

// Asks for a device code and opens the approval page unless
// CORVANE_NO_BROWSER is set. The answer is the service's, unchanged, whatever
// its status. Fails with "offline" when no answer came.
Result<Json> auth_start(Store& store, const UrlOpener& open_url, const HttpTimeouts& timeouts = {});

// One poll for the device code: `AuthPollResult` JSON. An issued token is
// stored with set_token and left out of the answer; one that is_keepable_token
// refuses is not stored, and the answer is "error" with the reason.
Result<Json> auth_poll(Store& store, const std::string& device_code, const HttpTimeouts& timeouts = {});

// The signed-in user (`UserRecord`); null when signed out; the rejected marker
// when the service refuses the token here (which clears it) or refused it on
// an account request since the last call; else the cached record or the
// offline marker. Never fails.
Result<Json> auth_me(Store& store, const HttpTimeouts& timeouts = {});

// Tells the service (outcome ignored), then clears the token and the cached
// user. Answers null; fails, naming the file, when the token file could not
// be removed (signed out for this run only).
Result<Json> auth_logout(Store& store, const HttpTimeouts& timeouts = {});

}  // namespace corvane
