// The confinement of every process that parses input: whatever a crafted input makes a
// library do from then on, the process can only read what it was given, write to what it
// already holds open, and end.
#pragma once

#include <string>
#include <vector>

namespace zel {

// The processes that parse input, each with the system calls it needs and no other.
enum class ParserProcess {
    // The tool itself: libavformat, libdvdread, libbluray; it still forks the title query,
    // waits for it and for the image server, and stops them.
    kTool,
    // The Blu-ray title query, forked by the tool: reads the disc, writes one answer, ends.
    kTitleQuery,
    // The image server: answers the kernel's FUSE requests from an image it holds open.
    kImageServer,
};

// The bounds on each process's life, on the clock (a timer that ends it with SIGKILL, which
// it cannot disarm once confined) and in processor time: the tool's is a last resort past
// every bound of its own, its image servers' included (armed once they are ready, it ends
// past the 125 s from their start at which the run kills them, so that a server that stalls
// ends the run as an image failure and not by this timer); a title query (or a DVD's
// first-play child, bounded tighter by its parent) ends a little past the 10 s its parent
// waits for it, and an image server past its 120 s of serving, 5 s of getting ready and 5 s
// to end.
constexpr int kToolSeconds = 130;
constexpr int kTitleQueryLifetimeSeconds = 11;
constexpr int kImageServerLifetimeSeconds = 130;

// What could be put in place; a layer missing (an old kernel, an emulator) leaves the run
// going without it.
struct ConfinementLayers {
    bool noNewPrivileges = false;
    bool limits = false;
    bool capabilities = false;
    bool seccomp = false;
    int landlockAbi = 0;  // 0: no Landlock
};

// Confines the calling process for good: besides the layers above, it may signal only itself
// and the children whose process descriptors it holds (see platform/ChildSignals.h), and its
// processor time is bounded by its lifetime below; the tool's clock bound is armed here too.
// `readable` lists the files and folders it may still read (with everything below them), besides
// the system's libraries; Landlock enforces it, and a process that already has a Landlock domain
// keeps what it had. What is missing is said in the diagnostic print.
ConfinementLayers confineProcess(ParserProcess process, const std::vector<std::string>& readable);
// The same for one file or folder; nothing is allocated, so a forked process pays no copies of
// its parent's pages for it.
ConfinementLayers confineProcess(ParserProcess process, const char* readable);

// The Landlock ABI the kernel offers, 0 when none.
int landlockAbi();

// Confines as if the kernel offered at most Landlock ABI `abi` (0: what it offers), so that
// the tests see what holds on an older kernel, such as one without signal scopes (before 6).
void capLandlockAbi(int abi);

// Ends this process with SIGKILL `milliseconds` from now, by a timer that a confined process
// can no longer change or delete. Called before confining; false when it cannot be set.
bool endAfter(int milliseconds);

// Runs the rest of this run apart from the process the caller started, which waits for it,
// passes the caller's ending signals on and ends as it ends (platform/confinement/RunApart.cpp):
// as root in a PID namespace of its own, so that the kernel ends whatever the run started
// with it; as a user under a keeper of its own, which ends what the run left once it has ended.
// Returns in the run. Called by the tool's main for a run that reads `input`, before it
// reads any. A plain media file's run stays in the caller's process where its filter, which
// refuses every fork, can be loaded: it can start nothing to outlive it, and is confined with
// that filter whatever the path holds by the time it is read.
void runApart(const char* input);

// Makes this process a parser: the first confineToInput from here on confines it. The tool's
// main calls it once its command line is read and its log is open; code that merely links
// the services (tests, fuzz targets) stays free.
void confineAtFirstInput();

// From here on the process reads only `input` (a media file, a disc folder, an image's mount
// point) and the system's libraries, writes only to what it holds open (standard output and
// error, the diagnostic log), and neither executes, connects, mounts nor traces. Called after
// an image is mounted and before a byte of the input is read; the first call of a run
// confines it, later ones change nothing. A layer the kernel lacks is said in the diagnostic
// print and the run goes on without it.
void confineToInput(const char* input);

}  // namespace zel
