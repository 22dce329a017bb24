// Standard output as a DOS text stream (each LF becomes CR LF).
//
// Output is buffered. On a terminal the buffer is written out every tenth of
// a second, so a counter redrawn with backspaces visibly moves without a
// system call per line; elsewhere only when full. Everything is written out
// when the console is destroyed.
//
// The console is a progress display: a broken pipe or a full device drops
// its output from then on and never stops the run (SIGPIPE is ignored).
#pragma once

#include "platform/text_stream.h"

namespace platform {

class console : public text_writer {
public:
    explicit console(host& os, int fd = 1);
};

}  // namespace platform
