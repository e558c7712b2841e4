// The tool's confinement to its input, apart from the libraries it loads before (in
// platform/confinement/ToolConfinement.cpp): the image server confines itself without them.
#pragma once

namespace zel {

// Confines the calling process, the tool, to reading `input`.
void confineToolTo(const char* input);

}  // namespace zel
