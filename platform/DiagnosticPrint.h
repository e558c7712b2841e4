// The diagnostic print's own descriptor, for the processes that carry it across an exec.
#pragma once

namespace zel {

// The print's descriptor, or -1 while the print is off.
int diagnosticPrintFd();

// Makes `fd`, a copy of the caller's stderr that a parent passed on, the print's descriptor;
// -1 leaves the print off.
void adoptDiagnosticPrint(int fd);

// Routes libiso9660's log into the print.
void routeCdioLog();

}  // namespace zel
