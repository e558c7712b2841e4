// Preloaded into the tool linked to the shared C library: every path that a process of the
// run looks up or opens and that holds ZEL_WATCH_MARK is written, one a line, to
// ZEL_WATCH_OUT, opened before the run confines itself. Nothing of it is in the tool.
//
// Both spellings of each function are defined, so the build's 64-bit file offsets must not
// rename one into the other here.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Descriptor of ZEL_WATCH_OUT, or -1 when that variable is unset or its open failed; note writes
// nothing while it is -1.
int gOut = -1;
// Substring a path must hold to be written; while it is null, nothing is written.
const char* gMark = nullptr;

// Runs when the library loads, before the program's own code, so the output is open before any
// confinement. This open goes through the open wrapper below, but gOut is still -1 at that point,
// so it notes nothing. O_APPEND lets every process of the run add to one file, and O_CLOEXEC keeps
// the descriptor out of a started program, which opens its own if it loads this library.
__attribute__((constructor)) void openWatch() {
    const char* out = getenv("ZEL_WATCH_OUT");
    gMark = getenv("ZEL_WATCH_MARK");
    if (out != nullptr) gOut = open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Each line goes out in a single write call, so with O_APPEND the lines of different processes
// land whole rather than mixed; a failed write is ignored.
void note(const char* path) {
    if (gOut < 0 || gMark == nullptr || path == nullptr || std::strstr(path, gMark) == nullptr)
        return;
    char line[4096];
    int length = std::snprintf(line, sizeof line, "%s\n", path);
    if (length > 0) (void)!write(gOut, line, static_cast<size_t>(length));
}

// Resolves the next definition of the named function after this library, normally the C library's,
// on every call, so each wrapper forwards to the real one.
template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// Defines a wrapper for a path-and-buffer stat call that notes the path and forwards both
// arguments unchanged.
#define ZEL_WATCH_PATH(name, type, ...)                              \
    int name(const char* path, type* info) {                         \
        note(path);                                                  \
        return real<int (*)(const char*, type*)>(#name)(path, info); \
    }
ZEL_WATCH_PATH(stat, struct stat)
ZEL_WATCH_PATH(stat64, struct stat64)
ZEL_WATCH_PATH(lstat, struct stat)
ZEL_WATCH_PATH(lstat64, struct stat64)

int fstatat(int dir, const char* path, struct stat* info, int flags) {
    // The path is noted as given, so a path relative to dir is written without dir's folder.
    note(path);
    return real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, info, flags);
}
int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
    note(path);
    return real<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dir, path, info,
                                                                             flags);
}
int access(const char* path, int mode) {
    note(path);
    return real<int (*)(const char*, int)>("access")(path, mode);
}

// The mode argument exists only with O_CREAT, so it is read only then; otherwise 0 is passed on
// and the real open ignores it.
#define ZEL_WATCH_OPEN(name)                                                   \
    int name(const char* path, int flags, ...) {                               \
        va_list arguments;                                                     \
        va_start(arguments, flags);                                            \
        mode_t mode = (flags & O_CREAT) ? va_arg(arguments, mode_t) : 0;       \
        va_end(arguments);                                                     \
        note(path);                                                            \
        return real<int (*)(const char*, int, ...)>(#name)(path, flags, mode); \
    }
ZEL_WATCH_OPEN(open)
ZEL_WATCH_OPEN(open64)

#define ZEL_WATCH_OPENAT(name)                                                           \
    int name(int dir, const char* path, int flags, ...) {                                \
        va_list arguments;                                                               \
        va_start(arguments, flags);                                                      \
        mode_t mode = (flags & O_CREAT) ? va_arg(arguments, mode_t) : 0;                 \
        va_end(arguments);                                                               \
        note(path);                                                                      \
        return real<int (*)(int, const char*, int, ...)>(#name)(dir, path, flags, mode); \
    }
ZEL_WATCH_OPENAT(openat)
ZEL_WATCH_OPENAT(openat64)

FILE* fopen(const char* path, const char* mode) {
    note(path);
    return real<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    note(path);
    return real<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

}  // extern "C"
