// Runs the built tool as the media server would, and captures what it says.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun runTool(const std::vector<std::string>& args, const std::string& workDir = "");
std::string fixture(const std::string& name);
