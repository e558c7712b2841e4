// Runs the built tool as the media server would, and captures what it says.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun runTool(const std::vector<std::string>& args, const std::string& workDir = "");
ToolRun runToolBinary(const std::string& tool, const std::vector<std::string>& args);
std::string fixture(const std::string& name);

// Starts the tool in the background with TMPDIR set, its output discarded; returns its pid.
pid_t startTool(const std::vector<std::string>& args, const std::string& tmpDir);
// Waits for a started tool; returns its exit status, or 128 + the signal that ended it.
int waitTool(pid_t pid);
