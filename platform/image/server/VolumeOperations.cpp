#include "platform/image/server/VolumeOperations.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/MountLog.h"
#include "platform/image/server/ImageVolume.h"
#include "platform/image/server/StderrCapture.h"

namespace zel {
namespace {

// Disc images are a few folders deep with some hundred entries per folder.
constexpr int kMaxPathDepth = 16;
constexpr size_t kMaxFolderEntries = 4096;
// What the kernel learnt of the image holds for longer than a mount is served.
constexpr double kCacheSeconds = 300;
// Far more than a disc's navigation and main title hold.
constexpr size_t kFilesOpenUnasked = 64;
constexpr size_t kAttributedEntries = 256;

ServedVolume& served(fuse_req_t request) {
    return *static_cast<ServedVolume*>(fuse_req_userdata(request));
}

bool tooDeep(const char* path) {
    int depth = 0;
    for (const char* c = path; *c; ++c) depth += *c == '/';
    return depth > kMaxPathDepth;
}

// A file cannot hold more than the image it is stored in; an entry claiming more is damaged,
// and its extents are not followed.
int64_t plausibleSize(const ServedVolume& volume, UDFFILE* file) {
    int64_t size = volume.library->udfread_file_size(file);
    return size >= 0 && size <= volume.imageBytes ? size : -1;
}

// The answers to the kernel's requests, from the volume being served.
int volumeGetattr(ServedVolume& volume, const char* path, struct stat* info) {
    std::memset(info, 0, sizeof *info);
    if (tooDeep(path)) return -ENOENT;
    if (Iso9660Volume* iso = volume.iso.get()) return iso->getattr(path, info);
    if (UDFDIR* dir = volume.library->udfread_opendir(volume.udf, path)) {
        volume.library->udfread_closedir(dir);
        info->st_mode = S_IFDIR | 0555;
        info->st_nlink = 2;
        return 0;
    }
    UDFFILE* file = volume.library->udfread_file_open(volume.udf, path);
    if (file == nullptr) return -ENOENT;
    int64_t size = plausibleSize(volume, file);
    volume.library->udfread_file_close(file);
    if (size < 0) return -EIO;
    info->st_mode = S_IFREG | 0444;
    info->st_nlink = 1;
    info->st_size = size;
    return 0;
}

// A damaged folder may list one entry again and again; each name is given once, and a
// folder stops at a size no disc has.
int volumeList(ServedVolume& volume, const char* path, std::vector<std::string>& names) {
    names.clear();
    if (tooDeep(path)) return -ENOENT;
    if (Iso9660Volume* iso = volume.iso.get()) return iso->list(path, names, kMaxFolderEntries);
    UDFDIR* dir = volume.library->udfread_opendir(volume.udf, path);
    if (dir == nullptr) return -ENOENT;
    std::set<std::string> seen{".", ".."};
    udfread_dirent entry;
    while (seen.size() < kMaxFolderEntries &&
           volume.library->udfread_readdir(dir, &entry) != nullptr) {
        if (seen.insert(entry.d_name).second) names.push_back(entry.d_name);
    }
    volume.library->udfread_closedir(dir);
    return 0;
}

int volumeOpen(ServedVolume& volume, const char* path, fuse_file_info* info) {
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    if (tooDeep(path)) return -ENOENT;
    if (Iso9660Volume* iso = volume.iso.get()) return iso->openFile(path, info->fh);
    UDFFILE* file = volume.library->udfread_file_open(volume.udf, path);
    if (file == nullptr) return -ENOENT;
    if (plausibleSize(volume, file) < 0) {
        volume.library->udfread_file_close(file);
        return -EIO;
    }
    volume.open.insert(file);
    info->fh = reinterpret_cast<uint64_t>(file);
    return 0;
}

int volumeRead(ServedVolume& volume, char* buffer, size_t size, off_t offset,
               fuse_file_info* info) {
    if (Iso9660Volume* iso = volume.iso.get()) return iso->read(info->fh, buffer, size, offset);
    auto* file = reinterpret_cast<UDFFILE*>(info->fh);
    if (volume.library->udfread_file_seek(file, offset, UDF_SEEK_SET) < 0) return -EIO;
    ssize_t got = volume.library->udfread_file_read(file, buffer, size);
    return got < 0 ? -EIO : static_cast<int>(got);
}

int volumeRelease(ServedVolume& volume, fuse_file_info* info) {
    if (Iso9660Volume* iso = volume.iso.get()) {
        iso->release(info->fh);
        return 0;
    }
    auto* file = reinterpret_cast<UDFFILE*>(info->fh);
    volume.open.erase(file);
    volume.library->udfread_file_close(file);
    return 0;
}

// A file opened unasked stays open for its next reads; a reader going through more files
// than a disc's navigation holds has the earlier ones closed.
int openedByPath(ServedVolume& volume, const char* path, fuse_file_info& info) {
    if (path == nullptr) return -EIO;
    auto found = volume.openByPath.find(path);
    if (found != volume.openByPath.end()) {
        info.fh = found->second;
        return 0;
    }
    if (volume.openByPath.size() >= kFilesOpenUnasked) {
        for (const auto& [name, handle] : volume.openByPath) {
            fuse_file_info held{};
            held.fh = handle;
            volumeRelease(volume, &held);
        }
        volume.openByPath.clear();
    }
    info.flags = O_RDONLY;
    int result = volumeOpen(volume, path, &info);
    if (result == 0) volume.openByPath[path] = info.fh;
    return result;
}

// The path the kernel's number stands for; null for a number never given.
const std::string* pathOf(ServedVolume& volume, fuse_ino_t number) {
    if (number == 0 || number > volume.paths.size()) return nullptr;
    return &volume.paths[number - 1];
}

fuse_ino_t numberOf(ServedVolume& volume, const std::string& path) {
    auto [found, added] = volume.numbers.emplace(path, volume.paths.size() + 1);
    if (added) volume.paths.push_back(path);
    return found->second;
}

std::string childPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A name not found is answered with number 0, which the kernel keeps as not found.
void replyLookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    ServedVolume& volume = served(request);
    const std::string* folder = pathOf(volume, parent);
    if (folder == nullptr || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const std::string path = childPath(*folder, name);
    fuse_entry_param entry{};
    entry.attr_timeout = kCacheSeconds;
    entry.entry_timeout = kCacheSeconds;
    int result = volumeGetattr(volume, path.c_str(), &entry.attr);
    if (result == -ENOENT) {
        std::memset(&entry.attr, 0, sizeof entry.attr);
        fuse_reply_entry(request, &entry);
        return;
    }
    if (result != 0) {
        fuse_reply_err(request, -result);
        return;
    }
    entry.ino = numberOf(volume, path);
    entry.attr.st_ino = entry.ino;
    fuse_reply_entry(request, &entry);
}

// A folder's entries with their attributes, listed once for all the parts the kernel asks
// for. Each attribute costs a search of the volume: past kAttributedEntries (more than most
// discs' folders hold) names come without them, and the kernel looks up those it needs.
int listFolder(ServedVolume& volume, fuse_ino_t number) {
    if (volume.listed == number) return 0;
    volume.listed = 0;
    volume.listing.clear();
    const std::string* found = pathOf(volume, number);
    if (found == nullptr) return -ENOENT;
    const std::string folder = *found;
    std::vector<std::string> names;
    int result = volumeList(volume, folder.c_str(), names);
    if (result != 0) return result;
    struct stat self {};
    self.st_mode = S_IFDIR | 0555;
    self.st_ino = number;
    volume.listing.emplace_back(".", self);
    volume.listing.emplace_back("..", self);
    for (const std::string& name : names) {
        const std::string path = childPath(folder, name);
        struct stat info {};
        if (volume.listing.size() > kAttributedEntries ||
            volumeGetattr(volume, path.c_str(), &info) != 0)
            std::memset(&info, 0, sizeof info);
        info.st_ino = numberOf(volume, path);
        volume.listing.emplace_back(name, info);
    }
    volume.listed = number;
    return 0;
}

// Entry i is followed by the entry at offset i + 1. With `plus` each entry comes with what a
// lookup of it answers, and the kernel needs no lookup for it.
void replyListing(fuse_req_t request, fuse_ino_t number, size_t size, off_t offset, bool plus) {
    ServedVolume& volume = served(request);
    int result = listFolder(volume, number);
    if (result != 0) {
        fuse_reply_err(request, -result);
        return;
    }
    char* const room = volume.reply.room(size);
    if (room == nullptr) {
        fuse_reply_err(request, ENOMEM);
        return;
    }
    size_t used = 0;
    for (size_t i = offset < 0 ? 0 : static_cast<size_t>(offset); i < volume.listing.size(); ++i) {
        const auto& [name, info] = volume.listing[i];
        char* at = room + used;
        const size_t left = size - used;
        const off_t next = static_cast<off_t>(i + 1);
        size_t needed;
        if (plus) {
            fuse_entry_param entry{};
            entry.attr = info;
            // The kernel links no entry of number 0; the folder and its parent it knows.
            const bool known = (info.st_mode & S_IFMT) != 0 && i >= 2;
            entry.ino = known ? info.st_ino : 0;
            entry.attr_timeout = kCacheSeconds;
            entry.entry_timeout = kCacheSeconds;
            needed = fuse_add_direntry_plus(request, at, left, name.c_str(), &entry, next);
        } else {
            needed = fuse_add_direntry(request, at, left, name.c_str(), &info, next);
        }
        if (needed > left) break;
        used += needed;
    }
    fuse_reply_buf(request, room, used);
}

}  // namespace

ReplyRoom::~ReplyRoom() {
    if (data_ != nullptr) munmap(data_, size_);
}

char* ReplyRoom::room(size_t size) {
    if (size <= size_) return data_;
    if (data_ != nullptr) munmap(data_, size_);
    const size_t granule = 64 * 1024;
    const size_t bytes = (size + granule - 1) / granule * granule;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    data_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
    size_ = data_ == nullptr ? 0 : bytes;
    return data_;
}

bool openVolume(ServedVolume& volume, const std::string& image, StderrCapture* capture) {
    struct stat info;
    if (stat(image.c_str(), &info) != 0) return false;
    volume.imageBytes = info.st_size;
    // Without libudfread an image is still read through its ISO 9660 file system.
    volume.library = udfReadLibrary();
    if (volume.library != nullptr) {
        volume.udf = volume.library->udfread_init();
        if (volume.udf == nullptr) return false;
        int opened = volume.library->udfread_open(volume.udf, image.c_str());
        if (capture) capture->forward("udfread_open");
        if (opened >= 0) return true;
    }
    volume.iso = Iso9660Volume::open(image);
    if (!volume.iso) {
        LOG_MOUNT("%s is neither a UDF nor an ISO 9660 image\n", image.c_str());
        return false;
    }
    return true;
}

bool volumeHoldsBluRay(ServedVolume& volume) {
    std::vector<std::string> names;
    if (volumeList(volume, "/", names) != 0) return false;
    struct stat info;
    for (const std::string& name : names)
        if (strcasecmp(name.c_str(), "BDMV") == 0 &&
            volumeGetattr(volume, ("/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
    return false;
}

fuse_lowlevel_ops volumeOperations() {
    fuse_lowlevel_ops operations{};
    // Where the kernel can, it opens files and folders without a request and keeps a folder's
    // listing for the mount; names found and not found, attributes and file pages too, as the
    // image cannot change while it is served. Each request is a round trip the reader waits
    // for.
    operations.init = [](void* data, fuse_conn_info* connection) {
        ServedVolume& volume = *static_cast<ServedVolume*>(data);
        volume.opensUnasked = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
        volume.listsUnasked = (connection->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
    };
    operations.lookup = replyLookup;
    operations.getattr = [](fuse_req_t request, fuse_ino_t number, fuse_file_info*) {
        ServedVolume& volume = served(request);
        const std::string* path = pathOf(volume, number);
        struct stat info;
        int result = path == nullptr ? -ENOENT : volumeGetattr(volume, path->c_str(), &info);
        if (result != 0) {
            fuse_reply_err(request, -result);
            return;
        }
        info.st_ino = number;
        fuse_reply_attr(request, &info, kCacheSeconds);
    };
    // The answer ENOSYS tells the kernel to open folders unasked from then on, keeping their
    // listings; a kernel that cannot is asked to keep them.
    operations.opendir = [](fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        if (served(request).listsUnasked) {
            fuse_reply_err(request, ENOSYS);
            return;
        }
        info->fh = 0;
        info->cache_readdir = 1;
        info->keep_cache = 1;
        fuse_reply_open(request, info);
    };
    operations.readdir = [](fuse_req_t request, fuse_ino_t number, size_t size, off_t offset,
                            fuse_file_info*) {
        replyListing(request, number, size, offset, false);
    };
    operations.readdirplus = [](fuse_req_t request, fuse_ino_t number, size_t size, off_t offset,
                                fuse_file_info*) {
        replyListing(request, number, size, offset, true);
    };
    // The answer ENOSYS tells the kernel to open files unasked from then on.
    operations.open = [](fuse_req_t request, fuse_ino_t number, fuse_file_info* info) {
        ServedVolume& volume = served(request);
        const std::string* path = pathOf(volume, number);
        int result = volume.opensUnasked ? -ENOSYS
                     : path == nullptr   ? -ENOENT
                                         : volumeOpen(volume, path->c_str(), info);
        if (result != 0) {
            fuse_reply_err(request, -result);
            return;
        }
        info->keep_cache = 1;
        fuse_reply_open(request, info);
    };
    operations.read = [](fuse_req_t request, fuse_ino_t number, size_t size, off_t offset,
                         fuse_file_info* info) {
        ServedVolume& volume = served(request);
        fuse_file_info opened{};
        int result = 0;
        if (info->fh != 0) {
            opened = *info;
        } else {
            const std::string* path = pathOf(volume, number);
            result = openedByPath(volume, path == nullptr ? nullptr : path->c_str(), opened);
        }
        char* const room = result == 0 ? volume.reply.room(size) : nullptr;
        if (result == 0 && room == nullptr) result = -ENOMEM;
        if (result == 0) result = volumeRead(volume, room, size, offset, &opened);
        if (result < 0) {
            fuse_reply_err(request, -result);
            return;
        }
        fuse_reply_buf(request, room, static_cast<size_t>(result));
    };
    operations.release = [](fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        volumeRelease(served(request), info);
        fuse_reply_err(request, 0);
    };
    return operations;
}

}  // namespace zel

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
namespace zel {
namespace {

struct Walk {
    ServedVolume& volume;
    int64_t readBytes;
    int entriesLeft;
    int seen = 0;
    bool broken = false;
};

void readFile(Walk& walk, const std::string& path, const struct stat& info) {
    fuse_file_info file{};
    file.flags = O_RDONLY;
    if (volumeOpen(walk.volume, path.c_str(), &file) != 0) return;
    std::vector<char> buffer(128 * 1024);
    for (int64_t offset = 0; offset < walk.readBytes && offset < info.st_size;) {
        int got = volumeRead(walk.volume, buffer.data(), buffer.size(), offset, &file);
        if (got > static_cast<int>(buffer.size())) walk.broken = true;
        if (got <= 0) break;
        offset += got;
    }
    volumeRelease(walk.volume, &file);
}

void walkFolder(Walk& walk, const std::string& folder) {
    std::vector<std::string> names;
    if (volumeList(walk.volume, folder.c_str(), names) != 0) return;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        if (walk.entriesLeft-- <= 0) return;
        ++walk.seen;
        std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat info;
        if (volumeGetattr(walk.volume, path.c_str(), &info) != 0) continue;
        if (info.st_size < 0) walk.broken = true;
        if (S_ISDIR(info.st_mode)) {
            walkFolder(walk, path);
        } else {
            readFile(walk, path, info);
        }
    }
}

}  // namespace

int walkImageVolume(const char* image, int64_t readBytes, int maxEntries) {
    ServedVolume volume;
    if (image == nullptr || !openVolume(volume, image, nullptr)) return -1;
    Walk walk{volume, readBytes, maxEntries};
    struct stat root;
    if (volumeGetattr(volume, "/", &root) == 0 && S_ISDIR(root.st_mode)) walkFolder(walk, "/");
    return walk.broken ? -2 : walk.seen;
}

}  // namespace zel
#endif
