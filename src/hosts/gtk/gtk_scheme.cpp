/*
 * Serves the embedded front-end's files to WebKit through the program's own URI scheme.
 * register_asset_scheme installs serve as the scheme's handler, with the asset table as its user
 * data and no destroy callback, so the table must outlive the context. serve accepts only URIs
 * under the program's origin and the GET and HEAD methods. It looks the path up with
 * resolve_asset_path and answers with the file's bytes, its MIME type and fixed security headers,
 * or ends the request with an error.
 */
#include "hosts/gtk/gtk_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "context/assets.hpp"

namespace corvane::platform {

namespace {

// Every refusal, a wrong method included, ends with the G_IO_ERROR_NOT_FOUND code; only the
// message text differs.
void fail(WebKitURISchemeRequest* req, const char* what) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, what);
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

void serve(WebKitURISchemeRequest* req, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  // Only corvane://localhost/...: another host name would be another origin.
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  std::string prefix = std::string(kGtkOrigin) + "/";
  if (!assets || !uri || std::strncmp(uri, prefix.c_str(), prefix.size()) != 0) {
    fail(req, "not found");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // When WebKit reports no method the request passes; only a named method other than GET or HEAD
  // is refused.
  if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    fail(req, "method not allowed");
    return;
  }
  // The path with its query and fragment; resolve_asset_path cuts them.
  std::string path = uri + std::strlen(kGtkOrigin);
  auto res = resolve_asset_path(*assets, path, kGtkChannelOrigin);
  if (!res) {
    fail(req, "not found");
    return;
  }
  gsize len = res->bytes.size();
  // The bytes are copied into a GBytes; the stream takes its own reference, so ours is dropped at
  // once, and the same holds for the stream once the response has it.
  GBytes* bytes = g_bytes_new(res->bytes.data(), len);
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(len));
  g_object_unref(in);
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, res->mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", res->mime.c_str());
  if (res->csp) soup_message_headers_append(h, "Content-Security-Policy", res->csp->c_str());
  // Cross-origin reads are allowed only from the program's own origin.
  soup_message_headers_append(h, "Access-Control-Allow-Origin", kGtkOrigin);
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

}  // namespace

// Only the pointer to the asset table is kept, so the table must stay alive as long as the context
// can still serve requests.
void register_asset_scheme(WebKitWebContext* context, const AssetTable* assets) {
  webkit_web_context_register_uri_scheme(context, kGtkScheme, serve, const_cast<AssetTable*>(assets), nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kGtkScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kGtkScheme);
}

}  // namespace corvane::platform
