// The confinement of the tool's own process while it parses its input.
#pragma once

namespace zel {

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
