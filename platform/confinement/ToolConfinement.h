// The tool's confinement to its input, apart from the libraries it loads before (in
// platform/confinement/ToolConfinement.cpp): the image server confines itself without them.
#pragma once

namespace zel {

// Confines the calling process, the tool, to reading `input`, a disc where it is one;
// `imageMount` says it is the mount of an image, which holds its disc alone.
void confineToolTo(const char* input, bool imageMount);

// Whether the tool can be held to a plain file's filter, which refuses every fork; when it
// can, it is from here on confined with that filter whatever its input turns out to be, and
// ends rather than read without it.
bool holdToolToPlainFile();

}  // namespace zel
