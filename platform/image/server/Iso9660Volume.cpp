#include "platform/image/server/Iso9660Volume.h"

#include <cdio/ds.h>
#include <cdio/iso9660.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "services/MediaServices.h"

namespace zel {
namespace {

constexpr uint64_t kBlock = ISO_BLOCKSIZE;
// Far more than a disc's folders hold (about 30,000 entries).
constexpr uint64_t kMaxDirectoryBytes = 1 << 20;

// A plain ISO 9660 name carries a version (";1") and, without an extension, a final dot;
// a Rock Ridge name is the file's own.
std::string shownName(const iso9660_stat_t& entry) {
    std::string name(entry.filename);
    if (entry.rr.b3_rock == yep) return name;
    size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos && semicolon + 1 < name.size() &&
        std::all_of(name.begin() + semicolon + 1, name.end(), ::isdigit))
        name.erase(semicolon);
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    return name;
}

bool isDotEntry(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

template <typename Visit>
void forEachEntry(const Iso9660Volume::Listing& listing, Visit visit) {
    for (CdioListNode_t* node = _cdio_list_begin(listing.get()); node != nullptr;
         node = _cdio_list_node_next(node)) {
        auto* entry = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
        if (entry != nullptr) visit(*entry);
    }
}

uint64_t fileSize(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The root as the volume descriptor records it; this reads no directory.
bool rootEntry(iso9660_t* iso, Iso9660Volume::Entry& root) {
    iso9660_stat_t* stat = iso9660_ifs_stat(iso, "/");
    if (stat == nullptr) return false;
    root = {true, static_cast<uint32_t>(stat->lsn), stat->size, "/", {}};
    iso9660_stat_free(stat);
    return true;
}

bool hasRockRidgeNames(const Iso9660Volume::Listing& root) {
    bool found = false;
    forEachEntry(root, [&](const iso9660_stat_t& entry) { found |= entry.rr.b3_rock == yep; });
    return found;
}

// A directory record: 33 bytes, then the name, whose length is the record's byte 32.
constexpr uint64_t kRecordHead = 33;
constexpr uint64_t kNameLengthAt = 32;

// libiso9660 copies a record's name by the length the record gives without checking it against
// the record, so a name reaching past its record reads past the directory's buffer (found by
// FuzzImageVolume). The records are walked here as the library walks them: a zero length ends
// a sector's records, a record crossing into the next sector is passed over; every other one
// must hold its head and its name.
bool recordsHoldTheirNames(const iso9660_t* iso, uint32_t sector, uint64_t size) {
    const uint64_t sectors = (size + kBlock - 1) / kBlock;
    std::vector<uint8_t> records(sectors * kBlock);
    if (iso9660_iso_seek_read(iso, records.data(), static_cast<lsn_t>(sector),
                              static_cast<long>(sectors)) != static_cast<long>(records.size()))
        return false;
    uint64_t offset = 0;
    while (offset < records.size()) {
        const uint64_t length = records[offset];
        const uint64_t sectorEnd = (offset / kBlock + 1) * kBlock;
        if (length == 0 || offset + length > sectorEnd) {
            offset = sectorEnd;
            continue;
        }
        if (length < kRecordHead || kRecordHead + records[offset + kNameLengthAt] > length)
            return false;
        offset += length;
    }
    return true;
}

}  // namespace

// libiso9660 sizes its buffer by the directory's recorded length and reads past it when the
// length is absurd, so a directory is read only when it is of a plausible size, lies inside
// the image and its records hold their names.
Iso9660Volume::Listing Iso9660Volume::listDirectory(const Entry& directory) {
    const bool plausible = directory.directory && directory.size > 0 &&
                           directory.size <= kMaxDirectoryBytes &&
                           directory.sector * kBlock + directory.size <= imageSize_;
    if (!plausible) return Listing(nullptr, iso9660_filelist_free);
    const auto key = std::make_pair(directory.sector, directory.size);
    auto checked = recordsChecked_.find(key);
    if (checked == recordsChecked_.end())
        checked =
            recordsChecked_.emplace(key, recordsHoldTheirNames(iso_, key.first, key.second)).first;
    if (!checked->second) return Listing(nullptr, iso9660_filelist_free);
    return Listing(iso9660_ifs_readdir(iso_, directory.libraryPath.c_str()), iso9660_filelist_free);
}

// Rock Ridge names live in the primary tree, Joliet names in a tree of their own: the
// primary tree is taken when its root shows Rock Ridge names. The root must be readable: a
// damaged or cut image is no image.
std::unique_ptr<Iso9660Volume> Iso9660Volume::open(const std::string& image) {
    uint64_t imageSize = fileSize(image);
    for (iso_extension_mask_t extensions : {iso_extension_mask_t(ISO_EXTENSION_ROCK_RIDGE),
                                            iso_extension_mask_t(ISO_EXTENSION_ALL)}) {
        iso9660_t* iso = iso9660_open_ext(image.c_str(), extensions);
        if (iso == nullptr) continue;
        std::unique_ptr<Iso9660Volume> volume(new Iso9660Volume(iso, imageSize));
        if (!rootEntry(iso, volume->root_)) continue;
        Listing root = volume->listDirectory(volume->root_);
        if (!root) continue;
        if (extensions == ISO_EXTENSION_ALL || hasRockRidgeNames(root)) return volume;
    }
    return nullptr;
}

Iso9660Volume::~Iso9660Volume() {
    iso9660_close(iso_);
}

// Walks the path one name at a time. A file larger than 4 GB is recorded as several
// entries of the same name, one extent each, in order; they make one file.
int Iso9660Volume::find(const char* path, Entry& entry) {
    entry = root_;
    std::string rest(path ? path : "");
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = rest.find('/', at);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        if (!entry.directory) return -ENOTDIR;
        Listing listing = listDirectory(entry);
        if (!listing) return -EIO;
        int matches = 0;
        Entry next;
        forEachEntry(listing, [&](const iso9660_stat_t& candidate) {
            if (shownName(candidate) != name) return;
            auto sector = static_cast<uint32_t>(candidate.lsn);
            if (matches++ == 0) {
                std::string parent = entry.libraryPath == "/" ? "" : entry.libraryPath;
                next = Entry{candidate.type == iso9660_stat_t::_STAT_DIR,
                             sector,
                             0,
                             parent + "/" + candidate.filename,
                             {}};
            }
            next.extents.push_back({sector, candidate.size});
            next.size += candidate.size;
        });
        if (matches == 0) return -ENOENT;
        if (next.directory && matches > 1) return -EIO;
        entry = next;
    }
    return 0;
}

// A file cannot hold more than the image it is stored in: one whose extents reach past the
// image's end, or add up to more than the image, is damaged and is not served.
bool Iso9660Volume::insideImage(const Entry& file) const {
    if (file.size > imageSize_) return false;
    for (const Extent& extent : file.extents)
        if (extent.size > 0 && uint64_t(extent.sector) * kBlock + extent.size > imageSize_)
            return false;
    return true;
}

int Iso9660Volume::getattr(const char* path, struct stat* info) {
    Entry entry;
    int result = find(path, entry);
    if (result != 0) return result;
    if (!entry.directory && !insideImage(entry)) return -EIO;
    std::memset(info, 0, sizeof *info);
    info->st_mode = entry.directory ? S_IFDIR | 0555 : S_IFREG | 0444;
    info->st_nlink = entry.directory ? 2 : 1;
    if (!entry.directory) info->st_size = static_cast<off_t>(entry.size);
    return 0;
}

int Iso9660Volume::list(const char* path, std::vector<std::string>& names, size_t maxEntries) {
    Entry entry;
    int result = find(path, entry);
    if (result != 0) return result;
    if (!entry.directory) return -ENOTDIR;
    Listing listing = listDirectory(entry);
    if (!listing) return -EIO;
    std::set<std::string> seen{".", ".."};
    forEachEntry(listing, [&](const iso9660_stat_t& candidate) {
        std::string name = shownName(candidate);
        if (seen.size() < maxEntries && !isDotEntry(name) && seen.insert(name).second)
            names.push_back(name);
    });
    return 0;
}

int Iso9660Volume::openFile(const char* path, uint64_t& handle) {
    Entry entry;
    int result = find(path, entry);
    if (result != 0) return result;
    if (entry.directory) return -EISDIR;
    if (!insideImage(entry)) return -EIO;
    handle = nextHandle_++;
    open_[handle] = entry;
    return 0;
}

// Reads `size` bytes from `start` of one extent, which holds them.
int Iso9660Volume::readExtent(const Extent& extent, char* buffer, uint64_t start, size_t size) {
    uint64_t first = start / kBlock, last = (start + size - 1) / kBlock;
    std::vector<char> blocks((last - first + 1) * kBlock);
    long got = iso9660_iso_seek_read(iso_, blocks.data(), static_cast<lsn_t>(extent.sector + first),
                                     static_cast<long>(last - first + 1));
    if (got < 0 || static_cast<uint64_t>(got) < start % kBlock + size) return -EIO;
    std::memcpy(buffer, blocks.data() + start % kBlock, size);
    return 0;
}

int Iso9660Volume::read(uint64_t handle, char* buffer, size_t size, off_t offset) {
    auto it = open_.find(handle);
    if (it == open_.end()) return -EBADF;
    const Entry& entry = it->second;
    if (offset < 0) return -EINVAL;
    auto start = static_cast<uint64_t>(offset);
    if (start >= entry.size || size == 0) return 0;
    size = static_cast<size_t>(std::min<uint64_t>(size, entry.size - start));
    size_t done = 0;
    uint64_t extentStart = 0;
    for (const Extent& extent : entry.extents) {
        uint64_t position = start + done;
        if (done < size && position < extentStart + extent.size) {
            uint64_t within = position - extentStart;
            auto piece = static_cast<size_t>(std::min<uint64_t>(size - done, extent.size - within));
            int result = readExtent(extent, buffer + done, within, piece);
            if (result != 0) return result;
            done += piece;
        }
        extentStart += extent.size;
    }
    return static_cast<int>(done);
}

void Iso9660Volume::release(uint64_t handle) {
    open_.erase(handle);
}

}  // namespace zel
