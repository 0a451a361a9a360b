/*
 * Answers WebKit's requests for the page scheme from a table of compressed assets in memory.
 * Registration gives WebKit a small heap object holding the table's span, which comes back to the
 * handler as user data. Each request then finishes either with a memory stream and response
 * headers or with a GIO error.
 */
#include "shell/gtk/asset_scheme.h"

#include <string>

namespace corvane::shell::gtk {
namespace {

struct SchemeTable {
    std::span<const assets::Asset> assets;
};

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* table = static_cast<const SchemeTable*>(user_data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (path == "/") path = "/index.html";
    const assets::Asset* asset = assets::find_asset(table->assets, path);
    if (!asset) return fail(request, G_IO_ERROR_NOT_FOUND, "no asset " + path);
    auto body = assets::decompress(*asset);
    if (!body) return fail(request, G_IO_ERROR_INVALID_DATA, "corrupt asset " + path);

    // The stream owns the bytes from here on.
    auto* owned = new std::string(std::move(*body));
    // The bytes point into the string's buffer without a copy, so the string object travels as the
    // free function's argument and is deleted with the last reference to the bytes.
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // WebKit wants the bare MIME type here; the charset goes in the header.
    const std::string mime(asset->mime_type);
    // "text/html; charset=utf-8" is cut to "text/html"; without a semicolon, find returns npos and
    // substr keeps the whole type.
    webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the local references: the response holds the stream and the stream holds the
    // bytes, so the body survives for as long as WebKit reads it.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::span<const assets::Asset> table) {
    // Lives as long as the context, which lives until the process ends.
    auto* scheme_table = new SchemeTable{table};
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve, scheme_table,
                                           [](gpointer p) { delete static_cast<SchemeTable*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure context for the page's module script and its own fetches.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace corvane::shell::gtk
