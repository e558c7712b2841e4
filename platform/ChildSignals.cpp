#include "platform/ChildSignals.h"

#include <unistd.h>

#include <csignal>

namespace zel {

pid_t forkWithDefaultSignals() {
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    const pid_t child = fork();
    if (child != 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return child;
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // SIGKILL and SIGSTOP cannot be changed, and the C library's own signals are refused:
    // both keep what they have.
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    return 0;
}

}  // namespace zel
