#include "VolumeOperations.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ImageVolume.h"
#include "MountLog.h"
#include "StderrCapture.h"

namespace zel {
namespace {

// Disc images are a few folders deep with some hundred entries per folder.
constexpr int kMaxPathDepth = 16;
constexpr size_t kMaxFolderEntries = 4096;
// What the kernel learnt of the image holds for longer than a mount is served.
constexpr double kCacheSeconds = 300;
// Far more than a disc's navigation and main title hold.
constexpr size_t kFilesOpenUnasked = 64;

ServedVolume& served() {
    return *static_cast<ServedVolume*>(fuse_get_context()->private_data);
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

int isoReaddir(Iso9660Volume& iso, const char* path, void* buffer, fuse_fill_dir_t fill) {
    std::vector<std::string> names;
    int result = iso.list(path, names);
    if (result != 0) return result;
    for (const std::string& name : {std::string("."), std::string("..")}) names.push_back(name);
    for (const std::string& name : names)
        fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

// A damaged folder may list one entry again and again; each name is given once, and a
// folder stops at a size no disc has.
int volumeReaddir(ServedVolume& volume, const char* path, void* buffer, fuse_fill_dir_t fill) {
    if (tooDeep(path)) return -ENOENT;
    if (Iso9660Volume* iso = volume.iso.get()) return isoReaddir(*iso, path, buffer, fill);
    UDFDIR* dir = volume.library->udfread_opendir(volume.udf, path);
    if (dir == nullptr) return -ENOENT;
    std::set<std::string> seen{".", ".."};
    udfread_dirent entry;
    while (seen.size() < kMaxFolderEntries &&
           volume.library->udfread_readdir(dir, &entry) != nullptr) {
        if (!seen.insert(entry.d_name).second) continue;
        fill(buffer, entry.d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    volume.library->udfread_closedir(dir);
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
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

}  // namespace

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
    if (Iso9660Volume* iso = volume.iso.get()) {
        std::vector<std::string> names;
        if (iso->list("/", names) != 0) return false;
        struct stat info;
        for (const std::string& name : names)
            if (strcasecmp(name.c_str(), "BDMV") == 0 &&
                iso->getattr(("/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                return true;
        return false;
    }
    UDFDIR* root = volume.library->udfread_opendir(volume.udf, "/");
    if (root == nullptr) return false;
    bool found = false;
    udfread_dirent entry;
    for (size_t seen = 0; !found && seen < kMaxFolderEntries &&
                          volume.library->udfread_readdir(root, &entry) != nullptr;
         ++seen)
        found = entry.d_type == UDF_DT_DIR && strcasecmp(entry.d_name, "BDMV") == 0;
    volume.library->udfread_closedir(root);
    return found;
}

fuse_operations volumeOperations() {
    fuse_operations operations{};
    // The image cannot change while it is served: the kernel may keep what it learnt for the
    // whole mount (names found and not found, attributes, and a file's pages from one open to
    // the next), and open files without a request where it can. Each request is a round trip
    // the reader waits for.
    operations.init = [](fuse_conn_info* connection, fuse_config* config) -> void* {
        config->kernel_cache = 1;
        config->entry_timeout = kCacheSeconds;
        config->attr_timeout = kCacheSeconds;
        config->negative_timeout = kCacheSeconds;
        ServedVolume& volume = served();
        volume.opensUnasked = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
        return &volume;
    };
    operations.getattr = [](const char* path, struct stat* info, fuse_file_info*) {
        return volumeGetattr(served(), path, info);
    };
    operations.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                            fuse_file_info*, fuse_readdir_flags) {
        return volumeReaddir(served(), path, buffer, fill);
    };
    // The answer ENOSYS tells the kernel to open files unasked from then on.
    operations.open = [](const char* path, fuse_file_info* info) {
        ServedVolume& volume = served();
        return volume.opensUnasked ? -ENOSYS : volumeOpen(volume, path, info);
    };
    operations.read = [](const char* path, char* buffer, size_t size, off_t offset,
                         fuse_file_info* info) {
        ServedVolume& volume = served();
        if (info->fh != 0) return volumeRead(volume, buffer, size, offset, info);
        fuse_file_info opened{};
        int result = openedByPath(volume, path, opened);
        return result != 0 ? result : volumeRead(volume, buffer, size, offset, &opened);
    };
    operations.release = [](const char*, fuse_file_info* info) {
        return volumeRelease(served(), info);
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

int collectName(void* buffer, const char* name, const struct stat*, off_t, fuse_fill_dir_flags) {
    static_cast<std::vector<std::string>*>(buffer)->push_back(name);
    return 0;
}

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
    if (volumeReaddir(walk.volume, folder.c_str(), &names, collectName) != 0) return;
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
