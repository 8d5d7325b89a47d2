// The self-updater as the browser host offers it. Without an update address
// the host answers "no update"; with one, these functions do the work.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace corvane::platform {

// Fetches the update manifest at `endpoint` within `timeout` and answers the
// update it offers when that is newer than `current_version`.
Result<std::optional<UpdateInfo>> check_update_manifest(const std::string& endpoint,
                                                        std::chrono::milliseconds timeout,
                                                        std::string_view current_version);
// Downloads the package of `update`, reporting progress; answers its path.
Result<std::string> download_update_package(const UpdateInfo& update, const DownloadProgress& progress);
// Installs a downloaded package.
Status install_update_package(const UpdateInfo& update, const std::string& package);

}  // namespace corvane::platform
