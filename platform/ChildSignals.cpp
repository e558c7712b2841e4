#include "platform/ChildSignals.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zel {

sigset_t endingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    return set;
}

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

void quietStandardOutputs() {
    // The run is confined by now and opens no /dev/null: the reading end of a pipe whose
    // writing end is closed refuses every write (EBADF), and raises no SIGPIPE.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    close(ends[1]);
    dup2(ends[0], STDOUT_FILENO);
#ifndef __SANITIZE_ADDRESS__
    // A sanitizer build's child reports its faults there, where the tests look for them.
    dup2(ends[0], STDERR_FILENO);
#endif
    close(ends[0]);
}

HeldChildren& heldChildren() {
    static HeldChildren held;
    return held;
}

int holdChildProcessFd(pid_t pid) {
    HeldChildren& held = heldChildren();
    if (held.count == kMostHeldChildren) return -1;
#ifdef SYS_pidfd_open
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    const int pidfd = -1;
#endif
    if (pidfd >= 0) held.pidfds[held.count++] = pidfd;
    return pidfd;
}

void releaseChildProcessFd(int pidfd) {
    HeldChildren& held = heldChildren();
    if (pidfd < 0 || held.confined) return;
    for (size_t i = 0; i < held.count; ++i) {
        if (held.pidfds[i] != pidfd) continue;
        held.pidfds[i] = held.pidfds[--held.count];
        break;
    }
    close(pidfd);
}

void signalChild(pid_t pid, int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
        return;
    }
#endif
    if (pid > 0) kill(pid, signal);
}

}  // namespace zel
