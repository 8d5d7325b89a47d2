// Stand-ins for the outside services the program talks to, served over HTTP on
// 127.0.0.1: the maker's web API (public servers, device-code sign-in, the
// account paths) and the game's version manifest. Usable in-process from a
// test or through the corvane-fakes program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace httplib {
class Server;
}

namespace corvane::fakes {

struct FakeRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query
  std::string query;   // the raw text after "?", empty without one
  // Names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Groups of the route pattern that matched (route handlers only).
  std::vector<std::string> captures;

  std::optional<std::string> header(const std::string& name) const;
  // The query parameter, decoded.
  std::optional<std::string> param(const std::string& name) const;
  // The body as JSON; null when it is not JSON.
  Json json() const;
  // The token of "Authorization: Bearer ...", if any.
  std::optional<std::string> bearer() const;
};

struct FakeAnswer {
  int status = 200;
  std::string body;
  // Empty: no Content-Type header.
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before sending anything (the status line included).
  std::chrono::milliseconds delay{0};
  // Send the headers and this many body bytes, then wait `stall` before the
  // rest; the full Content-Length is announced up front.
  std::optional<std::size_t> stall_after_bytes;
  std::chrono::milliseconds stall = std::chrono::hours(1);
  // Send the body in chunks, without a Content-Length.
  bool chunked = false;
  // Send the body over and over in chunks until the client hangs up.
  bool endless = false;

  static FakeAnswer json(int status, const Json& value);
  static FakeAnswer text(int status, std::string body, std::string content_type = "text/plain");
  // {"error": message}
  static FakeAnswer error(int status, const std::string& message);
  static FakeAnswer redirect(int status, const std::string& location);
};

using FakeHandler = std::function<FakeAnswer(const FakeRequest&)>;

// The Fabric profile the meta service would serve.
Json fabric_profile(const std::string& mc, const std::string& loader);
std::string sha256_hex(const std::string& bytes);
std::string sha512_hex(const std::string& bytes);
// Base64 of the Ed25519 signature made with the development key of
// tests/fixtures/client, whose public half the test builds trust.
std::string dev_client_signature(const std::string& bytes);

class FakeServices {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0 picks a free one
    // Device codes count as approved as soon as they are issued.
    bool auto_approve = false;
    // The demo's client package: a manifest with builds for the fixture's
    // newest releases, mod files under /client-files/ and Fabric profiles
    // under /fabric (the meta base), instead of a manifest without builds.
    bool client_package = false;
  };

  FakeServices();
  explicit FakeServices(Options options);
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  // "http://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const;
  int port() const { return port_; }
  // The version manifest's address on this server.
  std::string manifest_url() const;
  // The client package's manifest on this server (its signature is the same
  // address with ".sig"), signed with the development key of
  // tests/fixtures/client: without builds, or the demo's package.
  std::string client_manifest_url() const;
  // Where the demo package's files are served (no trailing slash).
  std::string client_files_origin() const;
  // The self-updater's manifest and one package. By default the manifest
  // offers no update (version "0.0.0") and the package is empty.
  std::string update_manifest_url() const;
  std::string update_package_url() const;
  void set_update_manifest(std::string bytes);
  // `chunked`: served without a Content-Length, so the size is not known.
  void set_update_package(std::string bytes, bool chunked = false);
  // Stops serving; waits for the handlers in flight. Called by the destructor.
  void stop();

  // Scripted answers win over the built-in services for exactly this method
  // and path (no query). `times` < 0: for every request until cleared.
  void script(const std::string& method, const std::string& path, FakeAnswer answer, int times = -1);
  void script(const std::string& method, const std::string& path, FakeHandler handler, int times = -1);
  void clear_scripts();

  // Adds a service: `pattern` is matched against the whole path; its groups
  // reach the handler as `captures`. Later routes win over earlier ones and
  // over the built-in ones.
  void route(const std::string& method, const std::string& pattern, FakeHandler handler);

  // The request log, oldest first.
  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(const std::string& path) const;
  void clear_requests();
  // Waits until at least `n` requests for the path have arrived.
  bool wait_for_requests(const std::string& path, std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // The public server list (the array under "ravizav").
  void set_servers(Json servers);
  Json servers() const;
  // The manifest as stored; it is served with its package addresses moved
  // onto this server.
  Json version_manifest() const;

  // The signed-in user's account: "user", "people", "friends", "incoming",
  // "outgoing", "messages", "unread", "notifications" (see the fixture).
  void set_account(Json account);
  Json account() const;
  // A friend writes to the user.
  void receive_message(const std::string& friend_id, const std::string& body);
  // A new notification from another user ("FRIEND_REQUEST", ...).
  void add_notification(const std::string& type, const std::string& actor_id);

  // A token that the account paths accept.
  std::string issue_token();
  void revoke_tokens();
  // Device-code flow: by the user code or the device code.
  bool approve_device(const std::string& code);
  bool deny_device(const std::string& code);
  bool expire_device(const std::string& code);

 private:
  struct Script {
    FakeAnswer answer;
    FakeHandler handler;
    int times = -1;
  };
  struct Route {
    std::string method;
    std::regex pattern;
    FakeHandler handler;
  };
  struct Device {
    std::string device_code;
    std::string user_code;
    std::string state = "pending";  // pending, approved, denied, expired, used
  };

  void install_builtin_routes();
  // The client manifest's bytes, made at the first call.
  std::string client_manifest();
  FakeAnswer dispatch(FakeRequest& request);
  // Waits for `d` or until stopping; answers false when stopping.
  bool pause(std::chrono::milliseconds d);
  bool authorised(const FakeRequest& request) const;
  Json person(const std::string& id) const;
  Json conversations() const;
  Device* find_device(const std::string& code);
  static std::string now_text();

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<FakeRequest> log_;
  std::map<std::pair<std::string, std::string>, Script> scripts_;
  std::vector<Route> routes_;  // tried from the back
  Json servers_;
  Json manifest_;
  std::string client_manifest_;
  std::map<std::string, std::string> client_files_;
  std::string update_manifest_;
  std::string update_package_;
  bool update_package_chunked_ = false;
  Json account_;
  std::vector<std::string> tokens_;
  std::vector<Device> devices_;
  std::size_t counter_ = 0;
};

// The built-in data, from the fixtures under tests/fixtures/api.
Json default_servers();
Json default_version_manifest();
Json default_account();

}  // namespace corvane::fakes
