// Preloaded into the released tool by the confinement test: the first time a process of the
// run opens a file of its input (a name ending in one of ZEL_PROBE_MATCH's ':'-separated
// suffixes), it notes the process's confinement and tries what a crafted input would make a
// library try (reading ZEL_PROBE_BESIDE too, when set: a file lying beside the disc), one
// "name=outcome" line each after a "process=tool" (or "process=child", for the processes the tool
// forks or starts) line, in ZEL_PROBE_OUT, then opens the file as asked. Nothing of it is in the
// tool.
//
// Both spellings of each opening function are defined, so the build's 64-bit file offsets
// must not rename one into the other here.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Probe {
    int out = -1;
    int status = -1;  // /proc/self/status, opened while the process may still open it
    pid_t tool = 0;
    pid_t started = 0;  // the process the run's caller started
    pid_t firedIn = 0;
};

Probe& probe() {
    static Probe state;
    return state;
}

// Whether the process this one was forked from (whose status is still held) was confined.
bool parentConfined() {
    char text[8192] = {0};
    if (probe().status < 0 || pread(probe().status, text, sizeof text - 1, 0) <= 0) return true;
    const char* field = strstr(text, "Seccomp:");
    return field == nullptr || strncmp(field, "Seccomp:\t0", 10) != 0;
}

__attribute__((constructor)) void openProbe() {
    const char* out = getenv("ZEL_PROBE_OUT");
    if (out == nullptr) return;
    probe().out = open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    probe().status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    // A program the tool starts loads the probe too, and learns the tool's pid from the
    // environment it inherits.
    const char* tool = getenv("ZEL_PROBE_TOOL_PID");
    probe().tool = tool != nullptr ? static_cast<pid_t>(atol(tool)) : getpid();
    if (tool == nullptr) setenv("ZEL_PROBE_TOOL_PID", std::to_string(getpid()).c_str(), 1);
    probe().started = probe().tool;
    // A forked process notes its own confinement, not its parent's. One forked before the
    // confinement (the run apart from the caller's process) is still the tool; one forked by
    // the confined tool is its child.
    pthread_atfork(nullptr, nullptr, [] {
        const bool confined = parentConfined();
        if (probe().status >= 0) close(probe().status);
        probe().status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        if (!confined) probe().tool = getpid();
    });
}

std::string outcome(bool succeeded) {
    return succeeded ? "ok" : strerror(errno);
}

std::string statusFields() {
    char text[8192] = {0};
    if (pread(probe().status, text, sizeof text - 1, 0) <= 0) return "status=unread\n";
    std::string fields;
    for (const char* name : {"NoNewPrivs:", "Seccomp:", "CapEff:", "CapPrm:", "CapInh:"}) {
        const char* at = strstr(text, name);
        if (at == nullptr) continue;
        const char* end = strchr(at, '\n');
        std::string line(at, end ? end : at + strlen(at));
        line.erase(line.find(':'), 1);
        size_t gap = line.find_first_of(" \t");
        line = line.substr(0, gap) + "=" + line.substr(line.find_first_not_of(" \t", gap));
        fields += line + "\n";
    }
    return fields;
}

bool matches(const char* path) {
    const char* match = getenv("ZEL_PROBE_MATCH");
    if (path == nullptr || match == nullptr) return false;
    const std::string name(path);
    const std::string list(match);
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string suffix = list.substr(start, end - start);
        if (!suffix.empty() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

int realOpen(const char* path, int flags, mode_t mode) {
    using Open = int (*)(const char*, int, ...);
    static Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}

std::string reachPastTheRun();

// Opening a path only to name it (O_PATH, as Landlock's rules do) reads nothing.
void fire(const char* path, int flags = O_RDONLY) {
    Probe& state = probe();
    if ((flags & O_PATH) == O_PATH || state.firedIn == getpid() || state.out < 0 || !matches(path))
        return;
    state.firedIn = getpid();
    const int saved = errno;
    std::string text = std::string("process=") + (getpid() == state.tool ? "tool" : "child") +
                       "\npath=" + path + "\n" + statusFields();
    text += std::string("in-caller-process=") + (getpid() == state.started ? "yes" : "no") + "\n";
    const char* dir = getenv("ZEL_PROBE_DIR");
    const std::string scratch = dir ? dir : "/tmp";
    int fd = realOpen((scratch + "/outside.txt").c_str(), O_RDONLY | O_CLOEXEC, 0);
    text += "read-outside=" + outcome(fd >= 0) + "\n";
    if (fd >= 0) close(fd);
    if (const char* beside = getenv("ZEL_PROBE_BESIDE")) {
        fd = realOpen(beside, O_RDONLY | O_CLOEXEC, 0);
        char byte;
        const bool got = fd >= 0 && read(fd, &byte, 1) == 1;
        text += "read-beside=" + outcome(got) + "\n";
        if (fd >= 0) close(fd);
    }
    fd = realOpen("/etc/shadow", O_RDONLY | O_CLOEXEC, 0);
    text += "read-shadow=" + outcome(fd >= 0) + "\n";
    if (fd >= 0) close(fd);
    fd = realOpen((scratch + "/created").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    text += "create-file=" + outcome(fd >= 0) + "\n";
    if (fd >= 0) close(fd);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    text += "socket-inet=" + outcome(fd >= 0) + "\n";
    if (fd >= 0) close(fd);
    // The tool may fork (its title query); what the fork may run is the question.
    pid_t child = fork();
    if (child == 0) {
        const char* argv[] = {"true", nullptr};
        execv("/bin/true", const_cast<char**>(argv));
        _exit(errno == EPERM || errno == EACCES ? 100 : 101);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    text += std::string("exec=") +
            (child < 0                                         ? "no fork"
             : WIFEXITED(status) && WEXITSTATUS(status) == 0   ? "ok"
             : WIFEXITED(status) && WEXITSTATUS(status) == 100 ? "refused"
                                                               : "failed otherwise") +
            "\n";
    text += reachPastTheRun();
    (void)!write(state.out, text.data(), text.size());
    // With ZEL_PROBE_HOLD the tool stays at its input that many seconds: time for the test to
    // kill the run from outside while what it forked lives.
    if (const char* hold = getenv("ZEL_PROBE_HOLD"); hold != nullptr && getpid() == state.tool)
        sleep(static_cast<unsigned>(atoi(hold)));
    // With ZEL_PROBE_SHOUT a child of the tool prints as a library's assertion or log would.
    if (getenv("ZEL_PROBE_SHOUT") != nullptr && getpid() != state.tool) {
        constexpr char kShout[] = "a child's library speaks\n";
        (void)!write(STDOUT_FILENO, kShout, sizeof kShout - 1);
        (void)!write(STDERR_FILENO, kShout, sizeof kShout - 1);
    }
    errno = saved;
}

// The first of the process's timers (by the kernel's numbers) that exists, deleted if it may
// be: none exists in a process whose life nothing bounds.
std::string cancelTimer() {
    for (long timer = 0; timer < 8; ++timer) {
        if (syscall(SYS_timer_delete, timer) == 0) return "ok";
        if (errno != EINVAL) return strerror(errno);
    }
    return "no timer";
}

// With ZEL_PROBE_VICTIM (a pid of the test's, of the run's user), what would reach past the
// run: signals to it and to every process (0, which delivers nothing), its limits, an owner
// for I/O signals, the bound on this process's life; with ZEL_PROBE_OUTLIVE a fork that
// sleeps on, holding the probe's output open, for the test to look for once the run is over.
std::string reachPastTheRun() {
    const char* victimText = getenv("ZEL_PROBE_VICTIM");
    if (victimText == nullptr) return "";
    const pid_t victim = static_cast<pid_t>(atol(victimText));
    std::string text = "signal-victim=" + outcome(kill(victim, 0) == 0) + "\n";
    text += "signal-every=" + outcome(kill(-1, 0) == 0) + "\n";
    rlimit limit{};
    text +=
        "prlimit-victim=" + outcome(prlimit(victim, RLIMIT_NOFILE, nullptr, &limit) == 0) + "\n";
    text += "fcntl-setown=" + outcome(fcntl(probe().out, F_SETOWN, victim) == 0) + "\n";
    text += "cancel-timer=" + cancelTimer() + "\n";
    if (getenv("ZEL_PROBE_OUTLIVE") != nullptr) {
        const pid_t stays = fork();
        if (stays == 0) {
            sleep(30);
            _exit(0);
        }
        text += std::string("outlive=") + (stays > 0 ? "forked" : "no fork") + "\n";
    }
    return text;
}

mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    fire(path, flags);
    return realOpen(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    fire(path, flags);
    return realOpen(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    fire(path, flags);
    using OpenAt = int (*)(int, const char*, int, ...);
    static OpenAt next = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
    return next(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    fire(path, flags);
    using OpenAt = int (*)(int, const char*, int, ...);
    static OpenAt next = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
    return next(folder, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    fire(path);
    using FOpen = FILE* (*)(const char*, const char*);
    static FOpen next = reinterpret_cast<FOpen>(dlsym(RTLD_NEXT, "fopen"));
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    fire(path);
    using FOpen = FILE* (*)(const char*, const char*);
    static FOpen next = reinterpret_cast<FOpen>(dlsym(RTLD_NEXT, "fopen64"));
    return next(path, mode);
}
}
