// A list that grows by whole chunks of items: growing never copies, its
// room is never doubled at the peak, and one allocation serves CHUNK items
// (a deque's chunks hold a few hundred bytes, so millions of items cost tens
// of thousands of allocations). Items stay where they were put.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace check {

template <typename T, std::size_t CHUNK = 4096>
class chunked_list {
    static_assert(std::is_trivially_destructible_v<T>, "items are let go with their chunk");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a chunk is aligned as new aligns");

public:
    chunked_list() = default;
    chunked_list(chunked_list&&) noexcept = default;
    chunked_list& operator=(chunked_list&&) noexcept = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return item(i); }
    const T& operator[](std::size_t i) const { return const_cast<chunked_list*>(this)->item(i); }

    template <typename... Args>
    void emplace_back(Args&&... args) {
        if (size_ == chunks_.size() * CHUNK) chunks_.emplace_back(new std::byte[CHUNK * sizeof(T)]);
        ::new (static_cast<void*>(slot(size_))) T{std::forward<Args>(args)...};
        ++size_;
    }
    void push_back(const T& v) { emplace_back(v); }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }
    // Each item in order; each chunk goes back once its items are read.
    template <typename Each>
    void drain(Each each) {
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            for (std::size_t i = c * CHUNK; i < size_ && i < (c + 1) * CHUNK; ++i) each(item(i));
            chunks_[c].reset();
        }
        clear();
    }

private:
    std::byte* slot(std::size_t i) { return chunks_[i / CHUNK].get() + (i % CHUNK) * sizeof(T); }
    T& item(std::size_t i) { return *std::launder(reinterpret_cast<T*>(slot(i))); }

    std::vector<std::unique_ptr<std::byte[]>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace check
