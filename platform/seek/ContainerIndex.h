// The key frame a seek lands on, from Matroska's cues or MP4's sync samples.
#pragma once

#include <cstdint>

namespace zel {

struct KeyFrameQuery;

enum class IndexAnswer { kLanded, kWalk, kFailed };

// kLanded with `time` (the stream's time base) the last key frame presented at or before the
// query's target, as the index names it and its packet confirms; kWalk when the index is
// missing, out of order or does not reach the target, and the walk decides; kFailed when
// reading failed on the way.
IndexAnswer landFromIndex(KeyFrameQuery& query, int64_t* time);

}  // namespace zel
