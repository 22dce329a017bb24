// Which files a check reads and which it reports on: the walk's choice
// (globs, .gitignore and .ignore) and a partial run's (the paths chosen,
// told by identity, as a path may be spelled many ways).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/session.h"
#include "platform/directory_walk.h"
#include "platform/host.h"

namespace check {

// The files under root the options select: globs matched against the path
// below root; the ignore files of root and every folder below it (unless
// opts.ignore_files is off), as git reads them, .ignore over .gitignore.
// Walked on up to `threads` threads; the list is the same.
std::vector<std::string> walk_selection(platform::host& os, const session_options& opts, const std::string& root,
                                        std::vector<platform::walk_error>& errors, unsigned threads = 1);

using file_id = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

struct chosen_files {
    std::vector<std::string> sources;  // the tree's, then chosen ones the walk did not meet
    std::vector<bool> reported;        // by source
    std::set<file_id> files;           // every file chosen (string files are told by it)
};

// The tree (opts.roots) walked, and which of its files were chosen: the
// files and folders in chosen (each must exist) and in listed (one not there
// is skipped). A chosen file the walk did not meet is added: one named in
// chosen whatever it is, one listed when it is a source the globs would take;
// never a file in bound_paths. A chosen folder outside the tree is walked.
chosen_files choose(platform::host& os, const session_options& opts, const std::vector<std::string>& chosen,
                    const std::vector<std::string>& listed, const std::vector<std::string>& bound_paths,
                    std::vector<platform::walk_error>& errors, unsigned threads = 1);

}  // namespace check
