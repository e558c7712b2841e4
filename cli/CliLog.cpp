#include "cli/CliLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/ControlBytes.h"

int gCliDebug = 0;

namespace {

constexpr int kMessageSize = 2048;

// The share is public, so any folder on the way may have been swapped for a symbolic link:
// every component is opened on its own, relative to its parent and without following links.
// The caller closes the folder returned; -1 when the path is not absolute or a link is met.
int openParentFolder(const char* path, const char** name) {
    if (path[0] != '/') return -1;
    int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char* start = path + 1;
    while (folder >= 0) {
        const char* slash = strchr(start, '/');
        if (slash == nullptr) {
            *name = start;
            return folder;
        }
        std::string component(start, static_cast<size_t>(slash - start));
        int next = -1;
        if (component != "..")
            next = openat(folder, component.empty() ? "." : component.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = next;
        start = slash + 1;
    }
    return -1;
}

// O_EXCL tells us whether this call created the file, so only a new file gets its mode
// widened, and the process umask is never touched. O_NOFOLLOW keeps a planted link from
// redirecting the append, and O_NONBLOCK keeps a planted FIFO from blocking the run.
int openLogFile(int folder, const char* name) {
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = openat(folder, name, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = openat(folder, name, flags);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

// A second name for the file would let the records land in another user's file.
bool isOwnRegularFile(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

}  // namespace

namespace {

// The run's number as its caller knows it: a run apart from the caller's process (as root, in
// a PID namespace of its own) is named by that process's.
pid_t& callerPid() {
    static pid_t pid = getpid();
    return pid;
}

// The record of `message`: one line, whatever bytes the message holds. The record ends the
// line itself, so one trailing newline of the message goes; any other newline or control
// byte (from a path or a file) is escaped, so that no message can end its record early or
// forge another run's.
std::string formatRecord(const char* message) {
    size_t messageLength = strnlen(message, kMessageSize - 1);
    if (messageLength > 0 && message[messageLength - 1] == '\n') --messageLength;
    char stamp[64];
    snprintf(stamp, sizeof stamp, "[%d:%lld] ", static_cast<int>(callerPid()),
             static_cast<long long>(time(nullptr)));
    return stamp + escapeControlBytes(message, messageLength) + "\n";
}

// The checked log file, open for appending; -1 when it cannot be had.
int openCheckedLog(const char* path) {
    const char* name = nullptr;
    int folder = openParentFolder(path, &name);
    if (folder < 0) return -1;
    int fd = *name ? openLogFile(folder, name) : -1;
    close(folder);
    if (fd >= 0 && !isOwnRegularFile(fd)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The log held open for the rest of the run, once the run is confined; -1 until then.
int& heldLog() {
    static int fd = -1;
    return fd;
}

bool writeRecord(int fd, const char* message) {
    const std::string record = formatRecord(message);
    return write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
}

}  // namespace

bool appendLogRecord(const char* path, const char* message) {
    int fd = openCheckedLog(path);
    if (fd < 0) return false;
    bool written = writeRecord(fd, message);
    close(fd);
    return written;
}

void holdCliLogOpen() {
    callerPid();
    if (gCliDebug == 1 && heldLog() < 0) heldLog() = openCheckedLog(kCliLogPath);
}

void cliLog(const char* format, ...) {
    char message[kMessageSize] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (gCliDebug != 1) return;
    fputs(escapeControlBytesKeepingLastNewline(message, strnlen(message, sizeof message)).c_str(),
          stderr);
    if (heldLog() >= 0) {
        writeRecord(heldLog(), message);
    } else {
        appendLogRecord(kCliLogPath, message);
    }
}
