// A whole file read into memory, with the reason when it cannot be.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace platform {

// Leaves the bytes it makes room for as they are: a buffer that is read
// into needs no zeros first (for a file of megabytes they cost as much as
// the read).
template <typename T>
struct uninitialized_allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = uninitialized_allocator<U>;
    };
    uninitialized_allocator() = default;
    template <typename U>
    uninitialized_allocator(const uninitialized_allocator<U>&) {}
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using file_buffer = std::vector<char, uninitialized_allocator<char>>;

// Reads the file at host path into buffer (kept and reused, so it only
// grows to the largest file read); size is the byte count. False with the
// reason in words when the file cannot be opened or read.
bool read_whole_file(host& os, const std::string& path, file_buffer& buffer, std::size_t& size, std::string& why);

}  // namespace platform
