// The libraries' logs, routed into the diagnostic print (platform/DiagnosticPrint.cpp).
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/DiagnosticPrint.h"
#include "platform/LibraryLogs.h"
#include "platform/disc/bluray/BluRayLibrary.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

void routeAvLog(void* object, int level, const char* format, va_list args) {
    // Messages above the level libavutil is set to are dropped before any formatting is done.
    if (level > av_log_get_level()) return;
    char line[1024] = {0};
    // A nonzero value asks av_log_format_line2 to start the line with the object's context prefix.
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

}  // namespace

// The static initializer installs the libavformat and libiso9660 handlers once, however often this
// is called.
void routeLibraryLogs() {
    static const bool routed = [] {
        av_log_set_callback(routeAvLog);
        routeCdioLog();
        return true;
    }();
    (void)routed;
}

void routeBluRayLog(const char* message) {
    zelDebugUtilWrapperPrint(5, 0, "libbluray", 0, "bd_log", "%s", message);
}

// Installs the other libraries' handlers first, then hands out the DVD logger, a namespace-scope
// constant that stays valid for the whole run.
const dvd_logger_cb* dvdLogger() {
    routeLibraryLogs();
    return &kDvdLogger;
}

}  // namespace zel
