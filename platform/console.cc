#include "platform/console.h"

#include <unistd.h>

namespace platform {

console::console(int fd) {
    attach(fd);
    if (::isatty(fd) == 1) set_flush_interval(100'000'000);
}

}  // namespace platform
