/*
 * Keeps the run's watched servers in a linked list threaded through WatchedServer::next, changed
 * only while EndingSignalsHeld blocks the ending signals. The first server watched installs
 * stopServersAndEnd for each ending signal still at its default, and letting the last one go
 * restores those. The handler closes every server's release and control ends and sends SIGTERM,
 * then waits for the servers, keepers and guards under one shared deadline before re-raising its
 * signal at the default. A separate forked guard holds only the server's pidfd and kills it once
 * the mount's bound passes.
 */
#include "platform/image/run/ServerWatch.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "platform/ChildSignals.h"
#include "platform/image/ServerProtocol.h"

namespace zel {
namespace {

// Index bound shared by kEndingSignals and Watch::taken, which run in parallel.
constexpr size_t kEndingCount = std::size(kEndingSignals);

// The handler's view of the run: the servers to stop and the signals it took over. Changed
// only with the ending signals held.
struct Watch {
    WatchedServer* servers = nullptr;
    bool taken[kEndingCount] = {};
};

Watch gWatch;

int64_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, tv_sec 3 and tv_nsec 250000000 give 3250.
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits for a server asked to stop, its keeper and its guard, which end side by side, until
// `deadline`; what still runs then is killed when `killLate`. Safe in the handler.
void awaitServerAndKeeper(const WatchedServer& server, int64_t deadline, bool killLate) {
    const struct {
        pid_t pid;
        int pidfd;
    } children[] = {{server.pid, server.pidfd},
                    {server.keeper, server.keeperPidfd},
                    {server.guard, server.guardPidfd}};
    // All three children share one deadline: if the server takes 4000 of 5000 ms, the keeper and
    // guard get at most 1000 between them, and 0 once it has passed.
    for (const auto& child : children) {
        const int64_t left = deadline - monotonicMilliseconds();
        if (child.pid <= 0 ||
            awaitEnd(child.pid, child.pidfd, left > 0 ? static_cast<int>(left) : 0) || !killLate)
            continue;
        signalChild(child.pid, child.pidfd, SIGKILL);
        // Reaps the killed child so that no zombie stays behind.
        waitpid(child.pid, nullptr, 0);
    }
}

void stopServersAndEnd(int signal) {
    for (WatchedServer* server = gWatch.servers; server != nullptr; server = server->next)
        askToStop(*server);
    const int64_t deadline = monotonicMilliseconds() + kStopMilliseconds;
    for (WatchedServer* server = gWatch.servers; server != nullptr; server = server->next)
        awaitServerAndKeeper(*server, deadline, false);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // During the handler its signal is blocked, so it is reset to its default and unblocked first;
    // raise then ends the run by that same signal instead of leaving it pending.
    sigaction(signal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

// A signal whose disposition the run (or whoever started it) chose, ignored or handled, is
// left as it is.
void takeEndingSignals() {
    struct sigaction action {};
    action.sa_handler = stopServersAndEnd;
    action.sa_mask = endingSignalSet();
    for (size_t i = 0; i < kEndingCount; ++i) {
        struct sigaction current {};
        sigaction(kEndingSignals[i], nullptr, &current);
        // A SA_SIGINFO handler shares storage with sa_handler, so it is detected by its flag.
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
        // Only signals actually installed are marked, so returnEndingSignals resets those alone.
        gWatch.taken[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
}

void returnEndingSignals() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (size_t i = 0; i < kEndingCount; ++i) {
        if (gWatch.taken[i]) sigaction(kEndingSignals[i], &standard, nullptr);
        gWatch.taken[i] = false;
    }
}

// Only the server's descriptor stays, as standard input.
void keepOnly(int serverPidfd) {
    // The pidfd now lives at 0, so closing everything from 1 upward leaves it as the only
    // descriptor.
    if (dup2(serverPidfd, STDIN_FILENO) < 0) _exit(1);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 1u, ~0u, 0u) == 0) return;
#endif
    for (int fd = 1; fd < 1024; ++fd) close(fd);
}

[[noreturn]] void guardServer(pid_t run, int serverPidfd, int milliseconds) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the run died before the death signal was set, the parent has already changed; the guard
    // then leaves at once.
    if (getppid() != run) _exit(0);
    // The run's ending signals are the run's to act on; it stops the server itself.
    for (int signal : kEndingSignals) std::signal(signal, SIG_IGN);
    keepOnly(serverPidfd);
    const int64_t deadline = monotonicMilliseconds() + milliseconds;
    for (;;) {
        const int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) break;
        pollfd watch{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left));
        // The pidfd turns readable when the server ends; EINTR only loops and recomputes what is
        // left.
        if (ready > 0 || (ready < 0 && errno != EINTR)) _exit(0);
    }
#ifdef SYS_pidfd_send_signal
    syscall(SYS_pidfd_send_signal, STDIN_FILENO, SIGKILL, nullptr, 0u);
#endif
    _exit(0);
}

}  // namespace

int serverBoundMilliseconds() {
    constexpr int kBound = (kServerReadySeconds + kServeSeconds) * 1000;
    const char* asked = getenv("ZELMEDIAINFO_IMAGE_BOUND_MS");
    if (asked == nullptr) return kBound;
    char* end = nullptr;
    const long shorter = strtol(asked, &end, 10);
    // "500" or "2000x" fall back to kBound; "2000" is used when it is below kBound.
    if (end == asked || *end != '\0' || shorter < 1000 || shorter >= kBound) return kBound;
    return static_cast<int>(shorter);
}

pid_t startServerGuard(int serverPidfd, int milliseconds) {
#ifndef SYS_pidfd_send_signal
    return -1;
#endif
    if (serverPidfd < 0) return -1;
    const pid_t run = getpid();
    const pid_t guard = forkWithDefaultSignals();
    // The child runs guardServer, which never returns.
    if (guard == 0) guardServer(run, serverPidfd, milliseconds);
    return guard;
}

void askToStop(WatchedServer& server) {
    // Descriptors are set to -1 after closing, so a second call from the handler closes nothing
    // twice.
    if (server.release >= 0) close(server.release);
    server.release = -1;
    if (server.control >= 0) close(server.control);
    server.control = -1;
    if (server.pid > 0) signalChild(server.pid, server.pidfd, SIGTERM);
}

EndingSignalsHeld::EndingSignalsHeld() {
    const sigset_t ending = endingSignalSet();
    sigprocmask(SIG_BLOCK, &ending, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void watchServer(WatchedServer& server) {
    EndingSignalsHeld held;
    // Signals are taken only when the list goes from empty to one server.
    if (gWatch.servers == nullptr) takeEndingSignals();
    server.next = gWatch.servers;
    gWatch.servers = &server;
}

void releaseServer(WatchedServer& server) {
    EndingSignalsHeld held;
    // Walking through the link pointers unlinks the head like any other node; a server not in the
    // list changes nothing.
    for (WatchedServer** link = &gWatch.servers; *link != nullptr; link = &(*link)->next) {
        if (*link != &server) continue;
        *link = server.next;
        server.next = nullptr;
        break;
    }
    if (gWatch.servers == nullptr) returnEndingSignals();
}

// Called from the handler too: it uses only what a handler may.
bool awaitEnd(pid_t pid, int pidfd, int milliseconds) {
    if (pid <= 0) return true;
    const int saved = errno;
    const int64_t deadline = monotonicMilliseconds() + milliseconds;
    bool ended = false;
    for (;;) {
        // A reaped child, or an error such as one already reaped, both count as ended.
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            ended = true;
            break;
        }
        const int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) break;
        pollfd watch{pidfd, POLLIN, 0};
        // Without a pidfd, or when poll fails for another reason, the child is checked again after
        // a one-millisecond sleep.
        if (pidfd >= 0 && (poll(&watch, 1, static_cast<int>(left)) >= 0 || errno == EINTR))
            continue;
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    // errno is restored because this runs inside the signal handler too.
    errno = saved;
    return ended;
}

void awaitStopped(WatchedServer& server) {
    awaitServerAndKeeper(server, monotonicMilliseconds() + kStopMilliseconds, true);
    // Cleared pids make any later wait skip these children.
    server.pid = server.keeper = server.guard = -1;
}

}  // namespace zel
