// Where a key-frame query aims its seek: each row a container's length, an asked position and
// the first presentation time, and the target in the stream's time base.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/seek/SeekTarget.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct TargetCase {
    const char* rule;
    int64_t durationUs;  // as the container gives it, AV_NOPTS_VALUE when it does not know
    int64_t seconds;
    int64_t originUs;
    AVRational base;
    bool fits;
    int64_t target;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.rule;
}

class SeekTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(SeekTarget, IsThePositionHeldWithinTheMedia) {
    const TargetCase& c = GetParam();
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(avformat_alloc_context(),
                                                                         avformat_free_context);
    ASSERT_NE(context, nullptr);
    context->duration = c.durationUs;
    int64_t target = 0;
    EXPECT_EQ(zel::seekTarget(context.get(), c.seconds, c.originUs, c.base, &target), c.fits);
    if (c.fits) {
        EXPECT_EQ(target, c.target);
    }
}

constexpr AVRational kMilliseconds{1, 1000};
constexpr AVRational kMpegTicks{1, 90000};
constexpr int64_t kTwentySeconds = 20 * INT64_C(1000000);
constexpr int64_t kLongestSeconds = INT64_C(1) << 40;

INSTANTIATE_TEST_SUITE_P(
    Positions, SeekTarget,
    testing::Values(
        TargetCase{"WithinTheMedia", kTwentySeconds, 5, 0, kMilliseconds, true, 5000},
        TargetCase{"CountedFromTheFirstPresentationTime", kTwentySeconds, 5, 1400000, kMpegTicks,
                   true, 576000},
        TargetCase{"BeforeTheStartIsTheStart", kTwentySeconds, -3, 1400000, kMpegTicks, true,
                   126000},
        TargetCase{"PastTheEndIsTheEnd", kTwentySeconds, 99, 1400000, kMpegTicks, true, 1926000},
        TargetCase{"UnknownLengthHoldsNothing", AV_NOPTS_VALUE, 99, 0, kMilliseconds, true, 99000},
        TargetCase{"LengthOfZeroHoldsNothing", 0, 99, 0, kMilliseconds, true, 99000},
        TargetCase{"PastAnyMediaIsHeldThere", AV_NOPTS_VALUE, INT64_MAX, 0, AVRational{1, 1}, true,
                   kLongestSeconds},
        // A first time near the largest time: the sum does not wrap into a small target.
        TargetCase{"PastWhatATimeCanHoldFails", AV_NOPTS_VALUE, 5, INT64_MAX - 1000, kMilliseconds,
                   false, 0},
        TargetCase{"PastWhatTheBaseCanHoldFails", AV_NOPTS_VALUE, 5, INT64_MAX / 2,
                   AVRational{1, 90000000}, false, 0}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.rule; });

}  // namespace
