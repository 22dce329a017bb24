#include "platform/console.h"

#include <signal.h>

namespace platform {

console::console(host& os, int fd) {
    attach(os, fd);
    // The counter is most of what is written: 8 bytes a line. Bigger pieces
    // into a bigger pipe cost the reader and the writer fewer wake-ups.
    set_buffer_size(256 * 1024);
    os.set_pipe_size(fd, 1 << 20);
    drop_output_on_failure();
    // A reader that went away shows as EPIPE on the next write, not as death.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    os.signal_action(SIGPIPE, &ignore, nullptr);
    if (os.is_terminal(fd)) set_flush_interval(100'000'000);
}

}  // namespace platform
