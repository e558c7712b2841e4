// The key frame a seek lands on, found in an open container.
#pragma once

#include <cstdint>

struct AVFormatContext;

namespace zel {

// The presentation time, in seconds from the container's first presentation time, of the
// last key frame at or before `seconds` on the main video stream (else the first audio
// stream); the first key frame when the position comes before it, the last one past the end.
// False when there is no such stream or no key frame on it.
bool findKeyFrameTime(AVFormatContext* context, int64_t seconds, double* keyFrameTime);

}  // namespace zel
