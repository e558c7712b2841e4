// Key frames are taken from the packets' own flags and presentation times wherever the
// container stores them (Matroska, MP4, most transport streams). An MPEG program stream
// stamps a reference frame with its decode time only, so such a key frame is decoded, with
// this stream's decoder alone and from that packet on, to learn when it is presented.
#include "platform/seek/KeyFrameSeek.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/seek/MatroskaCues.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zel {
namespace {

// Reading stops here even when no key frame was met, so a damaged file fails instead of
// being read to its end; a query that spends it fails.
constexpr int64_t kPacketBudget = 200000;
constexpr int64_t kFirstWindowSeconds = 10;
constexpr int kWindowAttempts = 6;
// Packets kept after a key packet without a presentation time: more than any reordering
// delay needs before the decoder hands that frame out.
constexpr size_t kRunPackets = 40;
// Packets read from the start for streams whose first time libavformat left unset.
constexpr int kOriginPackets = 2000;
// Far enough before the first time that a backward seek lands on the first packet.
constexpr int64_t kRewindSeconds = 10;
// Positions past this many seconds are held here; no media is that long.
constexpr int64_t kLongestSeconds = INT64_C(1) << 40;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct DecoderFree {
    void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
};
using Decoder = std::unique_ptr<AVCodecContext, DecoderFree>;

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

struct Query {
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
Packet readPacket(Query& query) {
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

// The container's first presentation time (AV_TIME_BASE). Without a decoder libavformat
// cannot settle an H.264 stream's decode delay and leaves its first time unset, so such a
// stream's first stored presentation time is read from the packets probing kept; they stay
// held for the scan, so reading from the start needs no seek.
int64_t firstPresentationTime(Query& query) {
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
            int64_t time =
                av_rescale_q(packet->pts, context->streams[index]->time_base, AV_TIME_BASE_Q);
            start = start == AV_NOPTS_VALUE ? time : std::min(start, time);
            unset[index] = false;
            --count;
        }
        query.held.push_back(std::move(packet));
    }
    return start == AV_NOPTS_VALUE ? 0 : start;
}

// The asked position in the stream's time base, held within the media's length.
int64_t seekTarget(const AVFormatContext* context, int64_t seconds, int64_t origin,
                   AVRational base) {
    int64_t offset = std::min(std::max<int64_t>(seconds, 0), kLongestSeconds) * AV_TIME_BASE;
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        offset = std::min(offset, context->duration);
    return av_rescale_q(origin + offset, AV_TIME_BASE_Q, base);
}

bool seekBefore(Query& query, int64_t timestamp) {
    query.held.clear();
    query.atStart = false;
    timestamp = std::max(timestamp, query.rewind);
    if (av_seek_frame(query.context, query.stream, timestamp, AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    return av_seek_frame(query.context, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

// Back to the first packet. Right after probing the packets it kept come first, and a seek
// is saved: a Matroska file with one cue point reads its whole length to seek to it.
bool rewind(Query& query) {
    bool atStart = query.atStart;
    query.atStart = false;
    if (atStart && !(query.context->flags & AVFMT_FLAG_NOBUFFER)) return true;
    return seekBefore(query, query.rewind);
}

// The next packet of the query's stream; null at the end or when the budget is spent.
Packet nextPacket(Query& query) {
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
void scanWindow(Query& query, Window& window, bool firstOnly) {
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
int64_t decodeKeyFrame(Query& query, const KeyRun& run) {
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

int64_t presentationTime(Query& query, const KeyRun& run) {
    if (run.pts != AV_NOPTS_VALUE) return run.pts;
    int64_t decoded = decodeKeyFrame(query, run);
    return decoded != AV_NOPTS_VALUE ? decoded : run.dts;
}

bool landOn(Query& query, const Window& window, int64_t* time) {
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

// ---- The container's index ---------------------------------------------------------------
//
// Matroska's cues name key frames by their presentation time and the cluster that holds them;
// libavformat reads them when a seek first needs them, and adds the key frames it meets while
// reading, so over what has been read the index lists every key frame. Muxers cue every key
// frame of a video track but only one block per cluster of an audio track, so only a video
// track's cues are taken to list its key frames. MP4's index is its sample table: every sample
// by decode time, sync samples marked. Either way the key frame an entry names is read (one
// seek, one packet) to take its presentation time exactly as the walk would see it, and the
// index is used only where it is in order and reaches the asked time; elsewhere the walk
// decides.

enum class IndexKind { kNone, kCues, kSamples };
enum class IndexAnswer { kLanded, kWalk, kFailed };

// A larger index is not read through; libavformat also thins an index of that size out.
constexpr int kMostEntries = 1 << 22;
// Packets of other streams allowed between a seek to an entry and the entry's own packet.
constexpr int kEntryPackets = 64;
// Beyond its last entry an index is taken to reach the end of the media when what is left is
// no longer than its longest interval between key frames and this much more.
constexpr int64_t kTailSlackSeconds = 1;
// An entry past everything an asked position can be, so that the last real entry is never the
// last one: Matroska's seek to its last entry otherwise reads every cluster after it. Entries
// are taken only within this far of zero, where their differences cannot overflow.
constexpr int64_t kBeyondAll = INT64_C(1) << 60;

struct IndexEntry {
    int64_t timestamp;
    int64_t position;
};

IndexKind indexKind(const AVFormatContext* context, const AVStream* stream) {
    const char* name = context->iformat != nullptr ? context->iformat->name : "";
    if (std::strcmp(name, "matroska,webm") == 0)
        return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? IndexKind::kCues
                                                                  : IndexKind::kNone;
    if (std::strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2") == 0) return IndexKind::kSamples;
    return IndexKind::kNone;
}

// The key-frame entries in time order; none when the index is out of order or too large. Cues
// that fill the size libavformat keeps are thinned out by the next key frame read, and then
// list only every other one.
std::vector<IndexEntry> keyEntries(const AVFormatContext* context, AVStream* stream,
                                   IndexKind kind) {
    std::vector<IndexEntry> entries;
    const int count = avformat_index_get_entries_count(stream);
    const int64_t kept = int64_t(context->max_index_size) / int64_t(sizeof(AVIndexEntry));
    if (count <= 0 || count > kMostEntries || (kind == IndexKind::kCues && count >= kept))
        return entries;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry == nullptr) return {};
        if (!(entry->flags & AVINDEX_KEYFRAME)) continue;
        if (i == count - 1 && entry->timestamp == kBeyondAll) break;  // our own end mark
        if (entry->timestamp <= -kBeyondAll || entry->timestamp >= kBeyondAll || entry->pos < 0)
            return {};
        // Clusters follow each other in time: a cue naming an earlier one for a later time
        // would have the seek to it skip through everything between.
        if (!entries.empty() &&
            (entry->timestamp <= entries.back().timestamp ||
             (kind == IndexKind::kCues && entry->pos < entries.back().position)))
            return {};
        entries.push_back({entry->timestamp, entry->pos});
    }
    return entries;
}

// Where the media ends in the stream's time base; AV_NOPTS_VALUE when its length is unknown.
int64_t mediaEnd(const Query& query) {
    const AVFormatContext* context = query.context;
    if (context->duration == AV_NOPTS_VALUE || context->duration <= 0) return AV_NOPTS_VALUE;
    const AVRational base = context->streams[query.stream]->time_base;
    return query.origin + av_rescale_q(context->duration, AV_TIME_BASE_Q, base);
}

int64_t tailSlack(const Query& query) {
    const AVRational base = query.context->streams[query.stream]->time_base;
    return av_rescale_q(kTailSlackSeconds * AV_TIME_BASE, AV_TIME_BASE_Q, base);
}

// Whether the entries reach from the first to past `target`: an entry after it, or the media
// ends within one interval of the last.
bool reaches(const Query& query, const std::vector<IndexEntry>& entries, int64_t target) {
    if (entries.empty() || target < entries.front().timestamp) return false;
    if (target < entries.back().timestamp) return true;
    const int64_t end = mediaEnd(query);
    if (entries.size() < 2 || end == AV_NOPTS_VALUE) return false;
    int64_t gap = 0;
    for (size_t i = 1; i < entries.size(); ++i)
        gap = std::max(gap, entries[i].timestamp - entries[i - 1].timestamp);
    return end - entries.back().timestamp <= gap + tailSlack(query);
}

// The query's stream's first packet after a seek to the entry; null when it is not met soon.
// MP4's seek takes the time asked for a presentation time and moves it back by the stream's
// delay between decoding and presenting, so it is aimed halfway to the next entry: at the
// entry itself it would land on the one before.
Packet packetAt(Query& query, const IndexEntry& entry, int64_t next) {
    query.held.clear();
    query.atStart = false;
    const int64_t aim = entry.timestamp + (next - entry.timestamp) / 2;
    if (av_seek_frame(query.context, query.stream, aim, AVSEEK_FLAG_BACKWARD) < 0) return nullptr;
    for (int i = 0; i < kEntryPackets; ++i) {
        Packet packet = readPacket(query);
        if (!packet) return nullptr;
        if (packet->stream_index == query.stream) return packet;
    }
    return nullptr;
}

// The key packet an entry names, read at the entry; null unless it is a key frame at the
// entry's time.
Packet namedPacket(Query& query, const std::vector<IndexEntry>& entries, size_t at, int64_t end,
                   IndexKind kind) {
    const int64_t next = at + 1 < entries.size() ? entries[at + 1].timestamp
                         : end != AV_NOPTS_VALUE ? std::max(end, entries[at].timestamp)
                                                 : entries[at].timestamp;
    Packet packet = packetAt(query, entries[at], next);
    if (!packet || !(packet->flags & AV_PKT_FLAG_KEY) || packet->pts == AV_NOPTS_VALUE)
        return nullptr;
    const int64_t named = kind == IndexKind::kCues ? packet->pts : packet->dts;
    return named == entries[at].timestamp ? std::move(packet) : nullptr;
}

// An index entry past everything, at the file's end: libavformat's Matroska seek to the last
// entry otherwise reads clusters on until it finds a later key frame, to the file's end.
bool markEnd(Query& query, AVStream* stream, const std::vector<IndexEntry>& entries) {
    const int64_t bytes = avio_size(query.context->pb);
    return av_add_index_entry(stream, bytes > 0 ? bytes : entries.back().position, kBeyondAll, 0, 0,
                              AVINDEX_KEYFRAME) >= 0;
}

// Whether no index libavformat can make of these entries and the cues reaches the target: it
// comes before all of them, or after all of them by more than the longest interval any of
// them could leave between two key frames (see reaches()).
bool cuesCannotReach(Query& query, const std::vector<IndexEntry>& entries) {
    std::vector<int64_t> times;
    bool restored = true;
    const bool read = readCueTimesInPlace(query.context->pb, &times, &restored);
    // The input could not be put back: whatever reads next must seek first.
    if (!restored) query.atStart = false;
    if (!read || !restored) return false;
    // Cue times count the segment's ticks, as the stream's time base does.
    for (const IndexEntry& entry : entries) times.push_back(entry.timestamp);
    const auto [first, last] = std::minmax_element(times.begin(), times.end());
    if (query.target < *first) return true;
    if (query.target < *last) return false;
    const int64_t end = mediaEnd(query);
    if (times.size() < 2 || end == AV_NOPTS_VALUE) return true;
    return end - *last > *last - *first + tailSlack(query);
}

IndexAnswer landFromIndex(Query& query, int64_t* time) {
    AVStream* stream = query.context->streams[query.stream];
    const IndexKind kind = indexKind(query.context, stream);
    if (kind == IndexKind::kNone) return IndexAnswer::kWalk;
    std::vector<IndexEntry> entries = keyEntries(query.context, stream, kind);
    if (kind == IndexKind::kCues && !reaches(query, entries, query.target)) {
        // The cues are read on the first seek. Without cues that seek reads on to the second key
        // frame, as the walk's first seek would.
        // An end mark past every cue keeps that seek, and the walk's, from reading clusters on
        // to the end when the first key frame is the only one cued. Where the cues cannot reach
        // the target the walk starts without that seek, from the packets probing read.
        if (entries.empty() || !markEnd(query, stream, entries) ||
            cuesCannotReach(query, entries) || !seekBefore(query, query.rewind))
            return IndexAnswer::kWalk;
        entries = keyEntries(query.context, stream, kind);
    }
    if (!reaches(query, entries, query.target)) return IndexAnswer::kWalk;
    // An entry past the end names no key frame of this media: the index is not to be trusted
    // for the others either.
    const int64_t end = mediaEnd(query);
    if (end != AV_NOPTS_VALUE && entries.back().timestamp > end + tailSlack(query))
        return IndexAnswer::kWalk;
    auto after = std::upper_bound(
        entries.begin(), entries.end(), query.target,
        [](int64_t target, const IndexEntry& entry) { return target < entry.timestamp; });
    size_t at = static_cast<size_t>(after - entries.begin());
    if (kind == IndexKind::kCues && at == entries.size() && !markEnd(query, stream, entries))
        return IndexAnswer::kWalk;
    // A key frame decoded at or before the position may be presented after it; the one before
    // it then is the answer.
    size_t checked = entries.size();
    for (int tries = 0; tries < 2 && at > 0; ++tries) {
        --at;
        Packet packet = namedPacket(query, entries, at, end, kind);
        if (query.failed) return IndexAnswer::kFailed;
        if (!packet) return IndexAnswer::kWalk;
        if (packet->pts <= query.target) {
            // The entry after the answer must name its key frame too: cues shifted later than
            // their frames would otherwise hide a key frame between the two.
            if (at + 1 < entries.size() && at + 1 != checked &&
                !namedPacket(query, entries, at + 1, end, kind))
                return query.failed ? IndexAnswer::kFailed : IndexAnswer::kWalk;
            *time = packet->pts;
            return IndexAnswer::kLanded;
        }
        checked = at;
    }
    return IndexAnswer::kWalk;
}

// Reads windows ending at the target, each four times longer than the one before, until one
// holds a key frame presented at or before it; failing that, the first key frame.
bool findLanding(Query& query, int64_t* time) {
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
        int64_t start = query.target - length;
        if (start <= query.origin) break;
        if (!seekBefore(query, start)) return false;
        Window window;
        scanWindow(query, window, false);
        if (query.failed) return false;
        if (landOn(query, window, time)) return true;
        length *= 4;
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
KeyFrameReader::Found firstFrom(Query& query, int64_t from, int64_t to, int64_t* time) {
    // A seek lands near the time asked, not always before it.
    const AVRational base = query.context->streams[query.stream]->time_base;
    int64_t margin = av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, base);
    if (!seekBefore(query, from - margin)) return KeyFrameReader::kFailed;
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

struct KeyFrameQuery : Query {};

KeyFrameReader::KeyFrameReader(AVFormatContext* context) : mQuery(new KeyFrameQuery) {
    Query& query = *mQuery;
    query.context = context;
    query.stream = pickStream(context);
    if (query.stream < 0) return;
    const AVRational base = context->streams[query.stream]->time_base;
    int64_t origin = firstPresentationTime(query);
    mFirstTime = origin / double(AV_TIME_BASE);
    query.origin = av_rescale_q(origin, AV_TIME_BASE_Q, base);
    query.rewind = av_rescale_q(origin - kRewindSeconds * AV_TIME_BASE, AV_TIME_BASE_Q, base);
}

KeyFrameReader::~KeyFrameReader() = default;

bool KeyFrameReader::usable() const {
    return mQuery->stream >= 0;
}

double KeyFrameReader::firstTime() const {
    return mFirstTime;
}

namespace {

int64_t inStreamBase(const Query& query, double seconds) {
    const AVRational base = query.context->streams[query.stream]->time_base;
    return llround(seconds / av_q2d(base));
}

double inSeconds(const Query& query, int64_t time) {
    return time * av_q2d(query.context->streams[query.stream]->time_base);
}

}  // namespace

KeyFrameReader::Found KeyFrameReader::lastBetween(double from, double to, double* time) {
    Query& query = *mQuery;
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
    Query& query = *mQuery;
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
    Query query;
    query.context = context;
    query.stream = stream;
    int64_t origin = firstPresentationTime(query);
    query.origin = av_rescale_q(origin, AV_TIME_BASE_Q, base);
    query.target = seekTarget(context, seconds, origin, base);
    query.rewind = av_rescale_q(origin - kRewindSeconds * AV_TIME_BASE, AV_TIME_BASE_Q, base);
    int64_t landing = AV_NOPTS_VALUE;
    if (!findLanding(query, &landing) || query.failed) return false;
    *keyFrameTime = std::max(0.0, landing * av_q2d(base) - origin / double(AV_TIME_BASE));
    return true;
}

}  // namespace zel
