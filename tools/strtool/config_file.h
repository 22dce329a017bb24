// strtool.toml: a tree's settings for `strtool check`, kept beside the
// sources so a team's CI and each programmer run the same check. Found
// upward from the current directory, as .clang-tidy is; options on the
// command line override what it says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace strtool {

inline constexpr const char* CONFIG_NAME = "strtool.toml";

struct config_file {
    std::string path;  // the file these settings came from
    std::string root;  // the tree's root: the config's folder, or its `root` key from there

    std::vector<std::pair<std::int16_t, std::string>> binds;  // [bind] N = "FILE", paths from the root
    std::vector<std::string> calls;                           // "NAME" or "NAME=N", as --call takes them
    std::vector<std::string> format_calls;                    // "NAME=POS", as --format-call takes them
    std::vector<std::string> includes, excludes;              // globs, as --include / --exclude
    std::vector<std::string> ignore_paths;                    // globs: findings in these paths are dropped
    std::vector<std::string> defines, undefines;              // as --define / --undefine
    std::vector<std::pair<std::string, std::string>> rules;   // rule id, "error" | "warning" | "note" | "off"
    std::optional<bool> strict;
};

// The config file in force from start_dir ("" for the current directory)
// upward: the path of the first strtool.toml met, "" when there is none. False with why when a
// folder on the way cannot be examined (the search would otherwise skip a
// config it could not see).
bool find_config(platform::host& os, std::string& path, std::string& why, const std::string& start_dir = "");

// Parses the file's bytes. False with why naming the file, the line and the
// key ("strtool.toml:7: key \"check.include\": expected an array of strings").
// rule_ids are the names a [rules] key may have.
bool parse_config(std::string_view path, std::string_view bytes, const std::vector<std::string>& rule_ids,
                  config_file& out, std::string& why);

// Reads and parses; false with why when the file cannot be read (the
// reason named) or is not a valid config.
bool load_config(platform::host& os, const std::string& path, const std::vector<std::string>& rule_ids,
                 config_file& out, std::string& why);

// The settings as a config file that would give them (for --print-config).
std::string to_toml(const config_file& c);

}  // namespace strtool
