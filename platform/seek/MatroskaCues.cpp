// libavformat reads a file's cues only on its first seek, and a seek drops the packets probing
// read ahead, which the walk would otherwise start from. Where the cues, once read, could not
// reach the asked time, that seek only makes the walk read the start of the file twice. The
// cues' own elements tell: the SeekHead at the segment's start names where they lie, and their
// first bytes hold every cue point when there are few. They are read through the input's own
// read and seek functions, and the input is put back where its buffer ends: what the buffer
// holds stays valid, and the demuxer reads on as if nothing had been read.
#include "platform/seek/MatroskaCues.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

namespace zel {
namespace {

// Bytes read at the start of the file, where an EBML header and a SeekHead fit, and at the
// cues, where a handful of cue points fit: with more than that the cues are left to
// libavformat.
constexpr int kHeadBytes = 1024;
constexpr int kCueBytes = 4096;

struct Peek {
    std::vector<uint8_t> bytes;
    bool restored = true;  // the input is back where its buffer ends
};

Peek peekAt(AVIOContext* input, int64_t position, int size) {
    Peek peek;
    if (input->read_packet == nullptr || input->seek == nullptr || input->write_flag ||
        !(input->seekable & AVIO_SEEKABLE_NORMAL))
        return peek;
    peek.restored = false;
    if (input->seek(input->opaque, position, SEEK_SET) == position) {
        peek.bytes.resize(size_t(size));
        int got = 0;
        while (got < size) {
            const int result =
                input->read_packet(input->opaque, peek.bytes.data() + got, size - got);
            if (result <= 0) break;
            got += result;
        }
        peek.bytes.resize(size_t(got));
    }
    peek.restored = input->seek(input->opaque, input->pos, SEEK_SET) == input->pos;
    return peek;
}

struct Element {
    uint64_t id = 0;
    size_t body = 0;  // offsets in the bytes read
    size_t end = 0;
};

// An EBML number: the length marker kept for an element ID, dropped for a size; false past the
// bytes, for a size of unknown length, or for an ID longer than four bytes.
bool readNumber(const std::vector<uint8_t>& bytes, size_t* at, bool id, uint64_t* value) {
    if (*at >= bytes.size() || bytes[*at] == 0) return false;
    int length = 1;
    while (!(bytes[*at] & (0x80 >> (length - 1)))) ++length;
    if ((id && length > 4) || *at + length > bytes.size()) return false;
    uint64_t number = id ? bytes[*at] : bytes[*at] & (0xFF >> length);
    bool allOnes = number == uint64_t(0xFF >> length);
    for (int i = 1; i < length; ++i) {
        number = number << 8 | bytes[*at + i];
        allOnes = allOnes && bytes[*at + i] == 0xFF;
    }
    if (!id && allOnes) return false;
    *at += length;
    *value = number;
    return true;
}

// The element at `at` whose body lies within the bytes read and within `limit`.
bool readElement(const std::vector<uint8_t>& bytes, size_t at, size_t limit, Element* element) {
    uint64_t size = 0;
    if (!readNumber(bytes, &at, true, &element->id) || !readNumber(bytes, &at, false, &size) ||
        at > limit || size > limit - at)
        return false;
    element->body = at;
    element->end = at + size;
    return element->end <= bytes.size();
}

uint64_t readUnsigned(const std::vector<uint8_t>& bytes, const Element& element) {
    uint64_t value = 0;
    for (size_t i = element.body; i < element.end; ++i) value = value << 8 | bytes[i];
    return value;
}

constexpr uint64_t kEbmlId = 0x1A45DFA3;
constexpr uint64_t kSegmentId = 0x18538067;
constexpr uint64_t kSeekHeadId = 0x114D9B74;
constexpr uint64_t kSeekId = 0x4DBB;
constexpr uint64_t kSeekIdId = 0x53AB;
constexpr uint64_t kSeekPositionId = 0x53AC;
constexpr uint64_t kVoidId = 0xEC;
constexpr uint64_t kCrcId = 0xBF;
constexpr uint64_t kCuesId = 0x1C53BB6B;
constexpr uint64_t kCuePointId = 0xBB;
constexpr uint64_t kCueTimeId = 0xB3;

// Where the cues lie in the file, as the SeekHead opening the segment names them; -1 when the
// file does not begin that way.
int64_t cuesPosition(AVIOContext* input, bool* restored) {
    Peek head = peekAt(input, 0, kHeadBytes);
    *restored = head.restored;
    const std::vector<uint8_t>& bytes = head.bytes;
    Element element;
    if (!readElement(bytes, 0, bytes.size(), &element) || element.id != kEbmlId) return -1;
    size_t at = element.end;
    uint64_t id = 0;
    if (!readNumber(bytes, &at, true, &id) || id != kSegmentId || at >= bytes.size() ||
        bytes[at] == 0)
        return -1;
    // The segment's size may be left unknown: only where its body begins counts.
    int length = 1;
    while (!(bytes[at] & (0x80 >> (length - 1)))) ++length;
    const size_t segment = at + length;
    for (at = segment; readElement(bytes, at, bytes.size(), &element); at = element.end) {
        if (element.id == kVoidId || element.id == kCrcId) continue;
        if (element.id != kSeekHeadId) return -1;
        Element seek;
        for (size_t in = element.body; readElement(bytes, in, element.end, &seek); in = seek.end) {
            if (seek.id != kSeekId) continue;
            bool cues = false;
            int64_t position = -1;
            Element field;
            for (size_t f = seek.body; readElement(bytes, f, seek.end, &field); f = field.end) {
                if (field.id == kSeekIdId) {
                    size_t named = field.body;
                    uint64_t target = 0;
                    cues = readNumber(bytes, &named, true, &target) && named == field.end &&
                           target == kCuesId;
                } else if (field.id == kSeekPositionId && field.end - field.body <= 7) {
                    position = int64_t(readUnsigned(bytes, field));
                }
            }
            if (cues && position >= 0) return int64_t(segment) + position;
        }
        return -1;
    }
    return -1;
}

}  // namespace

bool readCueTimesInPlace(AVIOContext* input, std::vector<int64_t>* times, bool* restored) {
    const int64_t at = cuesPosition(input, restored);
    if (at < 0 || !*restored) return false;
    Peek cues = peekAt(input, at, kCueBytes);
    *restored = cues.restored;
    const std::vector<uint8_t>& bytes = cues.bytes;
    Element element;
    if (!readElement(bytes, 0, bytes.size(), &element) || element.id != kCuesId) return false;
    Element point;
    size_t next = element.body;
    for (; readElement(bytes, next, element.end, &point); next = point.end) {
        if (point.id != kCuePointId) continue;
        int64_t time = -1;
        Element field;
        for (size_t f = point.body; readElement(bytes, f, point.end, &field); f = field.end) {
            if (field.id == kCueTimeId && field.end - field.body <= 7)
                time = int64_t(readUnsigned(bytes, field));
        }
        if (time < 0) return false;
        times->push_back(time);
    }
    return next == element.end;
}

}  // namespace zel
