#include "server/static_files.h"

#include <cctype>

#include "server/addresses.h"
#include "server/app_manifest.h"
#include "server/trust_page.h"

namespace corvane::server {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 can have.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// q=0, q=0.0, q=0.000 refuse; anything else accepts.
bool zero_quality(std::string_view parameters) {
    while (!parameters.empty()) {
        const auto semicolon = parameters.find(';');
        const std::string_view parameter = trim(parameters.substr(0, semicolon));
        // The npos check is needed for the loop to end: npos + 1 wraps to 0, and substr(0) would
        // return the same text again.
        parameters = semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
        if (parameter.size() < 2 || std::tolower(static_cast<unsigned char>(parameter[0])) != 'q' || parameter[1] != '=')
            continue;
        const std::string_view value = trim(parameter.substr(2));
        // The first q parameter decides. "0.5" contains a 5 and so accepts; an empty value accepts
        // too.
        return value.find_first_not_of("0.") == std::string_view::npos && !value.empty();
    }
    return false;
}

HttpAnswer plain(unsigned status, std::string_view text) {
    HttpAnswer answer;
    answer.status = status;
    answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    answer.body = std::string(text) + "\n";
    return answer;
}

// The document is looked at every time (it names the current scripts); other files may be
// reused for a short while.
std::string_view cache_control(std::string_view path) {
    return path == kDocumentPath ? "no-cache" : "public, max-age=300";
}

}  // namespace

// Walks the comma-separated list until the first "br" entry, which decides. For "gzip, br;q=0" the
// gzip item is skipped, then br's parameters "q=0" refuse it. An empty header or a lone "*" names
// no br, so the answer is false and the client gets the uncompressed file.
bool accepts_brotli(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        const std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
        const auto semicolon = item.find(';');
        const std::string_view coding = trim(item.substr(0, semicolon));
        if (!equals_ignoring_case(coding, "br")) continue;
        return semicolon == std::string_view::npos || !zero_quality(item.substr(semicolon + 1));
    }
    return false;
}

HttpAnswer answer_request(std::span<const assets::Asset> table, std::string_view method, std::string_view target,
                          std::string_view accept_encoding, const CertificateCopy* ca) {
    const bool head = method == "HEAD";
    if (method != "GET" && !head) {
        HttpAnswer answer = plain(405, "method not allowed");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (auto trust = answer_trust_request(path, ca)) {
        trust->head_only = head;
        return std::move(*trust);
    }
    if (auto manifest = pairing_manifest(table, path)) {
        HttpAnswer answer;
        answer.head_only = head;
        answer.headers = {{"Content-Type", "application/manifest+json"},
                          {"Cache-Control", "no-cache"},
                          {"X-Content-Type-Options", "nosniff"},
                          {"Referrer-Policy", "no-referrer"}};
        answer.body = std::move(*manifest);
        return answer;
    }
    // The share link: the pairing id stays in the browser's address bar for the page's
    // script to read; the server answers with the document itself.
    if (path.size() > 1 && is_pairing_id(path.substr(1))) path = kDocumentPath;
    const assets::Asset* asset = assets::find_asset(table, path);
    if (!asset) {
        HttpAnswer answer = plain(404, "not found");
        answer.head_only = head;
        return answer;
    }
    HttpAnswer answer;
    answer.head_only = head;
    answer.headers = {{"Content-Type", std::string(asset->mime_type)},
                      {"Cache-Control", std::string(cache_control(path))},
                      {"Vary", "Accept-Encoding"},
                      {"X-Content-Type-Options", "nosniff"},
                      // The share link's path is the pairing id: never pass it on.
                      {"Referrer-Policy", "no-referrer"}};
    if (accepts_brotli(accept_encoding)) {
        answer.headers.emplace_back("Content-Encoding", "br");
        answer.body.assign(reinterpret_cast<const char*>(asset->brotli.data()), asset->brotli.size());
        return answer;
    }
    auto bytes = assets::decompress(*asset);
    if (!bytes) return plain(500, "internal error");
    answer.body = std::move(*bytes);
    return answer;
}

}  // namespace corvane::server
