#include "platform/console.h"

namespace platform {

console::console(host& os, int fd) {
    attach(os, fd);
    if (os.is_terminal(fd)) set_flush_interval(100'000'000);
}

}  // namespace platform
