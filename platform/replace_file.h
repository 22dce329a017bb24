// Replacing a file as a whole: a new version is written to a temporary file
// beside it and renamed into its place, so readers see the old bytes or the
// new ones, never a mix.
//
// The temporary file is removed on every way out short of the rename: a
// failure, the object's end, and every signal that would end the process
// while it lives (stop_signals.h; the handler removes it, then the signal
// takes its default action). A signal the caller ignores, or handles
// itself, is left as it is. One replacement at a time per process, as the
// handler has one name to remove.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/host.h"

namespace platform {

// Follows symlinks from path to the name that finally holds the data. True
// with final_path and, when it exists, exists = true and its stat in st;
// false with errno (ELOOP for a cycle). A dangling link leads to the name
// it points at.
bool resolve_final(host& os, const std::string& path, std::string& final_path, bool& exists, struct stat& st);

class file_replacement {
public:
    explicit file_replacement(host& os) : os_(os) {}
    ~file_replacement();
    file_replacement(const file_replacement&) = delete;
    file_replacement& operator=(const file_replacement&) = delete;

    // Creates an empty temporary file (mode 0600) in target's directory,
    // named prefix + six random characters. False with errno.
    bool create(const std::string& target, const char* prefix);
    const std::string& temp_path() const { return temp_; }
    int fd() const { return fd_; }

    // Gives the temporary file the owner, group and permission bits of the
    // file it replaces (old), or, for a new file, read and write for all
    // less the umask. The owner and group are changed only when they differ
    // from ours, and a change the host refuses fails: a file is never
    // handed to a different owner silently. False with errno.
    bool take_attributes(const struct stat* old);

    // Writes the temporary file out, takes the writers' lock on the file it
    // replaces (when there is one; unlocked on a file system that keeps no
    // locks, as every writer goes on), renames it into place, lets the lock
    // go and writes the directory out, so the new name survives a power
    // cut. False with errno; the temporary file is then still there until
    // the object ends, unless replaced() says that the new file is in
    // place and only writing its directory out failed.
    bool commit();
    bool replaced() const { return replaced_; }

    // Closes and removes the temporary file now and lets the signals go,
    // as the object's end would, so a caller can clean up before it says
    // what went wrong. Does nothing to a file already renamed into place.
    void discard();

private:
    void disarm();
    int open_directory();

    host& os_;
    std::string target_, temp_;
    int fd_ = -1;
    bool armed_ = false;
    bool replaced_ = false;
    struct sigaction saved_[NSIG] = {};
    bool installed_[NSIG] = {};
};

}  // namespace platform
