/*
 * Converts between file: URIs and host paths. uri_to_path() strips the scheme, authority and
 * query, then decodes percent escapes byte by byte; a result keeps its leading slash, so an empty
 * string can only mean failure. path_to_uri() escapes each byte outside a small plain set, so an
 * absolute path without NUL bytes comes back unchanged.
 */
#include "lsp/uri.h"

namespace lsp {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string uri_to_path(std::string_view uri) {
    constexpr std::string_view SCHEME = "file://";
    if (uri.size() < SCHEME.size()) return "";
    for (std::size_t i = 0; i < SCHEME.size(); ++i) {
        const char c = uri[i] >= 'A' && uri[i] <= 'Z' ? static_cast<char>(uri[i] - 'A' + 'a') : uri[i];
        if (c != SCHEME[i]) return "";
    }
    uri.remove_prefix(SCHEME.size());
    // An authority (host) before the path: only an empty one or localhost is this machine.
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return "";
    const std::string_view authority = uri.substr(0, slash);
    if (!authority.empty() && authority != "localhost") return "";
    uri.remove_prefix(slash);
    // Cut before decoding, so an escaped mark stays in the name: /a%3Fb?x becomes /a?b.
    const std::size_t query = uri.find_first_of("?#");
    if (query != std::string_view::npos) uri = uri.substr(0, query);
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        if (i + 2 >= uri.size()) return "";
        const int hi = hex_value(uri[i + 1]), lo = hex_value(uri[i + 2]);
        if (hi < 0 || lo < 0) return "";
        const char c = static_cast<char>(hi * 16 + lo);
        // A NUL would end the path early wherever it is used as a C string.
        if (c == '\0') return "";
        path += c;
        i += 2;
    }
    return path;
}

std::string path_to_uri(std::string_view path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char ch : path) {
        // Unsigned, because a negative char would index HEX out of range below. Byte 0xC3 splits
        // into 12 and 3, written %C3.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += ch;
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

}  // namespace lsp
