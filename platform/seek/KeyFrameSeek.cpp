// Key frames are taken from the packets' own flags and presentation times wherever the
// container stores them (Matroska, MP4, most transport streams). An MPEG program stream
// stamps a reference frame with its decode time only, so such a key frame is decoded, with
// this stream's decoder alone and from that packet on, to learn when it is presented.
#include "platform/seek/KeyFrameSeek.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/seek/ContainerIndex.h"
#include "platform/seek/KeyFrameQuery.h"
#include "platform/seek/SeekTarget.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zel {
namespace {

constexpr int64_t kFirstWindowSeconds = 10;
constexpr int kWindowAttempts = 6;
// Packets kept after a key packet without a presentation time: more than any reordering
// delay needs before the decoder hands that frame out.
constexpr size_t kRunPackets = 40;
// Packets read from the start for streams whose first time libavformat left unset.
constexpr int kOriginPackets = 2000;
// Far enough before the first time that a backward seek lands on the first packet.
constexpr int64_t kRewindSeconds = 10;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// A key packet, and when its presentation time is not stored, the packets after it in
// decode order that the decoder needs to present it.
struct KeyRun {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    std::vector<Packet> packets;

    bool met() const { return !packets.empty(); }
    bool wantsMore() const {
        return met() && pts == AV_NOPTS_VALUE && packets.size() < kRunPackets;
    }
};

// The last two key packets met that may be presented at or before the target.
struct Window {
    KeyRun previous;
    KeyRun last;
};

int pickStream(const AVFormatContext* context) {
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

bool isAudioOrVideo(const AVStream* stream) {
    AVMediaType type = stream->codecpar->codec_type;
    return type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO;
}

// Demuxers report a failed read of their input, and an interrupted one, as the end of the
// file as often as not; the input's own error tells them apart.
bool endOfFile(const AVFormatContext* context, int result) {
    return result == AVERROR_EOF && (context->pb == nullptr || context->pb->error >= 0);
}

// The next packet of any stream, counted against the budget; null at the end of the file, or
// with the query failed when reading ended anywhere else.
}  // namespace

Packet readPacket(KeyFrameQuery& query) {
    Packet packet(av_packet_alloc());
    if (!packet || query.packetsLeft <= 0) {
        query.failed = true;
        return nullptr;
    }
    --query.packetsLeft;
    int result = av_read_frame(query.context, packet.get());
    if (result < 0) {
        if (!endOfFile(query.context, result)) query.failed = true;
        return nullptr;
    }
    return packet;
}

namespace {

// The container's first presentation time (AV_TIME_BASE). Without a decoder libavformat
// cannot settle an H.264 stream's decode delay and leaves its first time unset, so such a
// stream's first stored presentation time is read from the packets probing kept; they stay
// held for the scan, so reading from the start needs no seek. False when a packet's time does
// not fit AV_TIME_BASE.
bool firstPresentationTime(KeyFrameQuery& query, int64_t* origin) {
    const AVFormatContext* context = query.context;
    int64_t start = context->start_time;
    std::vector<bool> unset(context->nb_streams, false);
    int count = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        unset[i] = isAudioOrVideo(stream) && stream->start_time == AV_NOPTS_VALUE;
        count += unset[i];
    }
    for (int left = kOriginPackets; count > 0 && left > 0; --left) {
        Packet packet = readPacket(query);
        if (!packet) break;
        unsigned index = static_cast<unsigned>(packet->stream_index);
        if (index < unset.size() && unset[index] && packet->pts != AV_NOPTS_VALUE) {
            int64_t time;
            if (!rescaleTime(packet->pts, context->streams[index]->time_base, AV_TIME_BASE_Q,
                             &time))
                return false;
            start = start == AV_NOPTS_VALUE ? time : std::min(start, time);
            unset[index] = false;
            --count;
        }
        query.held.push_back(std::move(packet));
    }
    *origin = start == AV_NOPTS_VALUE ? 0 : start;
    return true;
}

// The query's origin and rewind point from the first time (AV_TIME_BASE); false when either
// does not fit the stream's base.
bool placeOrigin(KeyFrameQuery& query, int64_t origin) {
    const AVRational base = query.context->streams[query.stream]->time_base;
    int64_t rewindFrom;
    return rescaleTime(origin, AV_TIME_BASE_Q, base, &query.origin) &&
           addTimes(origin, -kRewindSeconds * AV_TIME_BASE, &rewindFrom) &&
           rescaleTime(rewindFrom, AV_TIME_BASE_Q, base, &query.rewind);
}

// Where doubles no longer hold a time to the microsecond, the answer's difference is taken in
// whole microseconds first; below that, as it always was.
constexpr double kExactSeconds = double(INT64_C(1) << 31);

double secondsAfter(int64_t landing, AVRational base, int64_t origin) {
    const double landed = landing * av_q2d(base);
    const double first = origin / double(AV_TIME_BASE);
    if (std::fabs(landed) < kExactSeconds && std::fabs(first) < kExactSeconds)
        return landed - first;
    // av_rescale_rnd multiplies and divides exactly, truncating as integer division does.
    const int64_t micro =
        av_rescale_rnd(landing, int64_t{AV_TIME_BASE} * base.num, base.den, AV_ROUND_ZERO);
    int64_t difference;
    if (micro == INT64_MIN || __builtin_sub_overflow(micro, origin, &difference))
        return landed - first;
    return static_cast<double>(difference) / AV_TIME_BASE;
}

}  // namespace

bool seekBefore(KeyFrameQuery& query, int64_t timestamp) {
    query.held.clear();
    query.atStart = false;
    timestamp = std::max(timestamp, query.rewind);
    if (av_seek_frame(query.context, query.stream, timestamp, AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    return av_seek_frame(query.context, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

namespace {

// Back to the first packet. Right after probing the packets it kept come first, and a seek
// is saved: a Matroska file with one cue point reads its whole length to seek to it.
bool rewind(KeyFrameQuery& query) {
    bool atStart = query.atStart;
    query.atStart = false;
    if (atStart && !(query.context->flags & AVFMT_FLAG_NOBUFFER)) return true;
    return seekBefore(query, query.rewind);
}

// The next packet of the query's stream; null at the end or when the budget is spent.
Packet nextPacket(KeyFrameQuery& query) {
    while (true) {
        Packet packet;
        if (!query.held.empty()) {
            packet = std::move(query.held.front());
            query.held.pop_front();
        } else {
            packet = readPacket(query);
            if (!packet) return nullptr;
        }
        if (packet->stream_index == query.stream) return packet;
    }
}

int64_t knownTime(const AVPacket* packet) {
    return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
}

void startRun(Window& window, Packet packet) {
    window.previous = std::move(window.last);
    window.last = KeyRun{packet->pts, packet->dts, {}};
    window.last.packets.push_back(std::move(packet));
}

// Reads forward from the current position. A packet known to be presented after the target
// ends the reading (nothing later in decode order can be presented earlier than it), once the
// last key packet has the packets it needs. With `firstOnly`, reading ends with the first key
// packet, wherever it lies.
void scanWindow(KeyFrameQuery& query, Window& window, bool firstOnly) {
    bool past = false;
    while (Packet packet = nextPacket(query)) {
        int64_t time = knownTime(packet.get());
        bool after = !firstOnly && time != AV_NOPTS_VALUE && time > query.target;
        bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        bool started = key && !after && !past;
        if (started) {
            startRun(window, std::move(packet));
        } else if (window.last.wantsMore()) {
            window.last.packets.push_back(std::move(packet));
        }
        past = past || after || (firstOnly && window.last.met());
        if (past && ((key && !started) || !window.last.wantsMore())) break;
    }
}

Decoder openDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return nullptr;
    Decoder decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return nullptr;
    decoder->pkt_timebase = stream->time_base;
    // Frame threads would hand frames out later than the packets that complete them.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
    return decoder;
}

bool isKeyFrame(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return frame->key_frame != 0;
#endif
}

bool receiveKeyFrame(AVCodecContext* decoder, AVFrame* frame, int64_t* time) {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
        bool key = isKeyFrame(frame);
        int64_t presented = frame->best_effort_timestamp;
        av_frame_unref(frame);
        if (key) {
            *time = presented;
            return true;
        }
    }
    return false;
}

// When the decoder presents the run's key frame; AV_NOPTS_VALUE when it cannot.
int64_t decodeKeyFrame(KeyFrameQuery& query, const KeyRun& run) {
    if (!query.decoder) query.decoder = openDecoder(query.context->streams[query.stream]);
    Frame frame(av_frame_alloc());
    if (!query.decoder || !frame) return AV_NOPTS_VALUE;
    AVCodecContext* decoder = query.decoder.get();
    avcodec_flush_buffers(decoder);
    int64_t time = AV_NOPTS_VALUE;
    for (const Packet& packet : run.packets) {
        avcodec_send_packet(decoder, packet.get());
        if (receiveKeyFrame(decoder, frame.get(), &time)) return time;
    }
    avcodec_send_packet(decoder, nullptr);
    receiveKeyFrame(decoder, frame.get(), &time);
    return time;
}

int64_t presentationTime(KeyFrameQuery& query, const KeyRun& run) {
    if (run.pts != AV_NOPTS_VALUE) return run.pts;
    int64_t decoded = decodeKeyFrame(query, run);
    return decoded != AV_NOPTS_VALUE ? decoded : run.dts;
}

bool landOn(KeyFrameQuery& query, const Window& window, int64_t* time) {
    for (const KeyRun* run : {&window.last, &window.previous}) {
        if (!run->met()) continue;
        int64_t presented = presentationTime(query, *run);
        if (presented != AV_NOPTS_VALUE && presented <= query.target) {
            *time = presented;
            return true;
        }
    }
    return false;
}
// Reads windows ending at the target, each four times longer than the one before, until one
// holds a key frame presented at or before it; failing that, the first key frame.
bool findLanding(KeyFrameQuery& query, int64_t* time) {
    switch (landFromIndex(query, time)) {
        case IndexAnswer::kLanded:
            return true;
        case IndexAnswer::kFailed:
            return false;
        case IndexAnswer::kWalk:
            break;
    }
    const AVRational base = query.context->streams[query.stream]->time_base;
    int64_t length = av_rescale_q(kFirstWindowSeconds * AV_TIME_BASE, AV_TIME_BASE_Q, base);
    for (int attempt = 0; attempt < kWindowAttempts && !query.failed; ++attempt) {
        int64_t start;
        if (!addTimes(query.target, -length, &start) || start <= query.origin) break;
        if (!seekBefore(query, start)) return false;
        Window window;
        scanWindow(query, window, false);
        if (query.failed) return false;
        if (landOn(query, window, time)) return true;
        if (__builtin_mul_overflow(length, 4, &length)) break;
    }
    if (!rewind(query)) return false;
    Window window;
    scanWindow(query, window, false);
    if (query.failed) return false;
    if (landOn(query, window, time)) return true;
    if (!rewind(query)) return false;
    Window first;
    scanWindow(query, first, true);
    if (!first.last.met()) return false;
    *time = presentationTime(query, first.last);
    return *time != AV_NOPTS_VALUE;
}

// Reads on from a point before `from` to the first key frame presented at or after it and
// before `to`.
KeyFrameReader::Found firstFrom(KeyFrameQuery& query, int64_t from, int64_t to, int64_t* time) {
    // A seek lands near the time asked, not always before it.
    const AVRational base = query.context->streams[query.stream]->time_base;
    int64_t margin = av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, base);
    if (!seekBefore(query, subtractSaturated(from, margin))) return KeyFrameReader::kFailed;
    while (true) {
        Window window;
        scanWindow(query, window, true);
        if (query.failed) return KeyFrameReader::kFailed;
        if (!window.last.met()) return KeyFrameReader::kNone;
        int64_t presented = presentationTime(query, window.last);
        if (presented == AV_NOPTS_VALUE || presented < from) continue;
        if (presented >= to) return KeyFrameReader::kNone;
        *time = presented;
        return KeyFrameReader::kFound;
    }
}

}  // namespace

KeyFrameReader::KeyFrameReader(AVFormatContext* context) : mQuery(new KeyFrameQuery) {
    KeyFrameQuery& query = *mQuery;
    query.context = context;
    query.stream = pickStream(context);
    if (query.stream < 0) return;
    int64_t origin = 0;
    // No answer can be trusted of a stream whose times do not fit.
    query.failed = !firstPresentationTime(query, &origin) || !placeOrigin(query, origin);
    mFirstTime = origin / double(AV_TIME_BASE);
}

KeyFrameReader::~KeyFrameReader() = default;

bool KeyFrameReader::usable() const {
    return mQuery->stream >= 0;
}

double KeyFrameReader::firstTime() const {
    return mFirstTime;
}

namespace {

int64_t inStreamBase(const KeyFrameQuery& query, double seconds) {
    const AVRational base = query.context->streams[query.stream]->time_base;
    return llround(seconds / av_q2d(base));
}

double inSeconds(const KeyFrameQuery& query, int64_t time) {
    return time * av_q2d(query.context->streams[query.stream]->time_base);
}

}  // namespace

KeyFrameReader::Found KeyFrameReader::lastBetween(double from, double to, double* time) {
    KeyFrameQuery& query = *mQuery;
    if (!usable() || query.failed) return kFailed;
    query.target = inStreamBase(query, to);
    int64_t landing = AV_NOPTS_VALUE;
    bool landed = findLanding(query, &landing);
    if (query.failed) return kFailed;
    if (!landed || landing > query.target || landing < inStreamBase(query, from)) return kNone;
    *time = inSeconds(query, landing);
    return kFound;
}

KeyFrameReader::Found KeyFrameReader::firstBetween(double from, double to, double* time) {
    KeyFrameQuery& query = *mQuery;
    if (!usable() || query.failed) return kFailed;
    int64_t found = AV_NOPTS_VALUE;
    Found result = firstFrom(query, inStreamBase(query, from), inStreamBase(query, to), &found);
    if (result == kFound) *time = inSeconds(query, found);
    return result;
}

bool findKeyFrameTime(AVFormatContext* context, int64_t seconds, double* keyFrameTime) {
    int stream = pickStream(context);
    if (stream < 0) return false;
    const AVRational base = context->streams[stream]->time_base;
    KeyFrameQuery query;
    query.context = context;
    query.stream = stream;
    int64_t origin = 0;
    if (!firstPresentationTime(query, &origin) || !placeOrigin(query, origin) ||
        !seekTarget(context, seconds, origin, base, &query.target))
        return false;
    int64_t landing = AV_NOPTS_VALUE;
    if (!findLanding(query, &landing) || query.failed) return false;
    *keyFrameTime = std::max(0.0, secondsAfter(landing, base, origin));
    return true;
}

}  // namespace zel
