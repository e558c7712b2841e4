// The key frame a seek lands on, taken from the container's own index.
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
#include "platform/seek/ContainerIndex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/seek/KeyFrameQuery.h"
#include "platform/seek/MatroskaCues.h"

namespace zel {
namespace {

enum class IndexKind { kNone, kCues, kSamples };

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
int64_t mediaEnd(const KeyFrameQuery& query) {
    const AVFormatContext* context = query.context;
    if (context->duration == AV_NOPTS_VALUE || context->duration <= 0) return AV_NOPTS_VALUE;
    const AVRational base = context->streams[query.stream]->time_base;
    int64_t length, end;
    if (!rescaleTime(context->duration, AV_TIME_BASE_Q, base, &length) ||
        !addTimes(query.origin, length, &end))
        return AV_NOPTS_VALUE;
    return end;
}

int64_t tailSlack(const KeyFrameQuery& query) {
    const AVRational base = query.context->streams[query.stream]->time_base;
    return av_rescale_q(kTailSlackSeconds * AV_TIME_BASE, AV_TIME_BASE_Q, base);
}

// Whether the entries reach from the first to past `target`: an entry after it, or the media
// ends within one interval of the last.
bool reaches(const KeyFrameQuery& query, const std::vector<IndexEntry>& entries, int64_t target) {
    if (entries.empty() || target < entries.front().timestamp) return false;
    if (target < entries.back().timestamp) return true;
    const int64_t end = mediaEnd(query);
    if (entries.size() < 2 || end == AV_NOPTS_VALUE) return false;
    int64_t gap = 0;
    for (size_t i = 1; i < entries.size(); ++i) {
        int64_t step;
        if (__builtin_sub_overflow(entries[i].timestamp, entries[i - 1].timestamp, &step))
            return false;
        gap = std::max(gap, step);
    }
    int64_t tail, reach;
    if (__builtin_sub_overflow(end, entries.back().timestamp, &tail) ||
        __builtin_add_overflow(gap, tailSlack(query), &reach))
        return false;
    return tail <= reach;
}

// The query's stream's first packet after a seek to the entry; null when it is not met soon.
// MP4's seek takes the time asked for a presentation time and moves it back by the stream's
// delay between decoding and presenting, so it is aimed halfway to the next entry: at the
// entry itself it would land on the one before.
Packet packetAt(KeyFrameQuery& query, const IndexEntry& entry, int64_t next) {
    query.held.clear();
    query.atStart = false;
    int64_t span;
    const int64_t aim = __builtin_sub_overflow(next, entry.timestamp, &span)
                            ? (entry.timestamp & next) + ((entry.timestamp ^ next) >> 1)
                            : entry.timestamp + span / 2;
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
Packet namedPacket(KeyFrameQuery& query, const std::vector<IndexEntry>& entries, size_t at,
                   int64_t end, IndexKind kind) {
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
bool markEnd(KeyFrameQuery& query, AVStream* stream, const std::vector<IndexEntry>& entries) {
    const int64_t bytes = avio_size(query.context->pb);
    return av_add_index_entry(stream, bytes > 0 ? bytes : entries.back().position, kBeyondAll, 0, 0,
                              AVINDEX_KEYFRAME) >= 0;
}

// Whether no index libavformat can make of these entries and the cues reaches the target: it
// comes before all of them, or after all of them by more than the longest interval any of
// them could leave between two key frames (see reaches()).
bool cuesCannotReach(KeyFrameQuery& query, const std::vector<IndexEntry>& entries) {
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
    int64_t tail, spread, reach;
    if (__builtin_sub_overflow(end, *last, &tail) ||
        __builtin_sub_overflow(*last, *first, &spread) ||
        __builtin_add_overflow(spread, tailSlack(query), &reach))
        return true;
    return tail > reach;
}

}  // namespace

IndexAnswer landFromIndex(KeyFrameQuery& query, int64_t* time) {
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

}  // namespace zel
