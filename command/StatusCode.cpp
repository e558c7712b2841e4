/*
 * Writes the reason text of status codes 1 to 6 into the buffer, cut to `size`; kStatusOk, any
 * other code or no buffer leaves it untouched.
 */
#include "command/StatusCode.h"

#include <cstdio>

void getStatusReason(int code, char* buffer, int size) {
    static const char* const kReasons[] = {
        "Parameter error or not found.", "Mount iso failed.",           "Memory allocate failed.",
        "Get BD information failed.",    "Get DVD information failed.", "Open avformat failed.",
    };
    if (buffer == nullptr || size <= 0 || code < 1 || code > 6) return;
    snprintf(buffer, static_cast<size_t>(size), "%s", kReasons[code - 1]);
}
