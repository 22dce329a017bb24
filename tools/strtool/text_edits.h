// The edits strtool lsp and strtool fix make to sources and string files,
// in one place so both make them alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace strtool {

// A string literal written as an argument of a call: its bytes in the
// source, quotes included, and the text it stands for.
struct literal_arg {
    std::size_t begin = 0, end = 0;
    std::string value;
};

// The literal holding offset in a C source, when it is an argument of a
// call on its line; otherwise why not. Adjacent literals, prefixed literals
// and texts with a line feed or NUL are refused: a record holds neither.
std::optional<literal_arg> literal_in_call(std::string_view source, std::size_t offset, std::string& why);

// A string file as strtool export shows it.
std::string listing_text(std::int32_t record_length, const std::vector<std::string>& texts);

// Rewrites the string file dos_name (the store's name for it) whole with
// texts: a new file is built beside it through the store, read back, and
// renamed into its place under the writers' lock, as strtool import does.
// On failure the file is as it was and why says what went wrong.
bool rewrite_string_file(platform::host& os, const std::string& dos_name, std::int32_t record_length,
                         const std::vector<std::string>& texts, std::string& why);

// Rewrites a text file (a listing) whole: a temporary beside it, renamed into place.
bool rewrite_text_file(platform::host& os, const std::string& host_path, std::string_view bytes, std::string& why);

}  // namespace strtool
