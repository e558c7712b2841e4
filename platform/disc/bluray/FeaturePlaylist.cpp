// Discs protected by playlist obfuscation hold tens or hundreds of playlists made of the
// feature's clips in other orders, as long as the feature or longer by a repeated clip, so the
// longest playlist is a decoy; among equals libbluray keeps the last in directory order, which
// differs between a folder, its copy and its image. The disc's own navigation plays the
// feature: title 1's movie object, or first play's, names its playlist. Those files come from
// anyone, so every field is read only once it is known to lie inside its file.
#include "platform/disc/bluray/FeaturePlaylist.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/PathUtil.h"
#include "platform/disc/bluray/BluRayChecks.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

class Bytes {
  public:
    Bytes(const uint8_t* bytes, size_t size) : mBytes(bytes), mSize(size) {}

    bool holds(uint64_t offset, uint64_t length) const {
        return offset <= mSize && length <= mSize - offset;
    }
    // Fields are read only where holds() said so.
    uint32_t u8(uint64_t offset) const { return mBytes[offset]; }
    uint32_t u16(uint64_t offset) const { return u8(offset) << 8 | u8(offset + 1); }
    uint32_t u32(uint64_t offset) const { return u16(offset) << 16 | u16(offset + 2); }
    bool textAt(uint64_t offset, const char* text) const {
        const size_t length = strlen(text);
        return holds(offset, length) && memcmp(mBytes + offset, text, length) == 0;
    }

  private:
    const uint8_t* mBytes;
    size_t mSize;
};

// Every navigation file opens with its type and one of the versions libbluray reads, then
// 32-bit addresses up to byte 40.
constexpr uint64_t kHeadBytes = 40;

bool headIs(const Bytes& file, const char* type) {
    if (!file.holds(0, kHeadBytes) || !file.textAt(0, type)) return false;
    for (const char* version : {"0100", "0200", "0240", "0300"})
        if (file.textAt(4, version)) return true;
    return false;
}

// An entry of index.bdmv: the object type in its top two bits (1 HDMV, 2 BD-J), three bytes
// more, then for an HDMV object the playback type, and the movie object's number at byte 6
// (0xFFFF: none).
constexpr uint32_t kHdmvObject = 1;
constexpr uint64_t kIndexEntryBytes = 12;

int movieObjectOf(const Bytes& file, uint64_t entry) {
    if (file.u8(entry) >> 6 != kHdmvObject) return -1;
    const uint32_t object = file.u16(entry + 6);
    return object == 0xFFFF ? -1 : static_cast<int>(object);
}

// A movie object command: 4 bytes of operation, a destination and a source operand. The
// first byte holds the group (2 bits: 0 branch) and the sub-group (3 bits: 2 play); the second
// whether the destination is a value (top bit; else it names a register) and the branch
// option (low 4 bits: 0 PlayPL, 1 PlayPLatPI, 2 PlayPLatMK, 3 and up no playlist).
constexpr uint64_t kCommandBytes = 12;
constexpr uint32_t kLastPlaylistNumber = 99999;

bool playsPlaylist(const Bytes& file, uint64_t command, uint32_t* playlist) {
    const uint32_t operation = file.u8(command), options = file.u8(command + 1);
    const bool play = (operation >> 3 & 3) == 0 && (operation & 7) == 2 && (options & 0x0F) <= 2;
    if (!play || (options & 0x80) == 0) return false;
    *playlist = file.u32(command + 4);
    return *playlist <= kLastPlaylistNumber;
}

bool isDigit(uint32_t c) {
    return c >= '0' && c <= '9';
}

// The most bytes a navigation file of each kind is read to; the library's file hook refuses
// larger ones the same way (BluRay.cpp).
constexpr off_t kIndexCap = 256 * 1024;
constexpr off_t kMovieObjectCap = 1024 * 1024;
constexpr off_t kPlaylistCap = 4 * 1024 * 1024;

// The whole of a regular file no larger than `cap`; false otherwise (a FIFO, a device, a file
// claiming more than a disc holds, a failed read).
bool readWhole(const std::string& path, off_t cap, std::vector<uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (read && info.st_size > cap) {
        zelDebugUtilWrapperPrint(5, 0, "BluRay", __LINE__, "readWhole",
                                 "%s claims %lld bytes, more than %lld: not read\n", path.c_str(),
                                 static_cast<long long>(info.st_size), static_cast<long long>(cap));
        read = false;
    }
    read = read && readFileBytes(fd, static_cast<size_t>(info.st_size), bytes);
    close(fd);
    return read;
}

// The playlist number of a name "NNNNN.mpls" (any letter case), or -1.
int playlistNumber(const char* name) {
    for (int i = 0; i < 5; ++i)
        if (!isDigit(static_cast<unsigned char>(name[i]))) return -1;
    if (strcasecmp(name + 5, ".mpls") != 0) return -1;
    return atoi(std::string(name, 5).c_str());
}

// Each playlist of folder `folder` by number, as the disc spells its name: the name as
// libbluray asks for it where the disc has it, else the first spelling found, as the
// library's file hook resolves it.
std::map<int, std::string> listPlaylists(const std::string& folder) {
    std::map<int, std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    while (dirent* entry = readdir(dir.get())) {
        const int number = playlistNumber(entry->d_name);
        if (number < 0) continue;
        auto known = names.find(number);
        if (known == names.end())
            names.emplace(number, entry->d_name);
        else if (strcmp(entry->d_name + 5, ".mpls") == 0)
            known->second = entry->d_name;
    }
    return names;
}

const char* describe(FeatureSource source) {
    switch (source) {
        case FeatureSource::kTitleOne:
            return "title 1's movie object plays it";
        case FeatureSource::kFirstPlay:
            return "first play's movie object plays it";
        case FeatureSource::kLongest:
            break;
    }
    return "the longest playlist, the lowest number of equals";
}

}  // namespace

bool readDiscStarts(const uint8_t* bytes, size_t size, DiscStarts& starts) {
    const Bytes file(bytes, size);
    starts = DiscStarts{};
    if (!headIs(file, "INDX")) return false;
    // The index: its length, first play and top menu entries, the title count, the titles.
    const uint64_t index = file.u32(8);
    if (!file.holds(index, 4 + 2 * kIndexEntryBytes + 2) || !file.holds(index + 4, file.u32(index)))
        return false;
    starts.firstPlayObject = movieObjectOf(file, index + 4);
    const uint64_t titles = index + 4 + 2 * kIndexEntryBytes;
    if (file.u16(titles) > 0 && file.holds(titles + 2, kIndexEntryBytes))
        starts.titleOneObject = movieObjectOf(file, titles + 2);
    return true;
}

bool readPlayedPlaylists(const uint8_t* bytes, size_t size, int object,
                         std::vector<uint32_t>& playlists) {
    const Bytes file(bytes, size);
    playlists.clear();
    // After the head: the objects' length, 4 reserved bytes, their count, then each object's
    // 2 bytes of flags, its command count and its commands.
    if (object < 0 || !headIs(file, "MOBJ") || !file.holds(kHeadBytes, 10) ||
        !file.holds(kHeadBytes + 4, file.u32(kHeadBytes)))
        return false;
    if (static_cast<uint32_t>(object) >= file.u16(kHeadBytes + 8)) return false;
    uint64_t at = kHeadBytes + 10;
    for (int i = 0;; ++i) {
        if (!file.holds(at, 4)) return false;
        const uint64_t commands = file.u16(at + 2);
        if (!file.holds(at + 4, kCommandBytes * commands)) return false;
        if (i == object) {
            for (uint64_t c = 0; c < commands; ++c) {
                uint32_t playlist = 0;
                if (playsPlaylist(file, at + 4 + kCommandBytes * c, &playlist))
                    playlists.push_back(playlist);
            }
            return true;
        }
        at += 4 + kCommandBytes * commands;
    }
}

bool readPlaylistDuration(const uint8_t* bytes, size_t size, uint64_t* duration) {
    const Bytes file(bytes, size);
    if (!headIs(file, "MPLS") || !navigationTablesInside(".mpls", bytes, size)) return false;
    // The play list: length, 2 reserved bytes, the play item and sub-path counts, the items.
    // An item: its length, then the clip's 5-digit name, the codec, 3 bytes of flags and
    // sequence, and the in and out times at bytes 12 and 16.
    const uint64_t list = file.u32(8);
    if (!file.holds(list, 10)) return false;
    const uint32_t items = file.u16(list + 6);
    if (items == 0) return false;
    uint64_t at = list + 10, total = 0;
    for (uint32_t item = 0; item < items; ++item) {
        if (!file.holds(at, 2)) return false;
        const uint64_t length = file.u16(at);
        const uint64_t body = at + 2;
        if (length < 20 || !file.holds(body, length)) return false;
        for (uint64_t i = 0; i < 5; ++i)
            if (!isDigit(file.u8(body + i))) return false;
        const uint32_t in = file.u32(body + 12), out = file.u32(body + 16);
        if (out <= in) return false;
        total += out - in;
        at = body + length;
    }
    *duration = total;
    return true;
}

namespace {

// The first playlist that title 1's movie object, else first play's, plays and that is long
// enough to be the feature; false, leaving `choice` as it is, when there is none.
bool navigationChoice(const std::string& bdmv, const std::map<int, uint64_t>& durations,
                      uint64_t longest, FeatureChoice& choice) {
    std::string name;
    std::vector<uint8_t> bytes;
    DiscStarts starts;
    if (!findEntryIgnoringCase(bdmv, "index.bdmv", name) ||
        !readWhole(joinPath(bdmv, name), kIndexCap, bytes) ||
        !readDiscStarts(bytes.data(), bytes.size(), starts) ||
        (starts.titleOneObject < 0 && starts.firstPlayObject < 0) ||
        !findEntryIgnoringCase(bdmv, "MovieObject.bdmv", name) ||
        !readWhole(joinPath(bdmv, name), kMovieObjectCap, bytes))
        return false;
    const std::pair<int, FeatureSource> objects[] = {
        {starts.titleOneObject, FeatureSource::kTitleOne},
        {starts.firstPlayObject, FeatureSource::kFirstPlay}};
    std::vector<uint32_t> played;
    for (const auto& [object, source] : objects) {
        if (!readPlayedPlaylists(bytes.data(), bytes.size(), object, played)) continue;
        for (uint32_t playlist : played) {
            auto found = durations.find(static_cast<int>(playlist));
            if (found == durations.end() || found->second * 100 < longest * kPlausibleShare)
                continue;
            choice = FeatureChoice{found->first, source};
            return true;
        }
    }
    return false;
}

}  // namespace

FeatureChoice featurePlaylist(const std::string& root) {
    FeatureChoice choice;
    std::string bdmvName, folderName;
    if (!findEntryIgnoringCase(root, "BDMV", bdmvName)) return choice;
    const std::string bdmv = joinPath(root, bdmvName);
    if (!findEntryIgnoringCase(bdmv, "PLAYLIST", folderName)) return choice;
    const std::string folder = joinPath(bdmv, folderName);

    // Every playlist that can be played, by number, so that the longest is the lowest number
    // of equals whatever the order of the folder.
    std::map<int, uint64_t> durations;
    uint64_t longest = 0;
    std::vector<uint8_t> bytes;
    for (const auto& [number, name] : listPlaylists(folder)) {
        uint64_t duration = 0;
        const std::string path = joinPath(folder, name);
        if (!readWhole(path, kPlaylistCap, bytes)) continue;
        if (!navigationTablesInside(".mpls", bytes.data(), bytes.size())) {
            zelDebugUtilWrapperPrint(5, 0, "BluRay", __LINE__, "featurePlaylist",
                                     "%s: a table reaches past the end of the file or names what "
                                     "it lacks: not read\n",
                                     path.c_str());
            continue;
        }
        if (!readPlaylistDuration(bytes.data(), bytes.size(), &duration)) continue;
        durations.emplace(number, duration);
        if (duration > longest) {
            longest = duration;
            choice.playlist = number;
        }
    }
    if (choice.playlist < 0) return choice;

    // The playlists the navigation plays: title 1's movie object first (first play mostly
    // shows warnings and logos before it goes to a menu or to title 1), then first play's.
    navigationChoice(bdmv, durations, longest, choice);
    zelDebugUtilWrapperPrint(5, 0, "BluRay", __LINE__, "featurePlaylist",
                             "feature playlist %05d.mpls: %s\n", choice.playlist,
                             describe(choice.source));
    return choice;
}

}  // namespace zel
