// A Matroska file's cues, read where they lie without disturbing the demuxer that reads it.
#pragma once

#include <cstdint>
#include <vector>

struct AVIOContext;

namespace zel {

// The times of all the cues' cue points (in the segment's ticks), as the SeekHead opening the
// segment places them, when a few kilobytes hold the whole of the cues; false when the file
// does not begin that way or its cues could not be read whole. Every track's cues count:
// libavformat does not say which track number a stream has, and cues of other tracks can only
// make an index look as if it reached further than it does. `restored` is false when the input
// could not be put back where its buffer ends, so whatever reads next must seek first.
bool readCueTimesInPlace(AVIOContext* input, std::vector<int64_t>* times, bool* restored);

}  // namespace zel
