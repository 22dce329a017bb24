#include "platform/console.h"

#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::int64_t FLUSH_INTERVAL_NS = 100'000'000;

std::int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

console::console(int fd) : terminal_(::isatty(fd) == 1) { attach(fd); }

void console::after_write() {
    if (!terminal_) return;
    const std::int64_t now = now_ns();
    if (now - last_flush_ns_ >= FLUSH_INTERVAL_NS) {
        flush();
        last_flush_ns_ = now;
    }
}

}  // namespace platform
