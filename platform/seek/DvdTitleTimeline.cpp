// A DVD title is read as one program stream made of its cells, in the order the program
// chain plays them, through the library's reader of a title set's VOB files (which counts
// sectors across the files as the information files do).
#include "platform/seek/DvdTitleTimeline.h"

#include <dvdread/dvd_reader.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "base/LocalOpen.h"
#include "platform/disc/DiscTitles.h"
#include "platform/seek/KeyFrameSeek.h"

namespace zel {
namespace {

constexpr int64_t kSectorBytes = DVD_VIDEO_LB_LEN;
constexpr int kReaderBytes = 32 * kSectorBytes;

// The title's cells as one run of bytes.
struct CellStream {
    dvd_file_t* vobs = nullptr;
    std::vector<DvdCell> cells;
    std::vector<int64_t> cellStart;  // first sector of each cell in the run
    int64_t sectors = 0;
    int64_t position = 0;  // bytes
    AVIOInterruptCB deadline{};
    unsigned char sector[kSectorBytes];
};

int readCells(void* opaque, uint8_t* buffer, int size) {
    auto& stream = *static_cast<CellStream*>(opaque);
    if (stream.deadline.callback != nullptr && stream.deadline.callback(stream.deadline.opaque))
        return AVERROR_EXIT;
    if (stream.position >= stream.sectors * kSectorBytes) return AVERROR_EOF;
    const int64_t logical = stream.position / kSectorBytes;
    const int64_t within = stream.position % kSectorBytes;
    size_t cell = std::upper_bound(stream.cellStart.begin(), stream.cellStart.end(), logical) -
                  stream.cellStart.begin() - 1;
    const int64_t cellEnd =
        cell + 1 < stream.cellStart.size() ? stream.cellStart[cell + 1] : stream.sectors;
    const int64_t physical = stream.cells[cell].firstSector + (logical - stream.cellStart[cell]);
    if (within == 0 && size >= kSectorBytes) {
        const int64_t count = std::min<int64_t>(size / kSectorBytes, cellEnd - logical);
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

int64_t seekCells(void* opaque, int64_t offset, int whence) {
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

}  // namespace

bool dvdTitleKeyFrameTime(const std::string& path, int64_t seconds, double* keyFrameTime) {
    std::unique_ptr<DvdTitle> title = openDvdMainTitle(path);
    if (!title) return false;
    CellStream stream;
    stream.vobs = title->vobs;
    stream.cells = title->cells;
    for (const DvdCell& cell : stream.cells) {
        stream.cellStart.push_back(stream.sectors);
        stream.sectors += int64_t(cell.lastSector) - cell.firstSector + 1;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReaderBytes));
    if (buffer == nullptr) return false;
    Reader reader(
        avio_alloc_context(buffer, kReaderBytes, 0, &stream, readCells, nullptr, seekCells));
    if (!reader) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* context = nullptr;
    if (openReaderInput(reader.get(), &stream.deadline, &context) != 0) {
        closeInput(&context);
        return false;
    }
    Input input(context);
    probeStreams(context);
    return findKeyFrameTime(context, seconds, keyFrameTime);
}

}  // namespace zel
