// One section's use of the input: prepared, opened, described, and released again with
// the container closed before the handle tears the disc down.
#pragma once

#include <functional>

struct AVFormatContext;
class ZelMediaFileHandle;

using SectionFill = std::function<void(ZelMediaFileHandle&, AVFormatContext*)>;

int withOpenInput(const char* inputFile, const SectionFill& fill);
