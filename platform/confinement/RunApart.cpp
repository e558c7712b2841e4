// A run that reads input runs apart from the process its caller started, which only waits for
// it, passes the caller's ending signals on and ends as the run ended. As root the run gets a
// PID namespace of its own, whose first process only reaps: when the run ends, however it
// ends (the caller's process killed outright too), the kernel ends every process left in it,
// so nothing a crafted input started outlives the run. A user's run cannot make one: a keeper
// between the caller's process and the run is then the reaper of every process the run leaves
// (a subreaper), and ends each once the run has ended, or once the caller's process is gone,
// which a keeper that is the caller's process itself could not do when killed outright.
// A plain media file's run has nothing to run apart from: its filter refuses every fork, so
// it stays in the caller's process and pays no fork.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/DiscInput.h"
#include "platform/ChildSignals.h"
#include "platform/confinement/ToolConfinement.h"
#include "services/Confinement.h"

namespace zel {
namespace {

// Where an ending signal is passed on to: the process below, once it is known.
volatile sig_atomic_t gRelayTo = 0;
bool gRelayed[NSIG] = {};

void relay(int signal) {
    const int saved = errno;
    if (gRelayTo > 0) kill(static_cast<pid_t>(gRelayTo), signal);
    errno = saved;
}

// The ending signals the caller left at their default are passed on; one it ignores or
// handles stays as it is, in every process of the run.
void takeEndingSignals() {
    struct sigaction action {};
    action.sa_handler = relay;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
        gRelayed[signal] = sigaction(signal, &action, nullptr) == 0;
    }
}

// In the run itself: the caller's dispositions and mask back.
void becomeTheRun(const sigset_t& callerMask) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal : kEndingSignals)
        if (gRelayed[signal]) sigaction(signal, &standard, nullptr);
    sigprocmask(SIG_SETMASK, &callerMask, nullptr);
}

// Ends this process as `status` says the run ended: with its exit status, or by its signal
// (without a core file: the run's own was not written either).
[[noreturn]] void endAs(int status) {
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// Lets the children this process has end by themselves for up to `graceMs`: a user's image
// server ends when the run has, and its mount folder's keeper then unmounts and removes the
// folder, which must not be cut short. Returns once none is left or the time is up.
void awaitChildrenEnding(int graceMs) {
    sigset_t child, before;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &before);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t got;
        while ((got = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (got < 0) break;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long leftMs = graceMs - (now.tv_sec - start.tv_sec) * 1000L -
                            (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (leftMs <= 0) break;
        const timespec wait{leftMs / 1000, (leftMs % 1000) * 1000000L};
        sigtimedwait(&child, nullptr, &wait);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Ends every child this process has: what a user's run left, handed to this subreaper as its
// parents ended, until none is left. What a taken-over parser forked gets the grace above and
// no more.
void endLeftChildren() {
    awaitChildrenEnding(2000);
    const std::string list = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    for (;;) {
        FILE* file = fopen(list.c_str(), "re");
        if (file == nullptr) return;
        bool any = false;
        for (long pid; fscanf(file, "%ld", &pid) == 1; any = true)
            kill(static_cast<pid_t>(pid), SIGKILL);
        fclose(file);
        if (!any) return;
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
    }
}

pid_t waitFor(pid_t child, int& status) {
    pid_t got;
    while ((got = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return got;
}

// Waits for the run, or until the caller's process is gone (`callerAlive` reaches its end),
// which ends the run at once. Where the kernel has no pidfds only the run's end is waited for.
void awaitRunOrCaller(pid_t run, int callerAlive, int& status) {
    const int runFd = static_cast<int>(syscall(SYS_pidfd_open, run, 0));
    if (runFd >= 0) {
        pollfd watch[2] = {{runFd, POLLIN, 0}, {callerAlive, POLLIN, 0}};
        while (poll(watch, 2, -1) < 0 && errno == EINTR) {
        }
        if (watch[0].revents == 0) kill(run, SIGKILL);
        close(runFd);
    }
    waitFor(run, status);
}

// A user's keeper: a subreaper between the caller's process and the run that starts the run,
// passes signals on to it, and ends as the run ended once it has ended whatever the run left.
// Returns in the run only.
void keepTheRun(const sigset_t& callerMask, int callerAlive) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pollfd watch{callerAlive, POLLIN, 0};
    if (poll(&watch, 1, 0) != 0) _exit(1);
    const pid_t keeper = getpid();
    const pid_t run = fork();
    if (run == 0) {
        close(callerAlive);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != keeper) _exit(1);
        becomeTheRun(callerMask);
        return;
    }
    gRelayTo = run;
    sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    int status = 1 << 8;
    if (run > 0) awaitRunOrCaller(run, callerAlive, status);
    endLeftChildren();
    endAs(status);
}

// The first process of the run's PID namespace: it starts the run, passes signals on to it,
// reaps whatever ends, and tells the caller's process how the run ended through `word`. Its
// end ends the namespace. `callerAlive` reaches its end when the caller's process is gone.
// Returns in the run only.
void reapTheNamespace(const sigset_t& callerMask, int callerAlive, int word) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd watch{callerAlive, POLLIN, 0};
    if (poll(&watch, 1, 0) != 0) _exit(1);
    const pid_t run = fork();
    if (run == 0) {
        close(callerAlive);
        close(word);
        becomeTheRun(callerMask);
        return;
    }
    gRelayTo = run;
    sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    int status = 0;
    if (run < 0 || waitFor(run, status) != run) status = 1 << 8;
    (void)!write(word, &status, sizeof status);
    _exit(0);
}

// A plain media file: a regular file not named as an image, which is mounted and served by a
// process of the run's. Its run forks nothing, and may be held to the filter that sees to it.
bool startsNoProcess(const char* input) {
    struct stat info;
    return input != nullptr && !isIsoImage(input) && stat(input, &info) == 0 &&
           S_ISREG(info.st_mode) && holdToolToPlainFile();
}

}  // namespace

void runApart(const char* input) {
    if (startsNoProcess(input)) return;
    fflush(nullptr);
    int callerAlive[2] = {-1, -1}, word[2] = {-1, -1};
    const bool apart = pipe2(callerAlive, O_CLOEXEC) == 0;
    const bool ownNamespace =
        apart && geteuid() == 0 && pipe2(word, O_CLOEXEC) == 0 && unshare(CLONE_NEWPID) == 0;
    if (!ownNamespace)
        for (int fd : {word[0], word[1]})
            if (fd >= 0) close(fd);
    if (!apart) {
        // Without a pipe to watch the caller by the run goes on as it is.
        return;
    }
    sigset_t callerMask;
    const sigset_t ending = endingSignalSet();
    sigprocmask(SIG_BLOCK, &ending, &callerMask);
    takeEndingSignals();
    const pid_t child = fork();
    if (child < 0) {
        // Without a process to spare the run goes on as it is.
        close(callerAlive[0]);
        close(callerAlive[1]);
        becomeTheRun(callerMask);
        return;
    }
    if (child == 0) {
        close(callerAlive[1]);
        if (ownNamespace) {
            close(word[0]);
            reapTheNamespace(callerMask, callerAlive[0], word[1]);
        } else {
            keepTheRun(callerMask, callerAlive[0]);
        }
        return;
    }
    gRelayTo = child;
    sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    close(callerAlive[0]);
    int status = 1 << 8;
    if (ownNamespace) {
        close(word[1]);
        int said = 0;
        ssize_t got;
        while ((got = read(word[0], &said, sizeof said)) < 0 && errno == EINTR) {
        }
        if (got == sizeof said) status = said;
        int reaped = 0;
        waitFor(child, reaped);
        if (got != sizeof said) status = reaped;
    } else {
        waitFor(child, status);
    }
    endAs(status);
}

}  // namespace zel
