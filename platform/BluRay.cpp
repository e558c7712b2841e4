// Blu-ray services over libbluray.
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "BluRayLibrary.h"
#include "Confinement.h"
#include "PathUtil.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

struct BluRayDisc {
    BLURAY* bd = nullptr;
    std::string root;
    std::string mainClip;
};

BD_FILE_OPEN& libraryFileOpen() {
    static BD_FILE_OPEN open = nullptr;
    return open;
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

// libbluray opens every navigation file of a disc. One that is not a regular file, such as a
// FIFO planted in a share, would block the run, so it counts as missing.
BD_FILE_H* openRegularFile(const char* name, const char* mode) {
    struct stat info;
    if (name == nullptr || stat(name, &info) != 0 || !S_ISREG(info.st_mode) ||
        !withinNavigationCap(name, info.st_size))
        return nullptr;
    return libraryFileOpen()(name, mode);
}

// The library, loaded, with its file hook in (process-wide, so it goes in once); nullptr when
// it cannot be loaded.
const BluRayLibrary* preparedLibrary() {
    static const BluRayLibrary* prepared = [] {
        const BluRayLibrary* library = blurayLibrary();
        if (library != nullptr) libraryFileOpen() = library->bd_register_file(openRegularFile);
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

constexpr int kClipIdLength = 5;
constexpr int kTitleQuerySeconds = 10;

bool isClipId(const char* id) {
    for (int i = 0; i < kClipIdLength; ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
    }
    return id[kClipIdLength] == '\0';
}

// The clip that carries the feature: a main title often opens with a short one (a logo, a
// warning), so it is the clip played longest (out time minus in time), the first of equals.
const BLURAY_CLIP_INFO* featureClip(const BLURAY_TITLE_INFO& title) {
    const BLURAY_CLIP_INFO* longest = nullptr;
    uint64_t longestTime = 0;
    for (uint32_t i = 0; i < title.clip_count; ++i) {
        const BLURAY_CLIP_INFO& clip = title.clips[i];
        uint64_t time = clip.out_time > clip.in_time ? clip.out_time - clip.in_time : 0;
        if (longest == nullptr || time > longestTime) {
            longest = &clip;
            longestTime = time;
        }
    }
    return longest;
}

// Writes the id (5 digits) of the main title's feature clip to `out`; runs in the child.
void writeMainClip(BLURAY* bd, int out) {
    const BluRayLibrary& library = openedLibrary();
    if (library.bd_get_titles(bd, TITLES_RELEVANT, 0) == 0) return;
    int main = library.bd_get_main_title(bd);
    if (main < 0) return;
    BLURAY_TITLE_INFO* title = library.bd_get_title_info(bd, static_cast<uint32_t>(main), 0);
    if (title == nullptr) return;
    const BLURAY_CLIP_INFO* clip = featureClip(*title);
    if (clip != nullptr && isClipId(clip->clip_id)) (void)!write(out, clip->clip_id, kClipIdLength);
    library.bd_free_title_info(title);
}

// Reads what the child wrote, waiting no longer than the query's bound.
ssize_t readAnswer(int in, char* buffer, size_t size) {
    pollfd watch{in, POLLIN, 0};
    if (poll(&watch, 1, kTitleQuerySeconds * 1000) <= 0) return -1;
    return read(in, buffer, size);
}

// Describing the main title makes libbluray read its playlist, every clip's information and
// their entry points, and a damaged disc can crash it there. The query runs in a child
// process, so such a disc fails the run instead of ending it.
bool findMainClip(BLURAY* bd, const std::string& root, std::string& clip) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    fflush(nullptr);
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // The child ends with the run, however the run ends: killed, it must not be left
        // reading the disc.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        // A fault in the library ends this child and nothing else.
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(fault, SIG_DFL);
        close(pipeFds[0]);
        // It reads the disc and writes its answer: it needs to fork, signal or wait no more.
        confineProcess(ParserProcess::kTitleQuery, {root});
        writeMainClip(bd, pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    char answer[kClipIdLength + 1] = {0};
    ssize_t got = child > 0 ? readAnswer(pipeFds[0], answer, kClipIdLength) : -1;
    close(pipeFds[0]);
    if (child < 0) return false;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != kClipIdLength || !isClipId(answer)) return false;
    clip = answer;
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

}  // namespace

void prepareBluRayLibraryFor(const char* path) {
    std::string root;
    if (path != nullptr && isDirectory(path) && findDiscRoot(path, root)) preparedLibrary();
}

void* BDOpen(const char* path) {
    std::string root;
    if (path == nullptr || !isDirectory(path) || !findDiscRoot(path, root)) return nullptr;
    const BluRayLibrary* library = preparedLibrary();
    if (library == nullptr) return nullptr;
    BLURAY* bd = library->bd_init();
    if (bd == nullptr) return nullptr;
    // A disc that declares a BD-J object would make the library look for a Java VM and load
    // it into this process. Listing titles never needs one, so it is pointed at a home that
    // cannot hold one.
    library->bd_set_player_setting_str(bd, BLURAY_PLAYER_JAVA_HOME, kNoJavaHome);
    if (!library->bd_open_disc(bd, root.c_str(), nullptr)) {
        library->bd_close(bd);
        return nullptr;
    }
    return new BluRayDisc{bd, root, {}};
}

int BDGetMainVideo(void* handle, char* path, int size) {
    auto* disc = static_cast<BluRayDisc*>(handle);
    if (disc == nullptr) return -1;
    if (disc->mainClip.empty() && !findMainClip(disc->bd, disc->root, disc->mainClip)) return -1;
    return clipFilePath(*disc, "STREAM", disc->mainClip + ".m2ts", path, size);
}

int BDGetClipFile(void* handle, char* path, int size) {
    auto* disc = static_cast<BluRayDisc*>(handle);
    if (disc == nullptr) return -1;
    if (disc->mainClip.empty() && !findMainClip(disc->bd, disc->root, disc->mainClip)) return -1;
    return clipFilePath(*disc, "CLIPINF", disc->mainClip + ".clpi", path, size);
}

void* openClip(const char* clipPath) {
    if (clipPath == nullptr || !isRegularFile(clipPath)) return nullptr;
    const BluRayLibrary* library = preparedLibrary();
    return library != nullptr ? library->bd_read_clpi(clipPath) : nullptr;
}

const char* getLanguageFromClip(void* handle, uint16_t streamId) {
    auto* clip = static_cast<CLPI_CL*>(handle);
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

int BDClose(void* handle) {
    auto* disc = static_cast<BluRayDisc*>(handle);
    if (disc == nullptr) return -1;
    openedLibrary().bd_close(disc->bd);
    delete disc;
    return 0;
}

int closeClip(void* handle) {
    if (handle == nullptr) return -1;
    openedLibrary().bd_free_clpi(static_cast<CLPI_CL*>(handle));
    return 0;
}

}  // namespace zel
