// A whole file read into memory, with the reason when it cannot be.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/host.h"

namespace platform {

// Reads the file at host path into buffer (kept and reused, so it only
// grows to the largest file read); size is the byte count. False with the
// reason in words when the file cannot be opened or read.
bool read_whole_file(host& os, const std::string& path, std::vector<char>& buffer, std::size_t& size,
                     std::string& why);

}  // namespace platform
