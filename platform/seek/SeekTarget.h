// Where a key-frame query aims its seek.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;

namespace zel {

// `seconds` held between the start and the longest any media runs (2^40 seconds), so that a
// position asked for on the command line fits every clock it is turned into.
int64_t heldSeekSeconds(int64_t seconds);

// The position `seconds` after `origin` (the container's first presentation time, in
// AV_TIME_BASE units), in the time base `base`. A position before the start counts as the
// start; one past the media's length, where the container knows it, as that length; and one
// past any media's (2^40 seconds) as that. False when the position lies past what a time can
// hold: the origin comes from the file, and a crafted one may stand anywhere.
bool seekTarget(const AVFormatContext* context, int64_t seconds, int64_t origin, AVRational base,
                int64_t* target);

}  // namespace zel
