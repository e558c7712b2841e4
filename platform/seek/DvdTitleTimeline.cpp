// A DVD title keeps its own clock: a cell starts where the cells played before it end (their
// playback times added up, as the information files give them), whatever its time stamps say.
// Authored discs restart their time stamps per cell or per VOB, and a title that runs through
// several program chains starts each chain's stamps afresh, so the stamps of two cells cannot
// be compared. Each cell is therefore read as a program stream of its own, through the
// library's reader of its title set's VOB files (which counts sectors across the files as the
// information files do; a feature split across title sets has cells in more than one), and a key
// frame is placed at its cell's start in the title plus its own offset from the cell's first
// presentation time. A cell of an interleaved block (angles, seamless branches) is read through its
// own units only, as its navigation packs link them.
#include "platform/seek/DvdTitleTimeline.h"

#include <dvdread/dvd_reader.h>

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "base/LocalOpen.h"
#include "platform/disc/DiscTitles.h"
#include "platform/disc/dvd/DvdTitles.h"
#include "platform/seek/KeyFrameSeek.h"
#include "platform/seek/SeekTarget.h"

namespace zel {
namespace {

constexpr int64_t kSectorBytes = DVD_VIDEO_LB_LEN;
constexpr int kReaderBytes = 32 * kSectorBytes;
constexpr double kTicks = 90000.0;
// Wider than any key frame's distance from its cell's time: a question about a whole cell.
constexpr double kWholeCell = 1e9;

// A stretch of a cell's sectors that lie one after the other.
struct Extent {
    int64_t first;
    int64_t sectors;
};

// One cell's sectors as one run of bytes.
struct CellStream {
    dvd_file_t* vobs = nullptr;
    std::vector<Extent> extents;
    std::vector<int64_t> extentStart;  // each extent's first sector in the run
    int64_t sectors = 0;
    int64_t position = 0;  // bytes
    AVIOInterruptCB deadline{};
    unsigned char sector[kSectorBytes];
};

int readCell(void* opaque, uint8_t* buffer, int size) {
    auto& stream = *static_cast<CellStream*>(opaque);
    if (stream.deadline.callback != nullptr && stream.deadline.callback(stream.deadline.opaque))
        return AVERROR_EXIT;
    if (stream.position >= stream.sectors * kSectorBytes) return AVERROR_EOF;
    const int64_t logical = stream.position / kSectorBytes;
    const int64_t within = stream.position % kSectorBytes;
    const size_t extent =
        std::upper_bound(stream.extentStart.begin(), stream.extentStart.end(), logical) -
        stream.extentStart.begin() - 1;
    const int64_t extentEnd = stream.extentStart[extent] + stream.extents[extent].sectors;
    const int64_t physical = stream.extents[extent].first + (logical - stream.extentStart[extent]);
    if (within == 0 && size >= kSectorBytes) {
        const int64_t count = std::min<int64_t>(size / kSectorBytes, extentEnd - logical);
        if (DVDReadBlocks(stream.vobs, static_cast<int>(physical), static_cast<size_t>(count),
                          buffer) != count)
            return AVERROR(EIO);
        stream.position += count * kSectorBytes;
        return static_cast<int>(count * kSectorBytes);
    }
    if (DVDReadBlocks(stream.vobs, static_cast<int>(physical), 1, stream.sector) != 1)
        return AVERROR(EIO);
    const int count = static_cast<int>(std::min<int64_t>(size, kSectorBytes - within));
    std::copy(stream.sector + within, stream.sector + within + count, buffer);
    stream.position += count;
    return count;
}

int64_t seekCell(void* opaque, int64_t offset, int whence) {
    auto& stream = *static_cast<CellStream*>(opaque);
    const int64_t size = stream.sectors * kSectorBytes;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += stream.position;
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return -1;
    }
    if (offset < 0) return -1;
    stream.position = offset;
    return offset;
}

struct ReaderFree {
    void operator()(AVIOContext* reader) const {
        av_freep(&reader->buffer);
        avio_context_free(&reader);
    }
};
using Reader = std::unique_ptr<AVIOContext, ReaderFree>;

struct InputClose {
    void operator()(AVFormatContext* context) const { closeInput(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputClose>;

uint32_t bigEndian32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// The navigation pack's data search packet: the end of its interleaved unit and the start of
// the next unit of the same cell, both counted from the pack's own sector.
constexpr size_t kUnitEnd = 0x429;
constexpr size_t kNextUnit = 0x42D;
constexpr uint32_t kNoUnit = 0x7FFFFFFF;
// More units than a cell of a real disc holds (one a second over nine hours).
constexpr int kMostUnits = 1 << 15;

// The sectors a cell plays: the whole of it, or the units of an interleaved cell, from its
// first unit (which the information file bounds) on through the unit each unit's navigation
// pack names next, while they lie inside the cell and move forward. One sector is read per
// unit.
std::vector<Extent> cellExtents(dvd_file_t* vobs, const DvdCell& cell) {
    const std::vector<Extent> whole{
        {cell.firstSector, int64_t(cell.lastSector) - cell.firstSector + 1}};
    if (!cell.interleaved || cell.firstUnitEnd < cell.firstSector ||
        cell.firstUnitEnd >= cell.lastSector)
        return whole;
    std::vector<Extent> units;
    int64_t start = cell.firstSector;
    int64_t end = cell.firstUnitEnd;
    unsigned char nav[kSectorBytes];
    for (int unit = 0; unit < kMostUnits; ++unit) {
        units.push_back({start, end - start + 1});
        if (DVDReadBlocks(vobs, static_cast<int>(start), 1, nav) != 1 || !isDvdNavigationPack(nav))
            break;
        const uint32_t next = bigEndian32(nav + kNextUnit);
        if (next == 0 || next == kNoUnit || start + next <= end || start + next > cell.lastSector)
            break;
        start += next;
        if (DVDReadBlocks(vobs, static_cast<int>(start), 1, nav) != 1 || !isDvdNavigationPack(nav))
            break;
        end = std::min<int64_t>(start + bigEndian32(nav + kUnitEnd), cell.lastSector);
    }
    return units;
}

// The key frames of one cell on the cell's own clock. Members are released in reverse order:
// the key-frame reader, the container, its byte reader, then the stream it reads.
class CellKeyFrames {
  public:
    CellKeyFrames(dvd_file_t* vobs, const DvdCell& cell) {
        mStream = std::make_unique<CellStream>();
        mStream->vobs = vobs;
        mStream->extents = cellExtents(vobs, cell);
        for (const Extent& extent : mStream->extents) {
            mStream->extentStart.push_back(mStream->sectors);
            mStream->sectors += extent.sectors;
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(kReaderBytes));
        if (buffer == nullptr) return;
        mReader.reset(avio_alloc_context(buffer, kReaderBytes, 0, mStream.get(), readCell, nullptr,
                                         seekCell));
        if (!mReader) {
            av_free(buffer);
            return;
        }
        AVFormatContext* context = nullptr;
        if (openReaderInput(mReader.get(), &mStream->deadline, &context) != 0) {
            closeInput(&context);
            return;
        }
        mInput.reset(context);
        probeStreams(context);
        mKeyFrames = std::make_unique<KeyFrameReader>(context);
    }

    bool usable() const { return mKeyFrames && mKeyFrames->usable(); }
    // The cell's first presentation time, from which its key frames are counted.
    double zero() const { return mKeyFrames->firstTime(); }
    KeyFrameReader::Found lastUpTo(double offset, double* found) {
        const double zero = mKeyFrames->firstTime();
        KeyFrameReader::Found result = mKeyFrames->lastBetween(zero, zero + offset, found);
        if (result == KeyFrameReader::kFound) *found -= zero;
        return result;
    }
    KeyFrameReader::Found first(double* found) {
        const double zero = mKeyFrames->firstTime();
        KeyFrameReader::Found result = mKeyFrames->firstBetween(zero, zero + kWholeCell, found);
        if (result == KeyFrameReader::kFound) *found -= zero;
        return result;
    }

  private:
    std::unique_ptr<CellStream> mStream;
    Reader mReader;
    Input mInput;
    std::unique_ptr<KeyFrameReader> mKeyFrames;
};

}  // namespace

bool dvdTitleKeyFrameTime(const std::string& path, int64_t seconds, double* keyFrameTime) {
    std::unique_ptr<DvdTitle> title = openDvdMainTitle(path);
    if (!title || title->cells.empty()) return false;
    const std::vector<DvdCell>& cells = title->cells;
    std::vector<uint64_t> start;  // each cell's start in the title, 90 kHz
    uint64_t length = 0;
    for (const DvdCell& cell : cells) {
        start.push_back(length);
        length += cell.ticks;
    }
    const uint64_t target = static_cast<uint64_t>(heldSeekSeconds(seconds)) * 90000;
    // The cell the time falls in (or the last one begun by then), and back from there. A time
    // that falls in a cell before its first key frame lands on the last key frame before it.
    size_t current = 0;
    while (current + 1 < cells.size() && start[current + 1] <= target) ++current;
    const bool pastEnd = target >= length;
    for (size_t i = current + 1; i-- > 0;) {
        CellKeyFrames cell(title->vobsOf(cells[i]), cells[i]);
        if (!cell.usable()) return false;
        const double offset = i == current && !pastEnd ? (target - start[i]) / kTicks : kWholeCell;
        double found = 0;
        KeyFrameReader::Found result = cell.lastUpTo(offset, &found);
        if (result == KeyFrameReader::kFailed) return false;
        if (result == KeyFrameReader::kFound) {
            *keyFrameTime = std::max(0.0, start[i] / kTicks + found);
            return true;
        }
    }
    // Before the title's first key frame.
    for (size_t i = 0; i < cells.size(); ++i) {
        CellKeyFrames cell(title->vobsOf(cells[i]), cells[i]);
        if (!cell.usable()) return false;
        double found = 0;
        KeyFrameReader::Found result = cell.first(&found);
        if (result == KeyFrameReader::kFailed) return false;
        if (result == KeyFrameReader::kFound) {
            *keyFrameTime = std::max(0.0, start[i] / kTicks + found);
            return true;
        }
    }
    return false;
}

}  // namespace zel
