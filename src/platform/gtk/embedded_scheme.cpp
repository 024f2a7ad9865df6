#include "platform/gtk/embedded_scheme.h"

#include <string>

#include "platform/assets.h"
#include "platform/shell.h"

namespace qv::platform::gtk {
namespace {

constexpr std::string_view kHost = "localhost";

void finish(WebKitURISchemeRequest* request, guint status, const char* reason,
            std::string_view mime, std::string_view body) {
    // The asset bytes are static for the life of the process: no copy, no free.
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    const std::string type(mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given here replace the response's own, the content type included.
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    // The page is part of the binary: a new build must never see stale files.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request) {
    finish(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found");
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr) : nullptr;
    if (!parsed) {
        not_found(request);
        return;
    }
    const char* host = g_uri_get_host(parsed);
    const bool ours = host && std::string_view(host) == kHost && g_uri_get_port(parsed) == -1;
    std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
    g_uri_unref(parsed);
    if (!ours) {
        not_found(request);
        return;
    }
    // Asset names are plain; a percent-encoded request path is decoded once.
    if (path.find('%') != std::string::npos) {
        char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
        if (!decoded) {  // an encoded NUL or a bad escape
            not_found(request);
            return;
        }
        path = decoded;
        g_free(decoded);
    }
    const auto asset = find_asset(path);
    if (!asset) {
        not_found(request);
        return;
    }
    finish(request, 200, "OK", asset->mime, asset->data);
}

}  // namespace

void register_embedded_scheme(WebKitWebContext* context) {
    const std::string scheme(kEmbeddedScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string embedded_url(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string url(kEmbeddedOrigin);
    url.push_back('/');
    url.append(path);
    return url;
}

}  // namespace qv::platform::gtk
