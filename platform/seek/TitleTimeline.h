// -ss on a disc: the key frame a seek lands on in the main title's own timeline.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

// For a DVD folder: the title's cells in playback order across its title set's VOB files.
bool dvdTitleKeyFrameTime(const std::string& path, int64_t seconds, double* keyFrameTime);
// For a disc from BDOpen: each play item's clip between its in and out times, placed where
// the item starts in the title.
bool bluRayTitleKeyFrameTime(void* disc, int64_t seconds, double* keyFrameTime);

}  // namespace zel
