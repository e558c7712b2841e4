// Runs the built tool as the media server would, and captures what it says.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    // Runs with a private log folder only: the messages of the records the run appended,
    // each checked for its "[pid:time] " stamp (a record without one reads "unstamped: ...").
    std::vector<std::string> log;
};

// Tests that mount or make a mount namespace need root; elsewhere they are skipped.
#define SKIP_UNLESS_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own"

ToolRun runTool(const std::vector<std::string>& args, const std::string& workDir = "");
// The same in a mount namespace whose /share is the run's own, so a -debug run never reaches
// the machine's log; root only (SKIP_UNLESS_ROOT).
// `setUp` is a shell command run in that namespace first, such as a mount the run must see.
ToolRun runToolWithPrivateLog(const std::vector<std::string>& args, const std::string& workDir = "",
                              const std::string& setUp = "");
ToolRun runToolBinary(const std::string& tool, const std::vector<std::string>& args);
std::string fixture(const std::string& name);

// Runs any command (the program named by its full path) and captures what it says.
ToolRun runCommand(std::vector<std::string> command);
// The messages of a log file's records, as ToolRun::log holds them.
std::vector<std::string> logMessages(const std::string& path);

// Starts the tool in the background with TMPDIR set, its output discarded; returns its pid.
pid_t startTool(const std::vector<std::string>& args, const std::string& tmpDir);
// The same for any command (the program named by its full path).
pid_t startCommand(std::vector<std::string> command, const std::string& tmpDir);
// Waits for a started tool; returns its exit status, or 128 + the signal that ended it.
int waitTool(pid_t pid);

// What a run left behind once it ended: processes still alive, and the image mounts their
// mount namespace still holds.
struct Leftovers {
    int processes = 0;
    int mounts = 0;
};

// Makes this process the reaper of its orphaned descendants (a tool's helpers whose parent
// was killed), so that they can be waited for and counted.
void adoptOrphans();
// Waits up to `waitMs` for every adopted orphan, and every process started for `tmpDir` (when
// given), to end; those still alive then are counted, killed and reaped.
Leftovers reapOrphans(int waitMs, const std::string& tmpDir = "");
// The live processes started for `tmpDir` (each run is given its own TMPDIR).
std::vector<pid_t> runsOf(const std::string& tmpDir);
// Waits up to `waitMs` until none of `pids` exists any more, not even as a zombie; false if
// one still does.
bool awaitGone(const std::vector<pid_t>& pids, int waitMs);

// Whatever ends a run, nothing of it stays: no process (the image's server, the title query,
// fusermount3), no mount in this namespace or a leftover's, no folder in `tmp`.
void expectNothingLeft(const std::string& tmp, const std::string& what);
// Stops a started run once its image is mounted in a folder of `tmp` (as the run's own mount
// table shows it); returns the processes it stopped, none when the run ended first.
std::vector<pid_t> stopWhileMounted(pid_t pid, const std::string& tmp);
// Lets the processes stopped above go on. They are named, not found below the run again: a
// run killed outright has already handed its children to another parent.
void continueRun(const std::vector<pid_t>& stopped);
// Stops only the image server of a started run, once another process of the run holds a file
// of the image's mount (in a folder of `tmp`) open, so that its reads wait on the stopped
// server; false when the run ended first.
bool stopServerWhileRead(pid_t pid, const std::string& tmp);
// waitTool, for at most `waitMs`: a run still going then is killed with every process of it,
// and -1 returned.
int waitToolWithin(pid_t pid, int waitMs);

std::string readText(const std::string& path);
// The paths of a folder's entries, hidden ones left out.
std::vector<std::string> entries(const std::string& dir);
