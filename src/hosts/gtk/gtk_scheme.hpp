// The program's own URI scheme: pages and files of the embedded front-end.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvane {
struct AssetTable;
}

namespace corvane::platform {

inline constexpr const char* kGtkScheme = "corvane";
// Every page of the program lives under this prefix.
inline constexpr const char* kGtkOrigin = "corvane://localhost";
// The command channel's HTTP fallback origin named in the pages' policy.
inline constexpr const char* kGtkChannelOrigin = "http://ipc.localhost";

// Registers the scheme (secure, CORS-enabled) on `context`, served from `assets`.
void register_asset_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace corvane::platform
