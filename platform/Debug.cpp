// Diagnostic print of the services: silent until the command line switches it on. It writes
// to its own copy of stderr, so it still reaches the caller while a mounted image's stderr is
// captured.
#include <cdio/logging.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "BluRayLibrary.h"
#include "LibraryLogs.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

// -1 while the print is off.
int& printFd() {
    static int fd = -1;
    return fd;
}

void routeAvLog(void* object, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    char line[1024] = {0};
    int prefix = 1;
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    zelDebugUtilWrapperPrint(5, 0, "libavformat", 0, "av_log", "%s", line);
}

void routeDvdLog(void*, dvd_logger_level_t, const char* format, va_list args) {
    char message[1024] = {0};
    vsnprintf(message, sizeof message, format, args);
    zelDebugUtilWrapperPrint(5, 0, "libdvdread", 0, "dvd_log", "%s", message);
}

const dvd_logger_cb kDvdLogger = {routeDvdLog};

void routeCdioLog(cdio_log_level_t, const char message[]) {
    zelDebugUtilWrapperPrint(5, 0, "libiso9660", 0, "cdio_log", "%s\n", message);
}

}  // namespace

void routeLibraryLogs() {
    static const bool routed = [] {
        av_log_set_callback(routeAvLog);
        cdio_log_set_handler(routeCdioLog);
        return true;
    }();
    (void)routed;
}

void routeBluRayLog(const char* message) {
    zelDebugUtilWrapperPrint(5, 0, "libbluray", 0, "bd_log", "%s", message);
}

const dvd_logger_cb* dvdLogger() {
    routeLibraryLogs();
    return &kDvdLogger;
}

int enableZelDebugForCli() {
    if (printFd() < 0) printFd() = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    return printFd() < 0 ? -1 : 0;
}

void zelDebugUtilWrapperPrint(int, int, const char* source, int line, const char* function,
                              const char* format, ...) {
    if (printFd() < 0) return;
    char message[2048] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string text =
        std::string("[") + source + ":" + std::to_string(line) + " " + function + "] " + message;
    if (text.empty() || text.back() != '\n') text += '\n';
    fflush(stderr);
    (void)!write(printFd(), text.data(), text.size());
}

}  // namespace zel
