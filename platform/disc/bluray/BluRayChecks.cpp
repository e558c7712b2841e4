// libbluray reads a navigation file through a bit reader that answers zeros past the file's
// end, and walks every count that the file gives without asking whether the file holds the
// entries: past the end, each field it reads costs a seek and a read of the file. A count of
// 65,535 sub-paths in a playlist of some hundred bytes so costs seconds per parse, and the 32-bit
// count of a clip's extent start points (extension data 2.4) makes the library allocate up to
// 16 GiB and read for hours. So every table that the library walks must lie inside the file;
// a file that fails counts as missing, as a damaged one does.
#include "platform/disc/bluray/BluRayChecks.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "services/MediaServices.h"

namespace zel {
namespace {

// The file's bytes as the library's reader sees them: fields past the end read as zero.
class Fields {
  public:
    Fields(const uint8_t* bytes, uint64_t size) : mBytes(bytes), mSize(size) {}

    uint64_t size() const { return mSize; }
    bool holds(uint64_t offset, uint64_t length) const {
        return offset <= mSize && length <= mSize - offset;
    }
    uint32_t u8(uint64_t offset) const { return read(offset, 1); }
    uint32_t u16(uint64_t offset) const { return read(offset, 2); }
    uint32_t u32(uint64_t offset) const { return read(offset, 4); }

  private:
    uint32_t read(uint64_t offset, unsigned width) const {
        uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = value << 8 | (holds(offset + i, 1) ? mBytes[offset + i] : 0);
        return value;
    }

    const uint8_t* mBytes;
    uint64_t mSize;
};

// Both kinds of file keep their addresses in a 40-byte head after the type and version.
constexpr uint64_t kHeadBytes = 40;

// Extension data: a 12-byte head ending in the entry count, then 12-byte entries (ids, start
// relative to the block, length). The library stops at the first entry that reaches past the
// end, as here, and hands each other one to `entryInside` (data offset, the ids).
template <typename EntryCheck>
bool extensionsInside(const Fields& file, uint64_t start, EntryCheck entryInside) {
    if (start == 0 || !file.holds(start, 12)) return true;
    const uint64_t entries = file.u8(start + 11);
    if (!file.holds(start + 12, 12 * entries)) return true;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = start + 12 + 12 * i;
        const uint64_t dataStart = start + file.u32(entry + 4);
        if (!file.holds(dataStart, file.u32(entry + 8))) return true;
        if (!entryInside(dataStart, file.u16(entry), file.u16(entry + 2))) return false;
    }
    return true;
}

// Program info: a 6-byte head ending in the program count; each program 8 bytes ending in
// its stream count, each stream a pid and its attributes with their own length byte.
bool programsInside(const Fields& file, uint64_t start) {
    uint64_t at = start + 6;
    for (uint32_t program = file.u8(start + 5); program > 0; --program) {
        if (!file.holds(at, 8)) return false;
        uint32_t streams = file.u8(at + 6);
        at += 8;
        for (; streams > 0; --streams) {
            if (!file.holds(at, 3)) return false;
            at += 3 + file.u8(at + 2);
            if (!file.holds(at, 0)) return false;
        }
    }
    return true;
}

// Sequence info: a 6-byte head ending in the count of ATC sequences, each 6 bytes ending in its
// count of 14-byte STC sequences.
bool sequencesInside(const Fields& file, uint64_t start) {
    uint64_t at = start + 6;
    for (uint32_t sequence = file.u8(start + 5); sequence > 0; --sequence) {
        if (!file.holds(at, 6)) return false;
        at += 6 + 14ull * file.u8(at + 4);
        if (!file.holds(at, 0)) return false;
    }
    return true;
}

// Entry point map: a length (0: none), 2 bytes of type, a byte and the count of 12-byte stream
// entries, each giving its coarse (8-byte) and fine (4-byte) entry counts and where they lie.
bool entryPointsInside(const Fields& file, uint64_t start) {
    if (file.u32(start) == 0) return true;
    const uint64_t map = start + 6;
    const uint64_t streams = file.u8(start + 7);
    if (!file.holds(start + 8, 12 * streams)) return false;
    for (uint64_t i = 0; i < streams; ++i) {
        const uint64_t entry = start + 8 + 12 * i;
        const uint64_t coarse = file.u32(entry + 2) >> 2 & 0xFFFF;
        const uint64_t fine = file.u32(entry + 4) & 0x3FFFF;
        const uint64_t table = map + file.u32(entry + 8);
        if (!file.holds(table, 4 + 8 * coarse)) return false;
        if (!file.holds(table + file.u32(table), 4 * fine)) return false;
    }
    return true;
}

bool clipTablesInside(const Fields& file) {
    if (!file.holds(0, kHeadBytes)) return true;
    auto extensionInside = [&file](uint64_t data, uint32_t id1, uint32_t id2) {
        if (id1 != 2) return true;
        if (id2 == 4) return file.holds(data + 8, 4ull * file.u32(data + 4));  // extent starts
        if (id2 == 5) return programsInside(file, data);                       // program info SS
        if (id2 == 6) return entryPointsInside(file, data);                    // CPI SS
        return true;
    };
    return extensionsInside(file, file.u32(24), extensionInside) &&
           sequencesInside(file, file.u32(8)) && programsInside(file, file.u32(12)) &&
           entryPointsInside(file, file.u32(16));
}

// Sub-paths: each a 32-bit length and that many bytes (their items check their own lengths).
bool subPathsInside(const Fields& file, uint64_t at, uint32_t count) {
    for (; count > 0; --count) {
        if (!file.holds(at, 4)) return false;
        at += 4 + uint64_t(file.u32(at));
        if (!file.holds(at, 0)) return false;
    }
    return true;
}

bool playlistTablesInside(const Fields& file) {
    if (!file.holds(0, kHeadBytes)) return true;
    // The play list: length, 2 reserved bytes, the play item and sub-path counts, then the
    // play items (each a 16-bit length and that many bytes) and the sub-paths.
    const uint64_t list = file.u32(8);
    uint64_t at = list + 10;
    for (uint32_t item = file.u16(list + 6); item > 0; --item) {
        if (!file.holds(at, 2)) return false;
        at += 2 + file.u16(at);
        if (!file.holds(at, 0)) return false;
    }
    if (!subPathsInside(file, at, file.u16(list + 8))) return false;
    // Marks: length, count, 14 bytes each. libbluray indexes the title's clips by a mark's
    // play item without checking it, so a mark must name a play item the list holds.
    const uint64_t marks = file.u32(12);
    const uint32_t markCount = file.u16(marks + 4);
    if (!file.holds(marks + 6, 14ull * markCount)) return false;
    for (uint32_t mark = 0; mark < markCount; ++mark)
        if (file.u16(marks + 6 + 14ull * mark + 2) >= file.u16(list + 6)) return false;
    auto extensionInside = [&file](uint64_t data, uint32_t id1, uint32_t id2) {
        if (id1 == 2 && id2 == 2) return subPathsInside(file, data + 6, file.u16(data + 4));
        if (id1 != 1 || id2 != 1) return true;
        // Picture-in-picture metadata: 14-byte blocks, each pointing (from the extension's
        // start) at a count of 8-byte entries.
        const uint64_t blocks = file.u16(data + 4);
        if (!file.holds(data + 6, 14 * blocks)) return false;
        for (uint64_t i = 0; i < blocks; ++i) {
            const uint64_t entries = data + file.u32(data + 6 + 14 * i + 10);
            if (!file.holds(entries, 2) || !file.holds(entries + 2, 8ull * file.u16(entries)))
                return false;
        }
        return true;
    };
    return extensionsInside(file, file.u32(16), extensionInside);
}

bool endsWithIgnoringCase(const char* name, const char* suffix) {
    size_t nameLength = strlen(name), suffixLength = strlen(suffix);
    return nameLength >= suffixLength && strcasecmp(name + nameLength - suffixLength, suffix) == 0;
}

bool needsCheck(const char* name) {
    return endsWithIgnoringCase(name, ".mpls") || endsWithIgnoringCase(name, ".clpi");
}

}  // namespace

bool navigationTablesInside(const char* name, const uint8_t* bytes, size_t size) {
    const Fields file(bytes, size);
    if (endsWithIgnoringCase(name, ".mpls")) return playlistTablesInside(file);
    if (endsWithIgnoringCase(name, ".clpi")) return clipTablesInside(file);
    return true;
}

bool readFileBytes(int fd, size_t size, std::vector<uint8_t>& bytes) {
    bytes.resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool navigationFileSound(const char* path, int fd) {
    if (!needsCheck(path)) return true;
    // Read through the caller's descriptor: what is checked is what the library reads.
    if (fd < 0) return false;
    struct stat info;
    std::vector<uint8_t> bytes;
    const bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      readFileBytes(fd, static_cast<size_t>(info.st_size), bytes);
    // (The descriptor stays the caller's.)
    if (read && navigationTablesInside(path, bytes.data(), bytes.size())) return true;
    zelDebugUtilWrapperPrint(
        5, 0, "BluRay", __LINE__, "navigationFileSound",
        "%s: a table reaches past the end of the file or names what it lacks: not read\n", path);
    return false;
}

}  // namespace zel
