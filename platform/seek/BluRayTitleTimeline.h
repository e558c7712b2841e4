// -ss on a Blu-ray disc: the key frame a seek lands on in the main title's own timeline.
#pragma once

#include <cstdint>

namespace zel {

// For a disc from BDOpen: each play item's clip between its in and out times, placed where
// the item starts in the title.
bool bluRayTitleKeyFrameTime(void* disc, int64_t seconds, double* keyFrameTime);

}  // namespace zel
