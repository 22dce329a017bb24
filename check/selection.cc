#include "check/selection.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "check/glob.h"
#include "check/ignore_rules.h"
#include "platform/whole_file.h"

namespace check {
namespace {

// What a walk takes: the include and exclude globs, matched against paths
// below the walk's root, and the .gitignore and .ignore files of each folder
// on the way (unless they are not to be honoured).
class selection : public platform::split_filter {
public:
    selection(platform::host& os, const session_options& s, const std::string& root,
              std::vector<platform::walk_error>& errors)
        : os_(&os), s_(&s), errors_(&errors) {
        if (!root.empty() && root != ".") prefix_ = root.back() == '/' ? root : root + "/";
        if (s_->ignore_files) {
            in_git_ = in_git_work_tree(root.empty() ? "." : root);
            load(root.empty() ? "." : root, "");
        }
    }
    // Where it stands, with its own errors and without the read buffer.
    std::unique_ptr<platform::split_filter> split(std::vector<platform::walk_error>& errors) const override {
        auto copy = std::make_unique<selection>(*os_, *s_, errors, prefix_, in_git_);
        copy->stack_ = stack_;
        return copy;
    }
    void use(platform::host& os) override { os_ = &os; }
    selection(platform::host& os, const session_options& s, std::vector<platform::walk_error>& errors,
              std::string prefix, bool in_git)
        : os_(&os), s_(&s), errors_(&errors), prefix_(std::move(prefix)), in_git_(in_git) {}

    bool enter(std::string_view dir) override {
        const std::string_view rel = relative(dir);
        if (excluded(rel)) return false;
        if (!s_->ignore_files) return true;
        stack_.enter(parent(rel));
        if (stack_.ignored(rel, true)) return false;
        load(std::string(dir), std::string(rel));
        return true;
    }
    bool take(std::string_view file) override {
        const std::string_view rel = relative(file);
        if (excluded(rel)) return false;
        if (s_->ignore_files) {
            stack_.enter(parent(rel));
            if (stack_.ignored(rel, false)) return false;
        }
        if (s_->includes.empty()) return is_c_source(rel);
        for (const std::string& g : s_->includes)
            if (glob_match(g, rel)) return true;
        return false;
    }

private:
    std::string_view relative(std::string_view path) const {
        if (!prefix_.empty() && path.substr(0, prefix_.size()) == prefix_) path.remove_prefix(prefix_.size());
        return path;
    }
    static std::string_view parent(std::string_view rel) {
        const std::size_t slash = rel.rfind('/');
        return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    }
    bool excluded(std::string_view path) const {
        for (const std::string& g : s_->excludes)
            if (glob_match(g, path)) return true;
        return false;
    }
    // As ripgrep has it, .gitignore speaks only inside a git work tree (a
    // ".git" in the root or a folder above it); an unpacked source tree may
    // carry a .gitignore meant for another layout ("/*" and "!/debian/").
    bool in_git_work_tree(const std::string& root) {
        std::string dir = root.back() == '/' ? root : root + "/";
        struct stat here {}, up {}, git {};
        for (int depth = 0; depth < 4096; ++depth) {
            if (os_->stat((dir + ".git").c_str(), &git) == 0) return true;
            if (os_->stat(dir.c_str(), &here) != 0 || os_->stat((dir + "..").c_str(), &up) != 0) return false;
            if (here.st_dev == up.st_dev && here.st_ino == up.st_ino) return false;  // the file system's root
            dir += "../";
        }
        return false;
    }
    // A folder's .gitignore (in a git work tree), then its .ignore (which
    // wins where both speak).
    void load(const std::string& dir, const std::string& rel) {
        for (const char* name : {".gitignore", ".ignore"}) {
            if (!in_git_ && name[1] == 'g') continue;
            const std::string path = dir == "." ? name : (dir.back() == '/' ? dir : dir + "/") + name;
            struct stat st;
            if (os_->stat(path.c_str(), &st) != 0) {
                if (errno != ENOENT && errno != ENOTDIR) errors_->push_back({path, platform::reason(errno)});
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;
            std::size_t size = 0;
            std::string why;
            if (!platform::read_whole_file(*os_, path, buffer_, size, why)) {
                errors_->push_back({path, why});
                continue;
            }
            ignore_rules r = ignore_rules::parse(std::string_view(buffer_.data(), size), rel);
            if (!r.empty()) stack_.push(std::move(r));
        }
    }
    platform::host* os_;
    const session_options* s_;
    std::vector<platform::walk_error>* errors_;
    std::string prefix_;
    bool in_git_ = false;
    ignore_stack stack_;
    platform::file_buffer buffer_;
};


file_id id_of(const struct stat& st) { return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}; }

std::string_view folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == 0) return path.substr(0, 1);  // "/x" is in "/"
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}
std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> walk_selection(platform::host& os, const session_options& opts, const std::string& root,
                                        std::vector<platform::walk_error>& errors, unsigned threads) {
    std::vector<std::string> files;
    selection pick(os, opts, root, errors);
    platform::walk_directory(os, root, pick, files, errors, threads);
    return files;
}

chosen_files choose(platform::host& os, const session_options& opts, const std::vector<std::string>& chosen,
                    const std::vector<std::string>& listed, const std::vector<std::string>& bound_paths,
                    std::vector<platform::walk_error>& errors, unsigned threads) {
    std::vector<std::string> sources;
    // One walk gives each path once; only roots that overlap give some again.
    std::unordered_set<std::string> seen;
    for (const std::string& root : opts.roots) {
        std::vector<std::string> walked = walk_selection(os, opts, root, errors, threads);
        if (opts.roots.size() == 1) {
            sources = std::move(walked);
            break;
        }
        for (std::string& p : walked)
            if (seen.insert(p).second) sources.push_back(std::move(p));
    }

    // What was chosen, by identity: a path may be spelled many ways.
    std::set<file_id> files, folders;
    std::set<std::string, std::less<>> names;  // of the chosen files, so few of the tree's need a stat
    struct chosen_file {
        file_id id;
        std::string path;
        bool named;  // on the command line, not in a file list
    };
    std::vector<chosen_file> named_files;
    auto take = [&](const std::string& path, bool must_exist) {
        struct stat sb;
        if (os.stat(path.c_str(), &sb) != 0) {
            if (must_exist || (errno != ENOENT && errno != ENOTDIR)) errors.push_back({path, platform::reason(errno)});
            return;
        }
        if (S_ISDIR(sb.st_mode)) {
            folders.insert(id_of(sb));
        } else {
            files.insert(id_of(sb));
            names.emplace(name_of(path));
            named_files.push_back({id_of(sb), path, must_exist});
        }
    };
    for (const std::string& p : chosen) take(p, true);
    for (const std::string& p : listed) take(p, false);

    // The tree's files and folders that were chosen.
    std::vector<bool> reported(sources.size(), false);
    std::unordered_map<std::string, bool> folder_chosen;  // by path
    std::set<file_id> met_files, met_folders;
    std::function<bool(std::string_view)> under = [&](std::string_view dir) -> bool {
        const std::string key(dir.empty() ? "." : dir);
        if (const auto at = folder_chosen.find(key); at != folder_chosen.end()) return at->second;
        bool yes = false;
        struct stat sb;
        if (os.stat(key.c_str(), &sb) == 0) {
            met_folders.insert(id_of(sb));
            yes = folders.count(id_of(sb)) > 0;
        }
        if (!dir.empty() && dir != "." && dir != "/") yes = under(folder_of(dir)) || yes;
        folder_chosen.emplace(key, yes);
        return yes;
    };
    for (const std::string& root : opts.roots) (void)under(root);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!folders.empty() && under(folder_of(sources[i]))) reported[i] = true;
        struct stat sb;
        if (names.count(name_of(sources[i])) && os.stat(sources[i].c_str(), &sb) == 0) {
            met_files.insert(id_of(sb));
            if (files.count(id_of(sb))) reported[i] = true;
        }
    }
    // Chosen sources the walk did not meet (outside the tree, or left out
    // by an ignore file): checked too, as a file named is meant to be.
    // A string file bound is never read as a source.
    std::set<file_id> bound;
    for (const std::string& n : bound_paths) {
        struct stat sb;
        if (!n.empty() && os.stat(n.c_str(), &sb) == 0) bound.insert(id_of(sb));
    }
    std::vector<std::string> extra;
    for (const chosen_file& c : named_files) {
        if (met_files.count(c.id) || bound.count(c.id)) continue;
        bool wanted = c.named || (opts.includes.empty() && is_c_source(c.path));
        for (const std::string& g : opts.includes) wanted = wanted || glob_match(g, c.path);
        if (wanted) extra.push_back(c.path);
    }
    std::set<file_id> extra_ids;
    for (const std::string& p : extra) {
        struct stat sb;
        if (os.stat(p.c_str(), &sb) == 0 && extra_ids.insert(id_of(sb)).second) {
            sources.push_back(p);
            reported.push_back(true);
        }
    }
    // Chosen folders outside the tree: walked and reported on whole.
    std::vector<std::string> outside;
    for (const std::string& p : chosen) {
        struct stat sb;
        if (os.stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && !met_folders.count(id_of(sb)) && !under(p))
            outside.push_back(p);
    }
    for (const std::string& p : outside)
        for (std::string& f : walk_selection(os, opts, p, errors, threads))
            if (seen.insert(f).second) {
                sources.push_back(std::move(f));
                reported.push_back(true);
            }

    return {std::move(sources), std::move(reported), std::move(files)};
}

}  // namespace check
