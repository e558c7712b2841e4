// Blu-ray services over libbluray: a disc root found in any letter case; the library's file
// hook, which reads navigation files as the disc spells them and only when they are regular
// files, within their size and sound; the disc opened with no Java home; what the run holds
// about the disc it has open (main title, feature clip, clip information), checked against
// its navigation files. The main title is asked of the library in a child (TitleQuery.cpp).
// -debug records name the line they are printed from: moving the hook's refusal changes them.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Run.h"
#include "platform/PathUtil.h"
#include "platform/ServedImages.h"
#include "platform/disc/DiscTitles.h"
#include "platform/disc/bluray/BluRayChecks.h"
#include "platform/disc/bluray/BluRayLibrary.h"
#include "platform/disc/bluray/TitleQuery.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

struct BluRayDisc {
    std::shared_ptr<BLURAY> bd;  // shared with the run's held facts (OpenedDisc below)
    std::string root;
    std::string mainClip;
    std::vector<TitleClip> title;
};

BD_FILE_OPEN& libraryFileOpen() {
    static BD_FILE_OPEN open = nullptr;
    return open;
}

BD_DIR_OPEN& libraryDirOpen() {
    static BD_DIR_OPEN open = nullptr;
    return open;
}

// libbluray asks for BDMV/index.bdmv, BDMV/PLAYLIST and so on as the format spells them;
// copy tools and case-folding file systems leave them in lower or mixed case. Such a name is
// read as its disc spells it.
std::string spelledOnDisc(const char* name) {
    std::string found;
    return resolveIgnoringCase(name, found) ? found : name;
}

BD_DIR_H* openFolder(const char* name) {
    if (name == nullptr) return nullptr;
    return libraryDirOpen()(spelledOnDisc(name).c_str());
}

// Real discs keep their navigation files small: an index or movie-object table of some
// kilobytes, playlists and clip information of some hundred. The library reads a file whole,
// so one claiming gigabytes (a sparse file, or a size written into an image) would cost
// seconds and gigabytes before it could fail; such a file counts as unreadable.
struct NavigationCap {
    const char* suffix;
    off_t bytes;
};
constexpr NavigationCap kNavigationCaps[] = {
    {"index.bdmv", 256 * 1024},
    {"MovieObject.bdmv", 1024 * 1024},
    {".mpls", 4 * 1024 * 1024},
    {".clpi", 16 * 1024 * 1024},
};

bool endsWithIgnoringCase(const char* name, const char* suffix) {
    size_t nameLength = strlen(name), suffixLength = strlen(suffix);
    return nameLength >= suffixLength && strcasecmp(name + nameLength - suffixLength, suffix) == 0;
}

bool withinNavigationCap(const char* name, off_t size) {
    for (const NavigationCap& cap : kNavigationCaps) {
        if (!endsWithIgnoringCase(name, cap.suffix) || size <= cap.bytes) continue;
        zelDebugUtilWrapperPrint(5, 0, "BluRay", __LINE__, "openRegularFile",
                                 "%s claims %lld bytes, more than %lld: not read\n", name,
                                 static_cast<long long>(size), static_cast<long long>(cap.bytes));
        return false;
    }
    return true;
}

// The library reads a navigation file through the descriptor that was checked, so the file it
// reads is the one that was found regular and sound, whatever its name meanwhile names.
int descriptorOf(BD_FILE_H* file) {
    return static_cast<int>(reinterpret_cast<intptr_t>(file->internal));
}

void closeFile(BD_FILE_H* file) {
    close(descriptorOf(file));
    delete file;
}

int64_t seekFile(BD_FILE_H* file, int64_t offset, int32_t origin) {
    const off_t at = lseek(descriptorOf(file), static_cast<off_t>(offset), origin);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t tellFile(BD_FILE_H* file) {
    return seekFile(file, 0, SEEK_CUR);
}

int64_t readFile(BD_FILE_H* file, uint8_t* buffer, int64_t size) {
    if (size <= 0 || size >= (int64_t{1} << 30)) return -1;
    int64_t got = 0;
    while (got < size) {
        const ssize_t part =
            read(descriptorOf(file), buffer + got, static_cast<size_t>(size - got));
        if (part < 0 && errno == EINTR) continue;
        if (part < 0) return -1;
        if (part == 0) break;
        got += part;
    }
    return got;
}

int endOfFile(BD_FILE_H* file) {
    struct stat info;
    return fstat(descriptorOf(file), &info) != 0 || tellFile(file) >= info.st_size ? 1 : 0;
}

int64_t refuseWrite(BD_FILE_H*, const uint8_t*, int64_t) {
    return -1;
}

// libbluray opens every navigation file of a disc. One that is not a regular file, such as a
// FIFO planted in a share, would block the run, so it counts as missing; so does one whose
// tables reach past its end. It is opened once, without waiting and without following a link
// in its last name (a disc's own files are files), and checked through that descriptor.
BD_FILE_H* openRegularFile(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr || std::strchr(mode, 'w') != nullptr ||
        std::strchr(mode, 'a') != nullptr)
        return nullptr;
    const std::string path = spelledOnDisc(name);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !withinNavigationCap(path.c_str(), info.st_size) ||
        !navigationFileSound(path.c_str(), fd) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    auto* file = new BD_FILE_H{};
    file->internal = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
    file->close = closeFile;
    file->seek = seekFile;
    file->tell = tellFile;
    file->eof = endOfFile;
    file->read = readFile;
    file->write = refuseWrite;
    return file;
}

// The library, loaded, with its file hook in (process-wide, so it goes in once); nullptr when
// it cannot be loaded.
const BluRayLibrary* preparedLibrary() {
    static const BluRayLibrary* prepared = [] {
        const BluRayLibrary* library = blurayLibrary();
        if (library != nullptr) {
            libraryFileOpen() = library->bd_register_file(openRegularFile);
            libraryDirOpen() = library->bd_register_dir(openFolder);
        }
        return library;
    }();
    return prepared;
}

// Once a disc or clip is open, the library is.
const BluRayLibrary& openedLibrary() {
    return *preparedLibrary();
}

// The disc root holding BDMV/index.bdmv, for the root itself or its BDMV folder.
bool findDiscRoot(const std::string& path, std::string& root) {
    std::string bdmv, index;
    if (findEntryIgnoringCase(path, "BDMV", bdmv) && isDirectory(joinPath(path, bdmv)) &&
        findEntryIgnoringCase(joinPath(path, bdmv), "index.bdmv", index)) {
        root = path;
        return true;
    }
    if (strcasecmp(baseName(path).c_str(), "BDMV") == 0 &&
        findEntryIgnoringCase(path, "index.bdmv", index)) {
        root = joinPath(path, "..");
        return true;
    }
    return false;
}

// No path below a device node exists, so no library can be found under it.
constexpr const char* kNoJavaHome = "/dev/null";

// The clip that carries the feature: a main title often opens with a short one (a logo, a
// warning), so it is the clip played longest (out time minus in time), the first of equals.
const TitleClip* featureClip(const std::vector<TitleClip>& title) {
    const TitleClip* longest = nullptr;
    uint64_t longestTime = 0;
    for (const TitleClip& clip : title) {
        uint64_t time = clip.outTime > clip.inTime ? clip.outTime - clip.inTime : 0;
        if (longest == nullptr || time > longestTime) {
            longest = &clip;
            longestTime = time;
        }
    }
    return longest;
}

// What a run has worked out about one Blu-ray disc. A track report resolves its input once
// per section, and each resolution would open the disc again (the library reads its index,
// lists its folders and looks for its metadata), describe the main title again (a child
// process that reads the playlists and the title's clips) and read the main clip's
// information again; so the open disc, the main title and the clip information are worked out
// once and held for the run (as a mounted image is), for as long as the files they came from
// are unchanged.
// The library's hold on a disc it opened: closed when the last handle and the run's held facts
// let go of it.
using OpenedDisc = std::shared_ptr<BLURAY>;

struct HeldClip {
    std::string path;
    FileIdentity file;
    std::shared_ptr<CLPI_CL> clip;
};

struct HeldDisc {
    std::string root;
    FileIdentity index;
    FileIdentity playlists;
    OpenedDisc disc;
    std::vector<TitleClip> title;
    std::string mainClip;
    std::string mainVideo;
    HeldClip clip;
};

HeldDisc& heldDisc() {
    return Run::held<HeldDisc>(RunHolding::kBluRayDisc);
}

// BDMV/<name> of a disc root, as the disc spells it.
FileIdentity bdmvIdentity(const std::string& root, const char* name) {
    std::string bdmv, found;
    if (!findEntryIgnoringCase(root, "BDMV", bdmv) ||
        !findEntryIgnoringCase(joinPath(root, bdmv), name, found))
        return FileIdentity{};
    return FileIdentity::of(joinPath(joinPath(root, bdmv), found));
}

// The held facts of the disc at `root`, emptied when they came from another disc or from
// navigation files that have changed since. Another disc's are emptied before its files are
// looked at: the title query, not this process, is the first to read a disc.
HeldDisc& heldDiscAt(const std::string& root) {
    HeldDisc& held = heldDisc();
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzer rewrites the same files many times within a tick of the file times.
    const bool same = false;
#else
    const bool same = held.root == root && held.index == bdmvIdentity(root, "index.bdmv") &&
                      held.playlists == bdmvIdentity(root, "PLAYLIST");
#endif
    if (!same) held = HeldDisc{root, {}, {}, {}, {}, {}, {}, {}};
    return held;
}

// Named before the library reads the disc: files changed after this are another disc to the
// next look.
void noteDiscFiles(HeldDisc& held) {
    held.index = bdmvIdentity(held.root, "index.bdmv");
    held.playlists = bdmvIdentity(held.root, "PLAYLIST");
}

bool describedTitle(BluRayDisc& disc) {
    if (!disc.title.empty()) return true;
    HeldDisc& held = heldDiscAt(disc.root);
    if (held.title.empty()) {
        std::vector<TitleClip> title;
        const TitleClip* feature = nullptr;
        if (!describeMainTitle(openedLibrary(), disc.bd.get(), disc.root, title) ||
            (feature = featureClip(title)) == nullptr)
            return false;
        held.mainClip = feature->id;
        held.title = std::move(title);
    }
    disc.mainClip = held.mainClip;
    disc.title = held.title;
    return true;
}

// BDMV/<folder>/<clip><suffix>, spelled as the disc spells it.
int clipFilePath(const BluRayDisc& disc, const char* folder, const std::string& file, char* out,
                 int size) {
    std::string bdmv, sub, name;
    if (!findEntryIgnoringCase(disc.root, "BDMV", bdmv)) return -1;
    std::string bdmvPath = joinPath(disc.root, bdmv);
    if (!findEntryIgnoringCase(bdmvPath, folder, sub)) return -1;
    std::string subPath = joinPath(bdmvPath, sub);
    if (!findEntryIgnoringCase(subPath, file, name)) return -1;
    return writePath(joinPath(subPath, name), out, size);
}

// The disc at `root` as the library opens it; empty when the library finds no disc there.
OpenedDisc openDisc(const BluRayLibrary& library, const std::string& root) {
    BLURAY* bd = library.bd_init();
    if (bd == nullptr) return nullptr;
    // A disc that declares a BD-J object would make the library look for a Java VM and load
    // it into this process. Listing titles never needs one, so it is pointed at a home that
    // cannot hold one.
    library.bd_set_player_setting_str(bd, BLURAY_PLAYER_JAVA_HOME, kNoJavaHome);
    if (!library.bd_open_disc(bd, root.c_str(), nullptr)) {
        library.bd_close(bd);
        return nullptr;
    }
    return OpenedDisc(bd, [](BLURAY* opened) { openedLibrary().bd_close(opened); });
}

}  // namespace

namespace {

// Whether folder `path` can hold a disc by findDiscRoot's rules: it is named BDMV or holds an
// entry so named, in any letter case. It is asked just before the process is confined, and
// asks with a few system calls and no allocation: most folders (DVD folders, image mounts of
// DVDs) hold no disc, and then nothing more is looked at.
bool mayHoldBluRayDisc(const char* path) {
    if (lastNameIs(path, "BDMV")) return true;
    // Named as asked, the entry is found by a lookup, which the kernel caches for a mount.
    const int folder = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    struct stat info;
    const bool named = fstatat(folder, "BDMV", &info, AT_SYMLINK_NOFOLLOW) == 0;
    close(folder);
    if (named) return true;
    const int listing = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    bool found = false;
    alignas(dirent64) char entries[2048];
    for (ssize_t got; !found && (got = getdents64(listing, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; !found && at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            found = strcasecmp(entry->d_name, "BDMV") == 0;
            at += entry->d_reclen;
        }
    }
    close(listing);
    return found;
}

}  // namespace

// An image's server told which disc it holds before its mount was served: the library is
// loaded from that word, and the mount is not read here, so that the run confines itself
// while the server still gets ready for the first request.
void prepareBluRayLibraryFor(const char* path) {
    // Once loaded with its file hook in, there is nothing to prepare, nor a reason to look at
    // the folder twice before the disc is opened.
    if (path == nullptr || libraryFileOpen() != nullptr) return;
    bool bluRay = false;
    if (servedImageKind(path, bluRay)) {
        if (bluRay) preparedLibrary();
        return;
    }
    std::string root;
    if (mayHoldBluRayDisc(path) && isDirectory(path) && findDiscRoot(path, root)) preparedLibrary();
}

void* BDOpen(const char* path) {
    // An image's server said whether its root holds a BDMV folder: the mount of one that
    // does not is not searched for it (each look is a round trip to the server).
    bool bluRay = true;
    if (path == nullptr || (servedImageKind(path, bluRay) && !bluRay)) return nullptr;
    std::string root;
    if (!isDirectory(path) || !findDiscRoot(path, root)) return nullptr;
    const BluRayLibrary* library = preparedLibrary();
    if (library == nullptr) return nullptr;
    HeldDisc& held = heldDiscAt(root);
    if (held.disc == nullptr) {
        noteDiscFiles(held);
        held.disc = openDisc(*library, root);
        if (held.disc == nullptr) return nullptr;
    }
    return new BluRayDisc{held.disc, root, {}, {}};
}

int BDGetMainVideo(void* handle, char* path, int size) {
    auto* disc = static_cast<BluRayDisc*>(handle);
    if (disc == nullptr || !describedTitle(*disc)) return -1;
    int result = clipFilePath(*disc, "STREAM", disc->mainClip + ".m2ts", path, size);
    if (result == 0) heldDisc().mainVideo = path;
    return result;
}

int BDGetClipFile(void* handle, char* path, int size) {
    auto* disc = static_cast<BluRayDisc*>(handle);
    if (disc == nullptr || !describedTitle(*disc)) return -1;
    return clipFilePath(*disc, "CLIPINF", disc->mainClip + ".clpi", path, size);
}

// A clip handle: the clip information it was opened on, which a run reads once.
struct ClipHandle {
    std::shared_ptr<CLPI_CL> clip;
};

void* openClip(const char* clipPath) {
    if (clipPath == nullptr || !isRegularFile(clipPath)) return nullptr;
    const BluRayLibrary* library = preparedLibrary();
    if (library == nullptr) return nullptr;
    HeldClip& held = heldDisc().clip;
    const FileIdentity file = FileIdentity::of(clipPath);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    const bool same = false;
#else
    const bool same = held.clip != nullptr && held.path == clipPath && held.file == file;
#endif
    if (!same) {
        CLPI_CL* clip = library->bd_read_clpi(clipPath);
        if (clip == nullptr) return nullptr;
        held = HeldClip{clipPath, file, std::shared_ptr<CLPI_CL>(clip, [](CLPI_CL* c) {
                            openedLibrary().bd_free_clpi(c);
                        })};
    }
    return new ClipHandle{held.clip};
}

const char* getLanguageFromClip(void* handle, uint16_t streamId) {
    if (handle == nullptr) return nullptr;
    const CLPI_CL* clip = static_cast<ClipHandle*>(handle)->clip.get();
    if (clip == nullptr) return nullptr;
    for (unsigned p = 0; p < clip->program.num_prog; ++p) {
        const CLPI_PROG& program = clip->program.progs[p];
        for (unsigned s = 0; s < program.num_streams; ++s) {
            const CLPI_PROG_STREAM& stream = program.streams[s];
            if (stream.pid == streamId) return stream.lang[0] ? stream.lang : nullptr;
        }
    }
    return nullptr;
}

bool bluRayMainTitle(void* handle, std::vector<TitleClip>& clips) {
    auto* disc = static_cast<BluRayDisc*>(handle);
    if (disc == nullptr || !describedTitle(*disc)) return false;
    clips = disc->title;
    return true;
}

std::string bluRayFile(void* handle, const char* folder, const std::string& file) {
    auto* disc = static_cast<BluRayDisc*>(handle);
    char path[4096] = {0};
    if (disc == nullptr || clipFilePath(*disc, folder, file, path, sizeof path) != 0) return "";
    return path;
}

int BDClose(void* handle) {
    auto* disc = static_cast<BluRayDisc*>(handle);
    if (disc == nullptr) return -1;
    delete disc;
    return 0;
}

int closeClip(void* handle) {
    if (handle == nullptr) return -1;
    delete static_cast<ClipHandle*>(handle);
    return 0;
}

int bluRayListedStreams(const std::string& mediaPath, int32_t* ids, int capacity) {
    const HeldDisc& held = heldDisc();
    if (held.mainVideo.empty() || held.mainVideo != mediaPath || held.clip.clip == nullptr)
        return -1;
    // The clip information must be the main clip's, as the disc spells its name.
    const std::string clipName = baseName(held.clip.path);
    if (strcasecmp(clipName.c_str(), (held.mainClip + ".clpi").c_str()) != 0) return -1;
    const CLPI_CL& clip = *held.clip.clip;
    int count = 0;
    for (unsigned p = 0; p < clip.program.num_prog; ++p) {
        const CLPI_PROG& program = clip.program.progs[p];
        for (unsigned s = 0; s < program.num_streams; ++s) {
            if (count == capacity) return -1;
            ids[count++] = program.streams[s].pid;
        }
    }
    return count > 0 ? count : -1;
}

}  // namespace zel
