// One key-frame query's hold on an open container, shared by the walk through windows of
// packets and the path through the container's own index.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zel {

// Reading stops here even when no key frame was met, so a damaged file fails instead of
// being read to its end; a query that spends it fails.
constexpr int64_t kPacketBudget = 200000;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct DecoderFree {
    void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
};
using Decoder = std::unique_ptr<AVCodecContext, DecoderFree>;

// One question asked of one stream of an open container.
struct KeyFrameQuery {
    AVFormatContext* context = nullptr;
    int stream = -1;
    int64_t origin = 0;  // all three in the stream's time base
    int64_t target = 0;
    int64_t rewind = 0;
    int64_t packetsLeft = kPacketBudget;
    // Packets read ahead of the scan (while finding the first time), handed out first.
    std::deque<Packet> held;
    // Nothing sought yet: reading goes on from the packets probing kept, the first ones.
    bool atStart = true;
    Decoder decoder;  // opened when a key frame first needs decoding
    // Reading ended before the end of the file (a read error, the deadline, the budget): the
    // key frames met so far are not all there are, so no answer can be trusted.
    bool failed = false;
};

// Every time a query reckons with comes from the file, and a crafted one may stand anywhere
// in int64_t: a sum that does not fit fails the query rather than wrap into a wrong answer,
// and an index whose times lie too far apart for their difference to fit is not trusted.
// (No 128-bit integers: 32-bit ARM has none.)

inline bool addTimes(int64_t a, int64_t b, int64_t* sum) {
    return !__builtin_add_overflow(a, b, sum);
}

inline int64_t subtractSaturated(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b > 0 ? INT64_MIN + 1 : INT64_MAX;
}

// av_rescale_q gives INT64_MIN (AV_NOPTS_VALUE) for a time that does not fit the new base.
inline bool rescaleTime(int64_t time, AVRational from, AVRational to, int64_t* out) {
    *out = av_rescale_q(time, from, to);
    return *out != AV_NOPTS_VALUE;
}

// The next packet of any stream, counted against the budget; null at the end of the file, or
// with the query failed when reading ended anywhere else.
Packet readPacket(KeyFrameQuery& query);
// Seeks to a key frame at or before `timestamp` (the stream's time base, never before the
// rewind point); failing that, to the file's first byte.
bool seekBefore(KeyFrameQuery& query, int64_t timestamp);

}  // namespace zel
