#include "platform/image/run/ServerWatch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>

#include "platform/ChildSignals.h"

namespace zel {
namespace {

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
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits for a server asked to stop and for its keeper, which end side by side, until
// `deadline`; what still runs then is killed when `killLate`. Safe in the handler.
void awaitServerAndKeeper(const WatchedServer& server, int64_t deadline, bool killLate) {
    const struct {
        pid_t pid;
        int pidfd;
    } children[] = {{server.pid, server.pidfd}, {server.keeper, server.keeperPidfd}};
    for (const auto& child : children) {
        const int64_t left = deadline - monotonicMilliseconds();
        if (child.pid <= 0 ||
            awaitEnd(child.pid, child.pidfd, left > 0 ? static_cast<int>(left) : 0) || !killLate)
            continue;
        signalChild(child.pid, child.pidfd, SIGKILL);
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
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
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

}  // namespace

void askToStop(WatchedServer& server) {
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
    if (gWatch.servers == nullptr) takeEndingSignals();
    server.next = gWatch.servers;
    gWatch.servers = &server;
}

void releaseServer(WatchedServer& server) {
    EndingSignalsHeld held;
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
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            ended = true;
            break;
        }
        const int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) break;
        pollfd watch{pidfd, POLLIN, 0};
        if (pidfd >= 0 && (poll(&watch, 1, static_cast<int>(left)) >= 0 || errno == EINTR))
            continue;
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    errno = saved;
    return ended;
}

void awaitStopped(WatchedServer& server) {
    awaitServerAndKeeper(server, monotonicMilliseconds() + kStopMilliseconds, true);
    server.pid = server.keeper = -1;
}

}  // namespace zel
