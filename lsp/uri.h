// file: URIs and host paths.
#pragma once

#include <string>
#include <string_view>

namespace lsp {

// The host path of a file: URI ("file:///a%20b" -> "/a b"), or "" for any
// other scheme or a malformed escape.
std::string uri_to_path(std::string_view uri);
// The file: URI of an absolute host path.
std::string path_to_uri(std::string_view path);

}  // namespace lsp
