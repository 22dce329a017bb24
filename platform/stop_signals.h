// The signals that end a process by default and that it can block or catch:
// what a writer holds off while it makes a change that must be whole, and
// what a clean-up handler must cover. One list, so every writer agrees.
//
// SIGKILL and SIGSTOP can be neither blocked nor caught; the signals whose
// default is to stop, to continue or nothing (SIGTSTP, SIGCONT, SIGCHLD,
// SIGWINCH, SIGURG, ...) end no process. The fault signals (SIGSEGV, SIGBUS,
// ...) are in the list because another process can send them: blocked, one
// sent by kill(2) waits, while one the program causes itself still ends it
// at once.
#pragma once

#include <signal.h>

#include "platform/host.h"

namespace platform {

inline constexpr int FIXED_STOP_SIGNALS[] = {
    SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Calls f(sig) for every stop signal: the list above, then the real-time
// signals, whose default action ends the process too.
template <typename F>
void for_each_stop_signal(F f) {
    for (int sig : FIXED_STOP_SIGNALS) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

inline sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_stop_signal([&](int sig) { sigaddset(&set, sig); });
    return set;
}

// A file-size limit (ulimit -f) then shows as a write that fails with
// EFBIG, which the writer handles like a full disk, instead of a SIGXFSZ
// that ends the process half-way through a write.
inline void take_size_limit_as_error(host& os) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    os.signal_action(SIGXFSZ, &ignore, nullptr);
}

}  // namespace platform
