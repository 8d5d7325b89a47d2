// A content host, a Fabric meta service and mod files on the fake services,
// with a manifest signed by a key made for the test. Header-only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "fake_services.hpp"
#include "signing_key.hpp"
#include "support.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace corvane::test {

using fakes::fabric_profile;
using fakes::sha256_hex;
using fakes::sha512_hex;

// Serves, on the fake services: the manifest and its ".sig" under
// /corvane-client/, mod files under /files/, and Fabric profiles under
// /fabric (the meta base).
class ClientWorld {
 public:
  explicit ClientWorld(fakes::FakeServices& fake) : fake_(fake) {
    fake_.route("GET", "/files/(.+)", [this](const fakes::FakeRequest& r) {
      std::lock_guard<std::mutex> g(m_);
      auto it = files_.find(r.captures[0]);
      if (it == files_.end()) return fakes::FakeAnswer::error(404, "Not found");
      return fakes::FakeAnswer::text(200, it->second, "application/java-archive");
    });
    fake_.route("GET", "/fabric/v2/versions/loader/([^/]+)/([^/]+)/profile/json", [this](const fakes::FakeRequest& r) {
      std::lock_guard<std::mutex> g(m_);
      if (fabric_override_) return fakes::FakeAnswer::json(fabric_status_, *fabric_override_);
      return fakes::FakeAnswer::json(200, fabric_profile(r.captures[0], r.captures[1]));
    });
  }

  std::string manifest_url() const { return fake_.base_url() + "/corvane-client/manifest.json"; }
  std::string fake_base() const { return fake_.base_url(); }
  std::string fabric_base() const { return fake_.base_url() + "/fabric"; }
  std::string files_origin() const { return fake_.base_url() + "/files"; }
  std::string file_url(const std::string& name) const { return files_origin() + "/" + name; }

  // Serves the bytes with a signature made by `key` (or the given one).
  void serve_manifest(const std::string& bytes, const SigningKey& key) {
    serve_manifest(bytes, key.sign_base64(bytes) + "\n");
  }
  void serve_manifest(const std::string& bytes, const std::string& signature) {
    take_manifest_paths();
    std::lock_guard<std::mutex> g(m_);
    manifest_ = bytes;
    sig_ = signature;
  }
  void set_statuses(int manifest, int sig) {
    take_manifest_paths();
    std::lock_guard<std::mutex> g(m_);
    manifest_status_ = manifest;
    sig_status_ = sig;
  }
  void set_file(const std::string& name, const std::string& bytes) {
    std::lock_guard<std::mutex> g(m_);
    files_[name] = bytes;
  }
  void set_fabric_answer(int status, Json body) {
    std::lock_guard<std::mutex> g(m_);
    fabric_status_ = status;
    fabric_override_ = std::make_unique<Json>(std::move(body));
  }

  // A manifest with one build for `mc`: the client mod and three pack mods
  // (two "balanced", one "quality"), every file served at /files/.
  Json sample_manifest(const std::string& mc = "1.21.4", const std::string& loader = "0.16.9") {
    auto file = [&](const std::string& name) {
      std::string bytes = "jar bytes of " + name;
      set_file(name, bytes);
      return bytes;
    };
    std::string client = file("corvane-client-1.4.0.jar");
    std::string sodium = file("sodium-0.6.5.jar");
    std::string lithium = file("lithium-0.14.3.jar");
    std::string iris = file("iris-1.8.1.jar");
    auto pack = [&](const std::string& name, const std::string& bytes, Json presets) {
      return Json{{"filename", name},     {"url", file_url(name)},         {"sha512", sha512_hex(bytes)},
                  {"size", bytes.size()}, {"presets", std::move(presets)}, {"title", name}};
    };
    return Json{{"version", "1.4.0"},
                {"builds",
                 {{{"mc", mc},
                   {"loader", loader},
                   {"mod",
                    {{"filename", "corvane-client-1.4.0.jar"},
                     {"url", file_url("corvane-client-1.4.0.jar")},
                     {"sha256", sha256_hex(client)},
                     {"size", client.size()}}},
                   {"pack",
                    {{"mods",
                      {pack("sodium-0.6.5.jar", sodium, {"max_fps", "balanced"}),
                       pack("lithium-0.14.3.jar", lithium, {"balanced", "quality"}),
                       pack("iris-1.8.1.jar", iris, {"quality"})}}}}}}}};
  }

 private:
  // Until a test serves its own manifest, the fake's built-in one answers.
  void take_manifest_paths() {
    if (routed_) return;
    routed_ = true;
    fake_.route("GET", "/corvane-client/manifest\\.json", [this](const fakes::FakeRequest&) {
      std::lock_guard<std::mutex> g(m_);
      return fakes::FakeAnswer::text(manifest_status_, manifest_, "application/json");
    });
    fake_.route("GET", "/corvane-client/manifest\\.json\\.sig", [this](const fakes::FakeRequest&) {
      std::lock_guard<std::mutex> g(m_);
      return fakes::FakeAnswer::text(sig_status_, sig_);
    });
  }

  fakes::FakeServices& fake_;
  bool routed_ = false;
  std::mutex m_;
  std::string manifest_;
  std::string sig_;
  int manifest_status_ = 200;
  int sig_status_ = 200;
  std::map<std::string, std::string> files_;
  int fabric_status_ = 200;
  std::unique_ptr<Json> fabric_override_;
};

}  // namespace corvane::test
