#include "cli/CliLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

int gCliDebug = 0;

namespace {

constexpr int kMessageSize = 2048;

// O_EXCL tells us whether this call created the file, so only a new file gets its mode
// widened, and the process umask is never touched. The share is public: O_NOFOLLOW keeps a
// planted link from redirecting the append, and O_NONBLOCK keeps a planted FIFO from
// blocking the run.
int openLogFile(const char* path) {
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = open(path, flags);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

}  // namespace

bool appendLogRecord(const char* path, const char* message) {
    // The record ends the line itself, so one trailing newline of the message goes.
    size_t messageLength = strnlen(message, kMessageSize - 1);
    if (messageLength > 0 && message[messageLength - 1] == '\n') --messageLength;
    char record[kMessageSize + 64];
    int length =
        snprintf(record, sizeof record, "[%d:%ld] %.*s\n", static_cast<int>(getpid()),
                 static_cast<long>(time(nullptr)), static_cast<int>(messageLength), message);
    if (length < 0) return false;
    if (length >= static_cast<int>(sizeof record)) length = sizeof record - 1;
    int fd = openLogFile(path);
    if (fd < 0) return false;
    struct stat info;
    bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                   write(fd, record, static_cast<size_t>(length)) == length;
    close(fd);
    return written;
}

void cliLog(const char* format, ...) {
    char message[kMessageSize] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (gCliDebug != 1) return;
    fputs(message, stderr);
    appendLogRecord(kCliLogPath, message);
}
