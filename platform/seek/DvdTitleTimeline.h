// -ss on a DVD folder: the key frame a seek lands on in the main title's own timeline.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

// The title's cells in playback order across its title set's VOB files, each placed where the
// cells before it end.
bool dvdTitleKeyFrameTime(const std::string& path, int64_t seconds, double* keyFrameTime);

}  // namespace zel
