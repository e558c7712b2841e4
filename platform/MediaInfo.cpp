// The key-frame query behind -ss, over libavformat. Times count in seconds from the start of
// the media, as players count them, whatever the container's first timestamp is.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/LocalOpen.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

struct MediaInfo {
    AVFormatContext* context = nullptr;
};

// Reading stops here even when no key frame was met, so a damaged file fails instead of
// being read to its end.
constexpr int64_t kPacketBudget = 200000;
constexpr int64_t kFirstWindowSeconds = 10;
constexpr int kWindowAttempts = 6;

int pickStream(AVFormatContext* context) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return static_cast<int>(i);
    }
    return -1;
}

struct Search {
    AVFormatContext* context;
    int stream;
    int64_t target;  // in the stream's time base
    int64_t best = AV_NOPTS_VALUE;
    int64_t packetsLeft = kPacketBudget;
};

// Reads forward from the current position, keeping the last key frame at or before target.
void scanForward(Search& search) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return;
    while (search.packetsLeft-- > 0 && av_read_frame(search.context, packet) >= 0) {
        bool ours = packet->stream_index == search.stream;
        int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : pts;
        bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet);
        if (!ours || pts == AV_NOPTS_VALUE) continue;
        if (dts > search.target) break;
        if (key && pts <= search.target && (search.best == AV_NOPTS_VALUE || pts > search.best))
            search.best = pts;
    }
    av_packet_free(&packet);
}

bool seekBefore(AVFormatContext* context, int stream, int64_t timestamp, int64_t origin) {
    if (timestamp < origin) timestamp = origin;
    if (av_seek_frame(context, stream, timestamp, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    return av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

bool findKeyFrame(Search& search, int64_t origin) {
    const AVRational base = search.context->streams[search.stream]->time_base;
    int64_t window = av_rescale_q(kFirstWindowSeconds * AV_TIME_BASE, AV_TIME_BASE_Q, base);
    for (int attempt = 0; attempt < kWindowAttempts && search.packetsLeft > 0; ++attempt) {
        int64_t start = search.target - window;
        if (!seekBefore(search.context, search.stream, start, origin)) return false;
        scanForward(search);
        if (search.best != AV_NOPTS_VALUE || start <= origin) break;
        window *= 4;
    }
    return search.best != AV_NOPTS_VALUE;
}

int64_t streamOrigin(const AVFormatContext* context, AVRational base) {
    int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    return av_rescale_q(start, AV_TIME_BASE_Q, base);
}

// The seek position in the stream's time base, held within the media's length.
int64_t seekTarget(const AVFormatContext* context, int64_t seconds, int64_t origin,
                   AVRational base) {
    int64_t offset = seconds * AV_TIME_BASE;
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0 && offset > context->duration)
        offset = context->duration;
    return origin + av_rescale_q(offset, AV_TIME_BASE_Q, base);
}

bool queryKeyFrame(AVFormatContext* context, int64_t seekTime, double* keyFrameTime) {
    int stream = pickStream(context);
    if (stream < 0) return false;
    AVRational base = context->streams[stream]->time_base;
    int64_t origin = streamOrigin(context, base);
    Search search{context, stream, seekTarget(context, seekTime, origin, base)};
    if (!findKeyFrame(search, origin)) return false;
    *keyFrameTime = (search.best - origin) * av_q2d(base);
    if (*keyFrameTime < 0) *keyFrameTime = 0;
    return true;
}

}  // namespace

int GetMediaInfo(const char* path, void** mediaInfo, int64_t seekTime, double* keyFrameTime) {
    if (mediaInfo == nullptr || keyFrameTime == nullptr || seekTime < 0) return -1;
    AVFormatContext* context = nullptr;
    if (openLocalInput(path, &context) != 0) return -1;
    probeStreams(context);
    if (!queryKeyFrame(context, seekTime, keyFrameTime)) {
        closeInput(&context);
        return -1;
    }
    *mediaInfo = new MediaInfo{context};
    return 0;
}

int Free_MediaInfo(void* mediaInfo) {
    auto* info = static_cast<MediaInfo*>(mediaInfo);
    if (info == nullptr) return -1;
    closeInput(&info->context);
    delete info;
    return 0;
}

}  // namespace zel
