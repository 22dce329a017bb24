// The settings of a check, shared by strtool check, fix and lsp: the
// strtool.toml in force with the command line's values merged over it, so
// each command sees the same bindings, calls and rules for a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/session.h"
#include "platform/host.h"
#include "tools/strtool/config_file.h"

namespace strtool {

// What a command line says about a check, before the config is merged in.
struct option_values {
    std::vector<std::pair<std::int16_t, std::string>> binds;  // paths as strtool opens them
    std::vector<std::string> calls, includes, excludes, defines, undefines;
    std::vector<std::string> format_calls;  // NAME=POS
    std::optional<std::string> root, config;
    unsigned jobs = 0;
    bool report_unused_suppressions = false;
    bool strict = false;
    bool no_ignore = false;
};

struct check_settings {
    config_file merged;  // the config with the command line over it (--print-config shows it)
    check::session_options opts;
    std::vector<std::pair<std::int16_t, std::string>> binds;  // sorted by file number
    bool have_config = false;
};

// Checks of the values --bind, --call, --define and --undefine take.
bool parse_small(std::string_view s, long max, long& value);
bool valid_name(std::string_view n);
bool parse_call(std::string_view value, check::call_name& c);
bool parse_define(std::string_view value, std::pair<std::string, std::string>& d);
// A --bind value (N=FILE) and a --call value (NAME or NAME=N) added to a
// command line's: "" when taken, else what is wrong with it, as every
// command that takes them says it.
std::string take_bind(const std::string& value, std::vector<std::pair<std::int16_t, std::string>>& binds);
std::string take_call(const std::string& value, std::vector<std::string>& calls);

// A path as the tree's root sees it (as a config's ignore globs take it):
// the root's own prefix and "./" taken off.
std::string below_root(const std::string& root, std::string path);

// The names a config's [rules] may have.
std::vector<std::string> rule_ids();

// The config (--config, else the strtool.toml found upward from start_dir,
// "" for the current directory) read and the command line merged over it:
// a --bind replaces the config's binding of its number, lists add to the
// config's, --strict turns strict on. Config paths are from the config's
// root. False with why when the config cannot be found, read or is not valid.
bool load_check_settings(platform::host& os, const option_values& cli, const std::string& start_dir,
                         check_settings& out, std::string& why);

// The command line alone over the defaults, as when there is no config.
check_settings defaults_only(const option_values& cli);

}  // namespace strtool
