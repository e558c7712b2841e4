// Diagnostic print of the services: silent until the command line switches it on. It writes
// to its own copy of stderr, so it still reaches the caller while a mounted image's stderr is
// captured.
#include "platform/DiagnosticPrint.h"

#include <cdio/logging.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ControlBytes.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

// -1 while the print is off.
int& printFd() {
    static int fd = -1;
    return fd;
}

void printCdioLog(cdio_log_level_t, const char message[]) {
    zelDebugUtilWrapperPrint(5, 0, "libiso9660", 0, "cdio_log", "%s\n", message);
}

}  // namespace

int diagnosticPrintFd() {
    return printFd();
}

void adoptDiagnosticPrint(int fd) {
    printFd() = fd;
}

void routeCdioLog() {
    cdio_log_set_handler(printCdioLog);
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
    // Messages carry paths and what libraries read from files: one message stays one line
    // of plain text.
    std::string text = std::string("[") + source + ":" + std::to_string(line) + " " + function +
                       "] " + escapeControlBytesKeepingLastNewline(message, strlen(message));
    if (text.back() != '\n') text += '\n';
    fflush(stderr);
    (void)!write(printFd(), text.data(), text.size());
}

}  // namespace zel
