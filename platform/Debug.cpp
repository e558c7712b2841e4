// Diagnostic print of the services: silent until the command line switches it on.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "DebugState.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

bool& debugEnabled() {
    static bool enabled = false;
    return enabled;
}

}  // namespace

bool zelDebugEnabled() {
    return debugEnabled();
}

int enableZelDebugForCli() {
    debugEnabled() = true;
    return 0;
}

void zelDebugUtilWrapperPrint(int, int, const char* source, int line, const char* function,
                              const char* format, ...) {
    if (!debugEnabled()) return;
    char message[2048] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string text =
        std::string("[") + source + ":" + std::to_string(line) + " " + function + "] " + message;
    if (text.empty() || text.back() != '\n') text += '\n';
    fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace zel
