/*
 * Turns a position asked in whole seconds into a seek target in a stream's time base: the seconds
 * are held to [0, 2^40], turned into AV_TIME_BASE units, capped at the container's duration, added
 * to the origin and rescaled.
 */
#include "platform/seek/SeekTarget.h"

#include <algorithm>

#include "platform/seek/KeyFrameQuery.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace zel {
namespace {

// Positions past this many seconds are held here; no media is that long.
constexpr int64_t kLongestSeconds = INT64_C(1) << 40;

}  // namespace

int64_t heldSeekSeconds(int64_t seconds) {
    return std::min(std::max<int64_t>(seconds, 0), kLongestSeconds);
}

bool seekTarget(const AVFormatContext* context, int64_t seconds, int64_t origin, AVRational base,
                int64_t* target) {
    // The cap keeps this product in range: 2^40 seconds times 1,000,000 is about 1.1e18, below
    // INT64_MAX of about 9.2e18.
    int64_t offset = heldSeekSeconds(seconds) * AV_TIME_BASE;
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        offset = std::min(offset, context->duration);
    int64_t at;
    // Either step fails when the sum or the rescaled value will not fit.
    return addTimes(origin, offset, &at) && rescaleTime(at, AV_TIME_BASE_Q, base, target);
}

}  // namespace zel
