// The language server's backend over the checker session: one whole check
// of the workspace, then each change an update of the files it touches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/source_scan.h"
#include "lsp/backend.h"
#include "platform/host.h"

namespace strtool {

// The command line's settings; strtool.toml, found from the workspace
// upward, is read under them when the client names the workspace.
struct lsp_settings {
    std::vector<std::pair<std::int16_t, std::string>> binds;  // --bind; relative names are under the workspace
    std::vector<std::string> calls;                           // --call: NAME or NAME=N
    std::optional<std::string> config;                        // --config; relative to the workspace
};

std::unique_ptr<lsp::backend> make_check_backend(platform::host& os, lsp_settings settings);

}  // namespace strtool
