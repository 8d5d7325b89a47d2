#include "platform/browser/update.hpp"

namespace corvane::platform {

// The manifest check, the signed download and the install come with the
// self-updater itself; until then a configured address answers an error, so
// nothing pretends an update was looked for.
Result<std::optional<UpdateInfo>> check_update_manifest(const std::string& endpoint,
                                                        std::chrono::milliseconds timeout,
                                                        std::string_view current_version) {
  (void)endpoint;
  (void)timeout;
  (void)current_version;
  return err("the self-updater is not available in this build");
}

Result<std::string> download_update_package(const UpdateInfo& update, const DownloadProgress& progress) {
  (void)update;
  (void)progress;
  return err("the self-updater is not available in this build");
}

Status install_update_package(const UpdateInfo& update, const std::string& package) {
  (void)update;
  (void)package;
  return err("the self-updater is not available in this build");
}

}  // namespace corvane::platform
