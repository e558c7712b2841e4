// The cues of a Matroska file read where they lie: each row a small file, whether its cue
// times are read, and which.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/seek/MatroskaCues.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// Concatenates the parts in the order given; an empty list gives an empty vector.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An element: its ID as written (length marker included), its size in one byte below 127 and
// in two otherwise, its body.
Bytes element(uint32_t id, const Bytes& body) {
    Bytes bytes;
    // Writes the ID from its highest nonzero byte down, keeping zero bytes once one has been
    // written: 0xEC gives one byte, 0x4DBB gives 4D BB, 0x1A45DFA3 all four.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (id >> shift || !bytes.empty()) bytes.push_back(uint8_t(id >> shift));
    // Sizes up to 126 take the one-byte form: an 8-byte body gives 0x88. A size of 127 would make
    // 0xFF, with every value bit set, which EBML reserves for an unknown size.
    if (body.size() < 127) {
        bytes.push_back(uint8_t(0x80 | body.size()));
    } else {
        // In the two-byte form, 0x40 marks the length and the six bits after it hold the high
        // part, so bodies must stay under 16384 bytes. The 400 cue points of manyCues, 4400 bytes,
        // give 0x51 0x30.
        bytes.push_back(uint8_t(0x40 | body.size() >> 8));
        bytes.push_back(uint8_t(body.size()));
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Big-endian in exactly `bytes` bytes, with higher bytes dropped: number(2000, 2) gives 07 D0.
Bytes number(uint64_t value, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> 8 * i));
    return out;
}

// IDs as they are written, length marker bits included, which is the form element expects.
constexpr uint32_t kEbml = 0x1A45DFA3, kSeekHead = 0x114D9B74, kSeek = 0x4DBB, kSeekId = 0x53AB,
                   kSeekPosition = 0x53AC, kVoid = 0xEC, kInfo = 0x1549A966, kTracks = 0x1654AE6B,
                   kCues = 0x1C53BB6B, kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7;

const Bytes kHeader = element(kEbml, element(0x4282, {'m', 'a', 't', 'r', 'o', 's', 'k', 'a'}));
// A segment whose size is left unknown, as a live recording writes it, and one of 256 bytes.
const Bytes kSegmentOfUnknownSize = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kSegmentOfKnownSize = {0x18, 0x53, 0x80, 0x67, 0x01, 0, 0, 0, 0, 0, 0x01, 0};
// What stands for the clusters between the SeekHead and the cues.
const Bytes kClusters = element(kVoid, Bytes(62, 0));

// `targetTail` goes after the four-byte target ID inside the SeekID, so a row can make an ID
// longer than the Cues ID. The position counts from the first byte after the segment's header:
// file places `first` there, so the SeekHead's size plus the clusters' size is where the cues
// begin.
Bytes seekHead(uint32_t target, uint64_t position, const Bytes& targetTail = {}) {
    Bytes named = number(target, 4);
    named.insert(named.end(), targetTail.begin(), targetTail.end());
    return element(kSeekHead, element(kSeek, join({element(kSeekId, named),
                                                   element(kSeekPosition, number(position, 4))})));
}

// The target and position always take four bytes each, so every SeekHead without a tail has this
// size, 22 bytes, whatever position it names; the default cues position is 22 + 64 = 86.
const size_t kSeekHeadBytes = seekHead(kCues, 0).size();

// A file whose segment opens with `first` (by default a SeekHead naming where the cues lie),
// then the clusters, then `cues`.
Bytes file(const Bytes& cues,
           const Bytes& first = seekHead(kCues, kSeekHeadBytes + kClusters.size()),
           const Bytes& segment = kSegmentOfUnknownSize) {
    return join({kHeader, segment, first, kClusters, cues});
}

// A cue point with one CueTime in `timeBytes` bytes and one CueTrackPositions naming track 1; with
// two time bytes it takes 11 bytes in all.
Bytes cuePoint(uint64_t time, int timeBytes = 2) {
    return element(kCuePoint, join({element(kCueTime, number(time, timeBytes)),
                                    element(kCueTrackPositions, {0xF7, 0x81, 0x01})}));
}

Bytes cues(std::initializer_list<Bytes> points) {
    return element(kCues, join(points));
}

// Built as one body rather than through cues, since an initializer list cannot be filled at run
// time; 400 points come to 4400 bytes of body.
Bytes manyCues(int count) {
    Bytes points;
    for (int i = 0; i < count; ++i) {
        const Bytes point = cuePoint(uint64_t(i) * 1000);
        points.insert(points.end(), point.begin(), point.end());
    }
    return element(kCues, points);
}

const Bytes kThreeCues = cues({cuePoint(0), cuePoint(2000), cuePoint(4000)});

// A file in memory behind the read and seek functions of an AVIOContext, as libavformat's file
// protocol stands behind a demuxer's.
struct MemoryFile {
    Bytes bytes;
    size_t at = 0;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* in = static_cast<MemoryFile*>(opaque);
        // Serves what is left from `at`, at most `size` bytes; at the end it returns AVERROR_EOF
        // instead of 0.
        const size_t count = std::min(in->bytes.size() - in->at, size_t(size));
        if (count == 0) return AVERROR_EOF;
        std::memcpy(buffer, in->bytes.data() + in->at, count);
        in->at += count;
        return int(count);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* in = static_cast<MemoryFile*>(opaque);
        // AVSEEK_SIZE asks for the length without moving.
        if (whence == AVSEEK_SIZE) return int64_t(in->bytes.size());
        // Only absolute seeks inside the file, its end included, are taken; anything else fails
        // with -1 and leaves `at` where it was.
        if (whence != SEEK_SET || offset < 0 || size_t(offset) > in->bytes.size()) return -1;
        in->at = size_t(offset);
        return offset;
    }
};

class Input {
  public:
    // Wraps the bytes in a read-only AVIOContext; without `seekable` no seek function is given, so
    // the context cannot seek back.
    explicit Input(Bytes bytes, bool seekable = true) : mFile{std::move(bytes)} {
        // A buffer far smaller than the files makes reads refill it many times and leaves the
        // memory file ahead of what the context has handed out.
        constexpr int kBufferBytes = 32;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        mContext = avio_alloc_context(buffer, kBufferBytes, 0, &mFile, MemoryFile::read, nullptr,
                                      seekable ? MemoryFile::seek : nullptr);
        // If the context is not made, the buffer still has to be freed here.
        if (!mContext) av_free(buffer);
    }
    ~Input() {
        // The buffer is freed through the context because the context may hold another buffer by
        // now; avio_context_free frees only the context itself.
        if (mContext) av_freep(&mContext->buffer);
        avio_context_free(&mContext);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    AVIOContext* context() const { return mContext; }
    // Where the memory file stands, which can run ahead of the context's own position by what its
    // buffer holds.
    size_t fileOffset() const { return mFile.at; }

  private:
    MemoryFile mFile;
    AVIOContext* mContext = nullptr;
};

// `read` is what readCueTimesInPlace must answer; `times` is compared only when it is true.
struct CuesCase {
    const char* rule;
    Bytes bytes;
    bool read;
    std::vector<int64_t> times;
};

void PrintTo(const CuesCase& c, std::ostream* os) {
    *os << c.rule;
}

class CuesInPlace : public testing::TestWithParam<CuesCase> {};

TEST_P(CuesInPlace, AreReadWholeOrNotAtAll) {
    const CuesCase& c = GetParam();
    Input input(c.bytes);
    ASSERT_NE(input.context(), nullptr);
    std::vector<int64_t> times;
    bool restored = false;
    // `restored` must be set in every row, whether the cues were read or not.
    EXPECT_EQ(zel::readCueTimesInPlace(input.context(), &times, &restored), c.read);
    EXPECT_TRUE(restored);
    if (c.read) {
        EXPECT_EQ(times, c.times);
    }
}

// Four bytes: 0xEC, 0x82 and two zeros; a SeekHead after it names the cues four bytes further on,
// at 90.
const Bytes kVoidOfTwo = element(kVoid, {0, 0});

// Rows that give their own SeekHead recount the cues' position: a one-byte tail in the SeekID adds
// one byte to the SeekHead and so one to the position.
INSTANTIATE_TEST_SUITE_P(
    Files, CuesInPlace,
    testing::Values(
        CuesCase{"NamedByTheSeekHead", file(kThreeCues), true, {0, 2000, 4000}},
        CuesCase{
            "AfterAVoidOpeningTheSegment",
            file(kThreeCues, join({kVoidOfTwo, seekHead(kCues, kVoidOfTwo.size() + kSeekHeadBytes +
                                                                   kClusters.size())})),
            true,
            {0, 2000, 4000}},
        CuesCase{"InASegmentOfKnownSize",
                 file(kThreeCues, seekHead(kCues, kSeekHeadBytes + kClusters.size()),
                      kSegmentOfKnownSize),
                 true,
                 {0, 2000, 4000}},
        CuesCase{"OtherElementsAmongTheCuePointsArePassedOver",
                 file(cues({cuePoint(0), element(kVoid, {0}), cuePoint(7)})),
                 true,
                 {0, 7}},
        CuesCase{"SegmentNotOpenedByASeekHead",
                 file(kThreeCues, element(kInfo, {0x2A, 0xD7, 0x81, 1})),
                 false,
                 {}},
        CuesCase{"SeekHeadNamingNoCues",
                 file(kThreeCues, seekHead(kTracks, kSeekHeadBytes + kClusters.size())),
                 false,
                 {}},
        CuesCase{"SeekIdWithBytesAfterTheCuesId",
                 file(kThreeCues, seekHead(kCues, kSeekHeadBytes + 1 + kClusters.size(), {0})),
                 false,
                 {}},
        CuesCase{"CuesPositionPastTheFile", file(kThreeCues, seekHead(kCues, 100000)), false, {}},
        CuesCase{"CuesLongerThanAFewKilobytes", file(manyCues(400)), false, {}},
        CuesCase{"CuePointWithoutATime",
                 file(cues({cuePoint(0),
                            element(kCuePoint, element(kCueTrackPositions, {0xF7, 0x81, 0x01}))})),
                 false,
                 {}},
        CuesCase{"CueTimeOfEightBytes", file(cues({cuePoint(5, 8)})), false, {}},
        CuesCase{"CuePointReachingPastTheCues",
                 file(join({Bytes{0x1C, 0x53, 0xBB, 0x6B, 0x85}, cuePoint(0)})),
                 false,
                 {}},
        CuesCase{"NotAnEbmlFile", join({Bytes{'R', 'I', 'F', 'F'}, file(kThreeCues)}), false, {}}),
    [](const testing::TestParamInfo<CuesCase>& info) { return info.param.rule; });

// Nothing is read from an input that cannot seek back.
TEST(CuesInPlace, AnInputThatCannotSeekIsLeftAlone) {
    // No seek function is given, so the call has no way to return to where the input stood.
    Input input(file(kThreeCues), false);
    std::vector<int64_t> times;
    bool restored = false;
    EXPECT_FALSE(zel::readCueTimesInPlace(input.context(), &times, &restored));
    EXPECT_TRUE(restored);
    // Not even a buffer fill reached the memory file.
    EXPECT_EQ(input.fileOffset(), 0u);
}

// The input is put back where its buffer ends: the demuxer reads on as if nothing had been
// read.
TEST(CuesInPlace, ReadingGoesOnWhereItStood) {
    const Bytes bytes = file(kThreeCues);
    Input input(bytes);
    // Taking ten bytes leaves the context at 10, while its 32-byte buffer has pulled the memory
    // file to 32.
    uint8_t head[10];
    ASSERT_EQ(avio_read(input.context(), head, sizeof head), int(sizeof head));
    std::vector<int64_t> times;
    bool restored = false;
    ASSERT_TRUE(zel::readCueTimesInPlace(input.context(), &times, &restored));
    EXPECT_TRUE(restored);
    Bytes rest(bytes.size() - sizeof head);
    // Reading the rest after the call must give the file's bytes from 10 on, so the context is
    // back at 10 with no gap or repeat.
    ASSERT_EQ(avio_read(input.context(), rest.data(), int(rest.size())), int(rest.size()));
    EXPECT_EQ(rest, Bytes(bytes.begin() + sizeof head, bytes.end()));
}

}  // namespace
