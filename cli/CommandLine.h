// The command line's walk and the sub-command dispatch.
#pragma once

#include "command/CommandOptions.h"

using SubCommandHandler = int (*)(const CommandOptions*);

struct SubCommandRow {
    const char* name;
    SubCommandHandler handler;
};

extern const SubCommandRow SubCommandTable[];

// Walks the arguments into `options`; true when the run must end with status 1.
bool parseCommandLine(int argc, char** argv, CommandOptions* options);
int dispatchSubCommand(const CommandOptions* options);
void printUsage();

int routeTracks(const CommandOptions* options);
int routeSubtitleTracks(const CommandOptions* options);
int routeAudioTracks(const CommandOptions* options);
int runSeekQuery(const CommandOptions* options);
