// The parsed command line, filled once by the front end and only read by the handlers.
#pragma once

#include <cstdint>

struct CommandOptions {
    int32_t seekTime;
    char subCommand[100];
    const char* inputFile;
    int useXml;
    int useJson;
};
