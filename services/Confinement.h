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

// What could be put in place; a layer missing (an old kernel, an emulator) leaves the run
// going without it.
struct ConfinementLayers {
    bool noNewPrivileges = false;
    bool limits = false;
    bool capabilities = false;
    bool seccomp = false;
    int landlockAbi = 0;  // 0: no Landlock
};

// Confines the calling process for good. `readable` lists the files and folders it may still
// read (with everything below them), besides the system's libraries; Landlock enforces it,
// and a process that already has a Landlock domain keeps what it had. What is missing is said
// in the diagnostic print.
ConfinementLayers confineProcess(ParserProcess process, const std::vector<std::string>& readable);
// The same for one file or folder; nothing is allocated, so a forked process pays no copies of
// its parent's pages for it.
ConfinementLayers confineProcess(ParserProcess process, const char* readable);

// The Landlock ABI the kernel offers, 0 when none.
int landlockAbi();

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
