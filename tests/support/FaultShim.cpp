// Preloaded into a run to break one input file part-way: once ZEL_FAULT_AFTER bytes of the
// file whose path ends with ZEL_FAULT_FILE were read, ZEL_FAULT=read makes every further read
// of it fail with EIO, and ZEL_FAULT=deadline moves the monotonic clock an hour on, past
// every deadline of the run.
// Both open and open64 are defined here, as the C library exports them.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMostFds = 1024;
std::atomic<bool> tracked[kMostFds];
std::atomic<long long> bytesRead{0};
std::atomic<bool> tripped{false};

bool isTarget(const char* path) {
    const char* suffix = getenv("ZEL_FAULT_FILE");
    if (path == nullptr || suffix == nullptr) return false;
    size_t length = strlen(path), suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(path + length - suffixLength, suffix) == 0;
}

bool faultIs(const char* kind) {
    const char* fault = getenv("ZEL_FAULT");
    return fault != nullptr && strcmp(fault, kind) == 0;
}

// The file is judged by what the descriptor names, so that a reopening of it (the tool reads
// its input through /proc/self/fd/N) is the same file.
int track(int fd, const char* path) {
    if (fd < 0 || fd >= kMostFds) return fd;
    char link[32], opened[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, opened, sizeof opened - 1);
    if (length > 0) opened[length] = '\0';
    tracked[fd] = isTarget(path) || (length > 0 && isTarget(opened));
    return fd;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return track(real(path, flags, mode), path);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return track(real(path, flags, mode), path);
}

ssize_t read(int fd, void* buffer, size_t size) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (fd >= 0 && fd < kMostFds && tracked[fd]) {
        const char* after = getenv("ZEL_FAULT_AFTER");
        if (bytesRead >= (after ? atoll(after) : 0)) {
            tripped = true;
            if (faultIs("read")) {
                errno = EIO;
                return -1;
            }
        }
        ssize_t got = real(fd, buffer, size);
        if (got > 0) bytesRead += got;
        return got;
    }
    return real(fd, buffer, size);
}

int clock_gettime(clockid_t clock, struct timespec* time) {
    static auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    int result = real(clock, time);
    if (result == 0 && tripped && faultIs("deadline") && clock == CLOCK_MONOTONIC)
        time->tv_sec += 3600;
    return result;
}

}  // extern "C"
