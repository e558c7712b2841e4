// A Blu-ray title is put together from its play items: the key frames of each clip between
// its in and out times, from the clip's entry-point map where it has one, else read from the
// clip's stream.
#include "platform/seek/BluRayTitleTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/LocalOpen.h"
#include "platform/disc/DiscTitles.h"
#include "platform/disc/bluray/BluRayLibrary.h"
#include "platform/seek/KeyFrameSeek.h"
#include "platform/seek/SeekTarget.h"

namespace zel {
namespace {

struct InputClose {
    void operator()(AVFormatContext* context) const { closeInput(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputClose>;

constexpr double kTicks = 90000.0;  // title and clip times

// The key frames of one clip, from its entry-point map or its stream.
class ClipKeyFrames {
  public:
    virtual ~ClipKeyFrames() = default;
    // Where the clip's own clock starts: its first presentation time.
    virtual bool firstTime(uint64_t* ticks) = 0;
    virtual KeyFrameReader::Found lastBetween(uint64_t from, uint64_t to, uint64_t* ticks) = 0;
    virtual KeyFrameReader::Found firstBetween(uint64_t from, uint64_t to, uint64_t* ticks) = 0;
};

// Entry points of the clip's video: each names a key frame by its presentation time (90 kHz,
// kept to 512 ticks, 5.7 ms) and the source packet where it starts. A point's exact time is
// read from the packet's PES header when it decides the answer.
struct EntryPoint {
    uint64_t pts;
    uint32_t packet;
};

constexpr uint64_t kEntryPrecision = 512;
constexpr size_t kSourcePacket = 192;
// A key frame's PES header lies in its first packets; a few more are allowed for the
// packets of other streams between them.
constexpr int kHeaderPackets = 64;

class MappedClip : public ClipKeyFrames {
  public:
    MappedClip(std::vector<EntryPoint> points, uint64_t start, std::string stream, uint16_t pid)
        : mPoints(std::move(points)), mStart(start), mStream(std::move(stream)), mPid(pid) {}

    bool firstTime(uint64_t* ticks) override {
        *ticks = mStart;
        return true;
    }
    KeyFrameReader::Found lastBetween(uint64_t from, uint64_t to, uint64_t* ticks) override {
        auto after = std::upper_bound(mPoints.begin(), mPoints.end(), to,
                                      [](uint64_t t, const EntryPoint& p) { return t < p.pts; });
        for (int tries = 0; tries < 2 && after != mPoints.begin(); ++tries) {
            --after;
            uint64_t exact = exactTime(*after);
            if (exact > to) continue;
            if (exact < from) return KeyFrameReader::kNone;
            *ticks = exact;
            return KeyFrameReader::kFound;
        }
        return KeyFrameReader::kNone;
    }
    KeyFrameReader::Found firstBetween(uint64_t from, uint64_t to, uint64_t* ticks) override {
        uint64_t earliest = from >= kEntryPrecision ? from - kEntryPrecision + 1 : 0;
        auto first = std::lower_bound(mPoints.begin(), mPoints.end(), earliest,
                                      [](const EntryPoint& p, uint64_t t) { return p.pts < t; });
        for (int tries = 0; tries < 2 && first != mPoints.end(); ++tries, ++first) {
            uint64_t exact = exactTime(*first);
            if (exact < from) continue;
            if (exact >= to) return KeyFrameReader::kNone;
            *ticks = exact;
            return KeyFrameReader::kFound;
        }
        return KeyFrameReader::kNone;
    }

  private:
    // The PTS of the PES packet of the map's stream that starts at or after the point's source
    // packet; the map's own time when it cannot be read or does not agree with it.
    uint64_t exactTime(const EntryPoint& point) const {
        std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(mStream.c_str(), "rb"), fclose);
        if (!file || fseeko(file.get(), off_t(point.packet) * kSourcePacket, SEEK_SET) != 0)
            return point.pts;
        unsigned char packet[kSourcePacket];
        for (int i = 0; i < kHeaderPackets; ++i) {
            if (fread(packet, 1, sizeof packet, file.get()) != sizeof packet) break;
            const unsigned char* ts = packet + 4;
            if (ts[0] != 0x47 || (ts[1] & 0x40) == 0 || ((ts[1] & 0x1f) << 8 | ts[2]) != mPid)
                continue;
            size_t at = 4;
            if (ts[3] & 0x20) at += 1 + ts[4];
            const unsigned char* pes = ts + at;
            if (at + 14 > 188 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80))
                break;
            uint64_t pts = uint64_t(pes[9] >> 1 & 0x07) << 30 | uint64_t(pes[10]) << 22 |
                           uint64_t(pes[11] >> 1) << 15 | uint64_t(pes[12]) << 7 | pes[13] >> 1;
            return pts >= point.pts && pts < point.pts + kEntryPrecision ? pts : point.pts;
        }
        return point.pts;
    }

    std::vector<EntryPoint> mPoints;
    uint64_t mStart;
    std::string mStream;
    uint16_t mPid;
};

// A clip without entry points, read as a plain file is.
class ReadClip : public ClipKeyFrames {
  public:
    explicit ReadClip(const std::string& path) {
        AVFormatContext* context = nullptr;
        if (openLocalInput(path.c_str(), &context) != 0) {
            closeInput(&context);
            return;
        }
        mInput.reset(context);
        probeStreams(context);
        mReader = std::make_unique<KeyFrameReader>(context);
    }

    bool firstTime(uint64_t* ticks) override {
        if (!mReader || !mReader->usable()) return false;
        *ticks = toTicks(mReader->firstTime());
        return true;
    }
    KeyFrameReader::Found lastBetween(uint64_t from, uint64_t to, uint64_t* ticks) override {
        return ask(&KeyFrameReader::lastBetween, from, to, ticks);
    }
    KeyFrameReader::Found firstBetween(uint64_t from, uint64_t to, uint64_t* ticks) override {
        return ask(&KeyFrameReader::firstBetween, from, to, ticks);
    }

  private:
    static uint64_t toTicks(double seconds) {
        return seconds > 0 ? static_cast<uint64_t>(std::llround(seconds * kTicks)) : 0;
    }
    // Asked in seconds a hair wider than the ticks, and the answer held to them: a time stamp
    // of another clock converted twice may round either way.
    KeyFrameReader::Found ask(KeyFrameReader::Found (KeyFrameReader::*question)(double, double,
                                                                                double*),
                              uint64_t from, uint64_t to, uint64_t* ticks) {
        if (!mReader || !mReader->usable()) return KeyFrameReader::kFailed;
        double seconds = 0;
        KeyFrameReader::Found found = ((*mReader).*question)(from / kTicks, to / kTicks, &seconds);
        if (found == KeyFrameReader::kFound) *ticks = toTicks(seconds);
        return found;
    }

    Input mInput;
    std::unique_ptr<KeyFrameReader> mReader;
};

// The entry points of the clip's first mapped stream, in order; none when it has no map.
std::vector<EntryPoint> entryPoints(const CLPI_CL& clip, uint16_t* pid) {
    std::vector<EntryPoint> points;
    const CLPI_CPI& cpi = clip.cpi;
    for (unsigned e = 0; e < cpi.num_stream_pid && cpi.entry != nullptr; ++e) {
        const CLPI_EP_MAP_ENTRY& map = cpi.entry[e];
        if (map.num_ep_fine <= 0 || map.num_ep_coarse <= 0 || map.fine == nullptr ||
            map.coarse == nullptr)
            continue;
        int coarse = 0;
        for (int fine = 0; fine < map.num_ep_fine; ++fine) {
            while (coarse + 1 < map.num_ep_coarse && map.coarse[coarse + 1].ref_ep_fine_id <= fine)
                ++coarse;
            const uint64_t pts = (uint64_t(map.coarse[coarse].pts_ep & ~0x01) << 19) +
                                 (uint64_t(map.fine[fine].pts_ep) << 9);
            const uint32_t packet = (uint32_t(map.coarse[coarse].spn_ep) & ~0x1FFFFu) +
                                    (uint32_t(map.fine[fine].spn_ep) & 0x1FFFFu);
            points.push_back({pts, packet});
        }
        *pid = map.pid;
        break;
    }
    std::sort(points.begin(), points.end(),
              [](const EntryPoint& a, const EntryPoint& b) { return a.pts < b.pts; });
    return points;
}

uint64_t presentationStart(const CLPI_CL& clip) {
    const CLPI_SEQ_INFO& sequences = clip.sequence;
    if (sequences.num_atc_seq == 0 || sequences.atc_seq == nullptr ||
        sequences.atc_seq[0].num_stc_seq == 0 || sequences.atc_seq[0].stc_seq == nullptr)
        return 0;
    return uint64_t(sequences.atc_seq[0].stc_seq[0].presentation_start_time) * 2;
}

std::unique_ptr<ClipKeyFrames> openClipKeyFrames(void* disc, const std::string& id) {
    const BluRayLibrary* library = blurayLibrary();
    std::string info = bluRayFile(disc, "CLIPINF", id + ".clpi");
    std::string video = bluRayFile(disc, "STREAM", id + ".m2ts");
    if (library != nullptr && !info.empty()) {
        std::unique_ptr<CLPI_CL, void (*)(CLPI_CL*)> clip(library->bd_read_clpi(info.c_str()),
                                                          library->bd_free_clpi);
        uint16_t pid = 0;
        std::vector<EntryPoint> points;
        if (clip) points = entryPoints(*clip, &pid);
        if (!points.empty() && !video.empty())
            return std::make_unique<MappedClip>(std::move(points), presentationStart(*clip), video,
                                                pid);
    }
    if (video.empty()) return nullptr;
    return std::make_unique<ReadClip>(video);
}

// One play item on the clip's clock. An item whose in time comes before its clip's first
// presentation time (navigation written without regard to the clip's clock) counts its in
// and out times from that first presentation.
struct PlayItem {
    const TitleClip* title = nullptr;
    ClipKeyFrames* clip = nullptr;
    uint64_t in = 0;
    uint64_t out = 0;  // not included
};

class Timeline {
  public:
    Timeline(void* disc, const std::vector<TitleClip>& title) : mDisc(disc), mTitle(title) {}

    // The item `i` ready to be read; false when its clip cannot be.
    bool item(size_t i, PlayItem& item) {
        const TitleClip& clip = mTitle[i];
        auto it = mClips.find(clip.id);
        if (it == mClips.end())
            it = mClips.emplace(clip.id, openClipKeyFrames(mDisc, clip.id)).first;
        uint64_t first = 0;
        if (!it->second || !it->second->firstTime(&first)) return false;
        uint64_t shift = clip.inTime < first ? first - clip.inTime : 0;
        item = {&clip, it->second.get(), clip.inTime + shift, clip.outTime + shift};
        return true;
    }

  private:
    void* mDisc;
    const std::vector<TitleClip>& mTitle;
    // A clip played by several items is opened once.
    std::map<std::string, std::unique_ptr<ClipKeyFrames>> mClips;
};

double titleSeconds(const PlayItem& item, uint64_t keyFrame) {
    return (item.title->startTime + (keyFrame - item.in)) / kTicks;
}

}  // namespace

bool bluRayTitleKeyFrameTime(void* disc, int64_t seconds, double* keyFrameTime) {
    std::vector<TitleClip> title;
    if (!bluRayMainTitle(disc, title) || title.empty()) return false;
    const uint64_t target = static_cast<uint64_t>(heldSeekSeconds(seconds)) * 90000;
    Timeline timeline(disc, title);
    // The item the time falls in (or the last one begun by then), and back from there.
    size_t current = 0;
    while (current + 1 < title.size() && title[current + 1].startTime <= target) ++current;
    for (size_t i = current + 1; i-- > 0;) {
        PlayItem item;
        if (!timeline.item(i, item)) return false;
        if (item.out <= item.in) continue;
        uint64_t to = item.out - 1;
        if (i == current && target >= item.title->startTime)
            to = std::min(to, item.in + (target - item.title->startTime));
        uint64_t found = 0;
        KeyFrameReader::Found result = item.clip->lastBetween(item.in, to, &found);
        if (result == KeyFrameReader::kFailed) return false;
        if (result == KeyFrameReader::kFound) {
            *keyFrameTime = titleSeconds(item, found);
            return true;
        }
    }
    // Before the title's first key frame.
    for (size_t i = 0; i < title.size(); ++i) {
        PlayItem item;
        if (!timeline.item(i, item)) return false;
        uint64_t found = 0;
        KeyFrameReader::Found result = item.clip->firstBetween(item.in, item.out, &found);
        if (result == KeyFrameReader::kFailed) return false;
        if (result == KeyFrameReader::kFound) {
            *keyFrameTime = titleSeconds(item, found);
            return true;
        }
    }
    return false;
}

}  // namespace zel
