// One scratch file per fuzzing process in TMPDIR (or /tmp), removed at exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

struct scratch_file {
    std::string path;
    explicit scratch_file(const char* tag) {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/vordax-fuzz-" + tag + std::to_string(::getpid()) + ".STR";
    }
    ~scratch_file() { ::unlink(path.c_str()); }
};
