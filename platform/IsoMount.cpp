// ISO images (UDF, as on DVD and Blu-ray discs) mounted read-only through FUSE, served over
// libudfread by a child process. As root the mount lives in a private mount namespace, so the
// kernel drops it with the processes however they end. Otherwise it lives in the caller's
// namespace and only fusermount3 may remove it: the server does so on every end it can catch,
// the parent when it had to kill the server, and the next run when both were killed at once.
// auto_unmount is asked for too, but fusermount3 before libfuse 3.15 cannot see a user's mount
// without allow_other and never acts on it.
//
// Why a process and not a thread: a file system served by the process that also reads it
// deadlocks when that process is killed while a request is being answered (the reader waits
// for an answer that only its own dying thread could give), and a damaged image can keep the
// server busy for good. A separate server dies on its own watchdog, or with its parent, and
// every read then fails instead of hanging. It also leaves the tool single-threaded, so the
// Blu-ray title query may fork.
#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <udfread/udfread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ImageVolume.h"
#include "Iso9660Volume.h"
#include "PathUtil.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

#define LOG_MOUNT(format, detail) \
    zelDebugUtilWrapperPrint(5, 0, "IsoMount", __LINE__, "mountIso", format, detail)

// Bounds of one mount. Reading the volume structure and mounting take milliseconds on a
// sound image; one request reads at most a few hundred kilobytes; a whole probe of a disc is
// bounded by the 30 s of the container open and the 10 s of the title query.
constexpr int kReadySeconds = 5;
constexpr int kRequestSeconds = 5;
constexpr int kServeSeconds = 120;
constexpr int kStopMilliseconds = 5000;
// Disc images are a few folders deep with some hundred entries per folder.
constexpr int kMaxPathDepth = 16;
constexpr size_t kMaxFolderEntries = 4096;

// What the server owns: the volume and the files the kernel holds open. A file the kernel
// had no time to release before the unmount is closed with the volume. An image without UDF
// is served from its ISO 9660 file system instead.
struct Volume {
    udfread* udf = nullptr;
    int64_t imageBytes = 0;
    std::set<UDFFILE*> open;
    std::unique_ptr<Iso9660Volume> iso;
    ~Volume() {
        for (UDFFILE* file : open) udfread_file_close(file);
        if (udf) udfread_close(udf);
    }
};

Volume& served() {
    return *static_cast<Volume*>(fuse_get_context()->private_data);
}

bool tooDeep(const char* path) {
    int depth = 0;
    for (const char* c = path; *c; ++c) depth += *c == '/';
    return depth > kMaxPathDepth;
}

// A file cannot hold more than the image it is stored in; an entry claiming more is damaged,
// and its extents are not followed.
int64_t plausibleSize(const Volume& volume, UDFFILE* file) {
    int64_t size = udfread_file_size(file);
    return size >= 0 && size <= volume.imageBytes ? size : -1;
}

// The answers to the kernel's requests, from the volume being served.
int udfGetattr(Volume& volume, const char* path, struct stat* info) {
    std::memset(info, 0, sizeof *info);
    if (tooDeep(path)) return -ENOENT;
    if (Iso9660Volume* iso = volume.iso.get()) return iso->getattr(path, info);
    if (UDFDIR* dir = udfread_opendir(volume.udf, path)) {
        udfread_closedir(dir);
        info->st_mode = S_IFDIR | 0555;
        info->st_nlink = 2;
        return 0;
    }
    UDFFILE* file = udfread_file_open(volume.udf, path);
    if (file == nullptr) return -ENOENT;
    int64_t size = plausibleSize(volume, file);
    udfread_file_close(file);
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
int udfReaddir(Volume& volume, const char* path, void* buffer, fuse_fill_dir_t fill) {
    if (tooDeep(path)) return -ENOENT;
    if (Iso9660Volume* iso = volume.iso.get()) return isoReaddir(*iso, path, buffer, fill);
    UDFDIR* dir = udfread_opendir(volume.udf, path);
    if (dir == nullptr) return -ENOENT;
    std::set<std::string> seen{".", ".."};
    udfread_dirent entry;
    while (seen.size() < kMaxFolderEntries && udfread_readdir(dir, &entry) != nullptr) {
        if (!seen.insert(entry.d_name).second) continue;
        fill(buffer, entry.d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    udfread_closedir(dir);
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int udfOpen(Volume& volume, const char* path, fuse_file_info* info) {
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    if (tooDeep(path)) return -ENOENT;
    if (Iso9660Volume* iso = volume.iso.get()) return iso->openFile(path, info->fh);
    UDFFILE* file = udfread_file_open(volume.udf, path);
    if (file == nullptr) return -ENOENT;
    if (plausibleSize(volume, file) < 0) {
        udfread_file_close(file);
        return -EIO;
    }
    volume.open.insert(file);
    info->fh = reinterpret_cast<uint64_t>(file);
    return 0;
}

int udfRead(Volume& volume, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    if (Iso9660Volume* iso = volume.iso.get()) return iso->read(info->fh, buffer, size, offset);
    auto* file = reinterpret_cast<UDFFILE*>(info->fh);
    if (udfread_file_seek(file, offset, UDF_SEEK_SET) < 0) return -EIO;
    ssize_t got = udfread_file_read(file, buffer, size);
    return got < 0 ? -EIO : static_cast<int>(got);
}

int udfRelease(Volume& volume, fuse_file_info* info) {
    if (Iso9660Volume* iso = volume.iso.get()) {
        iso->release(info->fh);
        return 0;
    }
    auto* file = reinterpret_cast<UDFFILE*>(info->fh);
    volume.open.erase(file);
    udfread_file_close(file);
    return 0;
}

fuse_operations makeOperations() {
    fuse_operations operations{};
    operations.getattr = [](const char* path, struct stat* info, fuse_file_info*) {
        return udfGetattr(served(), path, info);
    };
    operations.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                            fuse_file_info*, fuse_readdir_flags) {
        return udfReaddir(served(), path, buffer, fill);
    };
    operations.open = [](const char* path, fuse_file_info* info) {
        return udfOpen(served(), path, info);
    };
    operations.read = [](const char*, char* buffer, size_t size, off_t offset,
                         fuse_file_info* info) {
        return udfRead(served(), buffer, size, offset, info);
    };
    operations.release = [](const char*, fuse_file_info* info) {
        return udfRelease(served(), info);
    };
    return operations;
}

// The mount point a caught signal must clean up; written before the handlers go in, and
// inherited by the server.
char gSignalMountPoint[1024];

// Unmounts (lazily: a reader may still hold a file) and removes a mount folder; safe in a
// signal handler. Without root only the setuid fusermount3 may unmount, and it is asked only
// when the folder is still a mount point.
void detachAndRemove(const char* folder) {
    const bool root = geteuid() == 0;
    if (root) umount2(folder, MNT_DETACH);
    if (rmdir(folder) == 0 || errno != EBUSY || root) return;
    const char* argv[] = {"fusermount3", "-u", "-q", "-z", "--", folder, nullptr};
    pid_t helper = fork();
    if (helper == 0) {
        // Its complaints are not the caller's output.
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        // Where libfuse itself looks first, then the search path.
        execv("/usr/bin/fusermount3", const_cast<char**>(argv));
        execvp(argv[0], const_cast<char**>(argv));
        _exit(127);
    }
    while (helper > 0 && waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    rmdir(folder);
}

void cleanUpAndRaise(int signal) {
    detachAndRemove(gSignalMountPoint);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// The server's end, on its watchdog or when its parent is gone: the mount and its folder go
// with it.
void abandonServing(int) {
    detachAndRemove(gSignalMountPoint);
    _exit(1);
}

const int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
constexpr size_t kCaughtCount = std::size(kCaughtSignals);

// libudfread writes its errors straight to stderr, which belongs to the caller's output
// contract. From mount to unmount stderr goes into a memory file instead, and what arrives
// there is handed to the diagnostic print, which keeps a copy of the real stderr for itself.
class StderrCapture {
  public:
    StderrCapture() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        capture_ = memfd_create("udfread-log", MFD_CLOEXEC);
        if (saved_ >= 0 && capture_ >= 0 && dup2(capture_, STDERR_FILENO) >= 0) return;
        closeAll();
    }

    ~StderrCapture() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        forward("udfread_read");
        closeAll();
    }

    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Prints what arrived since the last call, as messages of `library`'s `function`.
    void forward(const char* function, const char* library = "libudfread") {
        if (capture_ < 0) return;
        fflush(stderr);
        char text[2048];
        ssize_t got;
        while ((got = pread(capture_, text, sizeof text - 1, read_)) > 0) {
            read_ += got;
            text[got] = '\0';
            zelDebugUtilWrapperPrint(5, 0, library, 0, function, "%s", text);
        }
    }

  private:
    void closeAll() {
        if (saved_ >= 0) close(saved_);
        if (capture_ >= 0) close(capture_);
        saved_ = capture_ = -1;
    }

    int saved_ = -1;
    int capture_ = -1;
    off_t read_ = 0;
};

// The volume of an image: UDF where the image has it (also when it has ISO 9660 too), else
// its ISO 9660 file system. What libudfread says goes to `capture`, if there is one.
bool openVolume(Volume& volume, const std::string& image, StderrCapture* capture) {
    struct stat info;
    volume.udf = udfread_init();
    if (volume.udf == nullptr || stat(image.c_str(), &info) != 0) return false;
    volume.imageBytes = info.st_size;
    int opened = udfread_open(volume.udf, image.c_str());
    if (capture) capture->forward("udfread_open");
    if (opened >= 0) return true;
    volume.iso = Iso9660Volume::open(image);
    if (!volume.iso) {
        LOG_MOUNT("%s is neither a UDF nor an ISO 9660 image\n", image.c_str());
        return false;
    }
    return true;
}

int64_t monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// The folders are named after the server that mounts in them, so a later run can tell
// which ones a killed server left behind.
const char kFolderPrefix[] = "zelmediainfo-";

// Removes the mount folders of runs that are gone (killed before they could clean up), with
// the mount a user's run leaves when its server was killed outright. A folder not empty is
// kept.
void sweepAbandonedFolders(const std::string& tmp) {
    DIR* dir = opendir(tmp.c_str());
    if (dir == nullptr) return;
    const size_t prefixLength = sizeof kFolderPrefix - 1;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kFolderPrefix, prefixLength) != 0) continue;
        char* end = nullptr;
        long owner = std::strtol(entry->d_name + prefixLength, &end, 10);
        if (end == entry->d_name + prefixLength || *end != '-' || owner <= 0) continue;
        if (kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
        detachAndRemove(joinPath(tmp, entry->d_name).c_str());
    }
    closedir(dir);
}

// Everything the server runs, in the child. It never returns.
class Server {
  public:
    Server(const std::string& image, int ready, int control)
        : image_(image), ready_(ready), control_(control) {}

    [[noreturn]] void run(pid_t parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        isolate();
        capture_ = std::make_unique<StderrCapture>();
        alarm(kReadySeconds);
        if (!makeFolder()) _exit(1);
        if (!openVolume(volume_, image_, capture_.get()) || !mountVolume()) abandonServing(0);
        alarm(0);
        // The mount point, with its NUL, tells the parent that the image is served.
        (void)!write(ready_, gSignalMountPoint, strlen(gSignalMountPoint) + 1);
        close(ready_);
        serve();
        fuse_unmount(fuse_);
        fuse_destroy(fuse_);
        rmdir(gSignalMountPoint);
        capture_.reset();
        _exit(0);
    }

  private:
    // Writes nothing on stdout, which carries the caller's one document; stderr is captured
    // for the diagnostic print.
    void isolate() {
        int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            close(devNull);
        }
        struct sigaction action {};
        action.sa_handler = abandonServing;
        sigemptyset(&action.sa_mask);
        for (int signal : kCaughtSignals) sigaction(signal, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }

    // The server makes and removes the folder itself, so that however the caller ends, the
    // folder goes with the server.
    static bool makeFolder() {
        const char* tmpEnv = getenv("TMPDIR");
        const std::string tmp = tmpEnv && *tmpEnv ? tmpEnv : "/tmp";
        sweepAbandonedFolders(tmp);
        std::string pattern = joinPath(tmp, kFolderPrefix + std::to_string(getpid()) + "-XXXXXX");
        if (pattern.size() >= sizeof gSignalMountPoint) return false;
        // A signal between making the folder and naming it to the handler would leave it.
        sigset_t all, previous;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &previous);
        bool made = mkdtemp(pattern.data()) != nullptr;
        if (made) snprintf(gSignalMountPoint, sizeof gSignalMountPoint, "%s", pattern.c_str());
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (!made) LOG_MOUNT("cannot make a mount point: %s\n", strerror(errno));
        return made;
    }

    // libdvdread opens the source named in the mount table as the disc's device, and would
    // take a bare name from the working folder: the source is a path nothing can open.
    bool mountVolume() {
        const char* options = geteuid() == 0
                                  ? "ro,fsname=/dev/null/zelmediainfo,subtype=udf"
                                  : "ro,fsname=/dev/null/zelmediainfo,subtype=udf,auto_unmount";
        const char* argv[] = {"zelmediainfo", "-o", options};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
        fuse_operations operations = makeOperations();
        fuse_ = fuse_new(&args, &operations, sizeof operations, &volume_);
        fuse_opt_free_args(&args);
        if (fuse_ == nullptr) return false;
        if (fuse_mount(fuse_, gSignalMountPoint) != 0) {
            // Without root the reason is fusermount3's own.
            capture_->forward("fuse_mount", "libfuse");
            LOG_MOUNT("FUSE mount at %s failed (no /dev/fuse, or no right to mount)\n",
                      gSignalMountPoint);
            fuse_destroy(fuse_);
            return false;
        }
        return true;
    }

    // Serves until the parent closes its end of the control pipe (or dies), then still
    // answers what is queued: the kernel sends the release of a closed file after close()
    // has returned. One request may take kRequestSeconds and the whole mount kServeSeconds;
    // past either, the alarm ends the server.
    void serve() {
        fuse_session* session = fuse_get_session(fuse_);
        const int64_t deadline = monotonicSeconds() + kServeSeconds;
        fuse_buf buffer{};
        for (;;) {
            int64_t left = deadline - monotonicSeconds();
            if (left <= 0) abandonServing(SIGALRM);
            pollfd watch[2] = {{fuse_session_fd(session), POLLIN, 0}, {control_, POLLIN, 0}};
            int ready = poll(watch, 2, static_cast<int>(left * 1000));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || watch[1].revents != 0) break;
            if (ready == 0) continue;
            if (!answer(session, buffer, watch[0].revents, left)) break;
        }
        for (;;) {
            pollfd watch{fuse_session_fd(session), POLLIN, 0};
            if (poll(&watch, 1, 0) <= 0 || !answer(session, buffer, watch.revents, 1)) break;
        }
        free(buffer.mem);
    }

    bool answer(fuse_session* session, fuse_buf& buffer, short events, int64_t left) {
        if (events & (POLLERR | POLLHUP | POLLNVAL)) return false;
        int got = fuse_session_receive_buf(session, &buffer);
        if (got == -EINTR) return true;
        if (got <= 0) return false;
        alarm(static_cast<unsigned>(left < kRequestSeconds ? left : kRequestSeconds));
        fuse_session_process_buf(session, &buffer);
        alarm(0);
        capture_->forward("udfread_read");
        return true;
    }

    std::string image_;
    int ready_;
    int control_;
    Volume volume_;
    fuse* fuse_ = nullptr;
    std::unique_ptr<StderrCapture> capture_;
};

class IsoMount {
  public:
    // The server unmounts and removes its folder; if it had to be killed, that falls here.
    ~IsoMount() {
        stopServer();
        if (!mountPoint_.empty()) removeMountPoint();
        restoreSignals();
    }

    bool mount(const std::string& image) { return privateNamespace() && startServer(image); }

    const std::string& mountPoint() const { return mountPoint_; }

    // Whether the server still serves the mount (a watchdog may have ended it).
    bool serving() const { return server_ > 0 && waitpid(server_, nullptr, WNOHANG) == 0; }

  private:
    // Only a root process may make its own mount namespace; others rely on auto_unmount. One
    // namespace serves every mount of the run.
    static bool privateNamespace() {
        if (geteuid() != 0) return true;
        static const bool made = [] {
            if (unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                return true;
            LOG_MOUNT("cannot make a private mount namespace: %s\n", strerror(errno));
            return false;
        }();
        return made;
    }

    bool startServer(const std::string& image) {
        int ready[2], control[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return false;
        if (pipe2(control, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return false;
        }
        fflush(nullptr);
        const pid_t parent = getpid();
        server_ = fork();
        if (server_ == 0) {
            // The server must hold no write end of the control pipe, or closing the parent's
            // would never tell it to stop.
            close(control[1]);
            close(ready[0]);
            Server(image, ready[1], control[0]).run(parent);
        }
        close(ready[1]);
        close(control[0]);
        control_ = control[1];
        bool served = server_ > 0 && awaitReady(ready[0]);
        close(ready[0]);
        if (!served) {
            // A server still reading a damaged volume is told to go; it takes its folder along.
            if (server_ > 0) kill(server_, SIGTERM);
            LOG_MOUNT("%s could not be served\n", image.c_str());
            return false;
        }
        catchSignals();
        return true;
    }

    // The server says where the image is mounted once it is; it says nothing when it fails.
    bool awaitReady(int ready) {
        char path[sizeof gSignalMountPoint] = {0};
        size_t got = 0;
        auto deadline = monotonicSeconds() + kReadySeconds + 1;
        while (got < sizeof path) {
            int64_t left = deadline - monotonicSeconds();
            pollfd watch{ready, POLLIN, 0};
            int events = left > 0 ? poll(&watch, 1, static_cast<int>(left * 1000)) : 0;
            if (events < 0 && errno == EINTR) continue;
            if (events <= 0) return false;
            ssize_t part = read(ready, path + got, sizeof path - got);
            if (part <= 0) return false;
            got += static_cast<size_t>(part);
            if (path[got - 1] == '\0') {
                mountPoint_ = path;
                return !mountPoint_.empty();
            }
        }
        return false;
    }

    void stopServer() {
        if (control_ >= 0) close(control_);
        control_ = -1;
        if (server_ <= 0) return;
        int status = 0;
        for (int waited = 0; waited < kStopMilliseconds; ++waited) {
            if (waitpid(server_, &status, WNOHANG) != 0) {
                server_ = -1;
                return;
            }
            usleep(1000);
        }
        kill(server_, SIGKILL);
        waitpid(server_, &status, 0);
        server_ = -1;
    }

    // A server that ended early may have left the mount.
    void removeMountPoint() { detachAndRemove(mountPoint_.c_str()); }

    void catchSignals() {
        snprintf(gSignalMountPoint, sizeof gSignalMountPoint, "%s", mountPoint_.c_str());
        struct sigaction action {};
        action.sa_handler = cleanUpAndRaise;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kCaughtCount; ++i)
            sigaction(kCaughtSignals[i], &action, &previousActions_[i]);
        signalsCaught_ = true;
    }

    void restoreSignals() {
        if (!signalsCaught_) return;
        for (size_t i = 0; i < kCaughtCount; ++i)
            sigaction(kCaughtSignals[i], &previousActions_[i], nullptr);
        signalsCaught_ = false;
    }

    pid_t server_ = -1;
    int control_ = -1;
    std::string mountPoint_;
    struct sigaction previousActions_[kCaughtCount] {};
    bool signalsCaught_ = false;
};

std::map<std::string, std::unique_ptr<IsoMount>>& mounts() {
    static std::map<std::string, std::unique_ptr<IsoMount>> live;
    return live;
}

// An image file as it was when it was mounted: the same path naming another file, or the
// file changed since, is another image.
struct ImageIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t bytes = 0;
    timespec modified{};

    static ImageIdentity of(const std::string& path) {
        ImageIdentity identity;
        struct stat info;
        if (stat(path.c_str(), &info) != 0) return identity;
        identity = {path, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
        return identity;
    }

    bool operator==(const ImageIdentity& other) const {
        return !path.empty() && path == other.path && device == other.device &&
               inode == other.inode && bytes == other.bytes &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// A track report opens the same image twice, one open after the other. Its unmount parks the
// mount instead of ending it, and mounting the same image again takes it back: one server,
// one volume read and one mount per run. What is parked ends with the run (or when another
// mount is parked), and the server still ends with its parent however the run ends.
struct ParkedMount {
    ImageIdentity image;
    std::string path;
    std::unique_ptr<IsoMount> mount;
};

ParkedMount& parked() {
    static ParkedMount last;
    return last;
}

std::map<std::string, ImageIdentity>& mountedImages() {
    static std::map<std::string, ImageIdentity> images;
    return images;
}

bool takeParked(const ImageIdentity& image, std::string& path) {
    ParkedMount& last = parked();
    if (!last.mount || !(last.image == image) || !last.mount->serving()) return false;
    path = last.path;
    mounts()[path] = std::move(last.mount);
    mountedImages()[path] = image;
    last = ParkedMount{};
    return true;
}

}  // namespace

int mountIso(const char* folder, const char* file, char* mountPoint, int size) {
    if (folder == nullptr || file == nullptr) return -1;
    // Only a regular file is an image: opening a FIFO named like one would block the run.
    const std::string image = joinPath(folder, file);
    if (!isRegularFile(image)) return -1;
    const ImageIdentity identity = ImageIdentity::of(image);
    std::string path;
    if (takeParked(identity, path)) return writePath(path, mountPoint, size) == 0 ? 0 : -1;
    auto mount = std::make_unique<IsoMount>();
    if (!mount->mount(image)) return -1;
    path = mount->mountPoint() + "/";
    if (writePath(path, mountPoint, size) != 0) return -1;
    mounts()[path] = std::move(mount);
    mountedImages()[path] = identity;
    return 0;
}

int umountIso(const char* mountPoint) {
    if (mountPoint == nullptr) return -1;
    auto found = mounts().find(mountPoint);
    if (found == mounts().end()) return -1;
    // The mount parked before this one ends here.
    parked() = ParkedMount{mountedImages()[found->first], found->first, std::move(found->second)};
    mountedImages().erase(found->first);
    mounts().erase(found);
    return 0;
}

}  // namespace zel

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
namespace zel {
namespace {

struct Walk {
    Volume& volume;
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
    if (udfOpen(walk.volume, path.c_str(), &file) != 0) return;
    std::vector<char> buffer(128 * 1024);
    for (int64_t offset = 0; offset < walk.readBytes && offset < info.st_size;) {
        int got = udfRead(walk.volume, buffer.data(), buffer.size(), offset, &file);
        if (got > static_cast<int>(buffer.size())) walk.broken = true;
        if (got <= 0) break;
        offset += got;
    }
    udfRelease(walk.volume, &file);
}

void walkFolder(Walk& walk, const std::string& folder) {
    std::vector<std::string> names;
    if (udfReaddir(walk.volume, folder.c_str(), &names, collectName) != 0) return;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        if (walk.entriesLeft-- <= 0) return;
        ++walk.seen;
        std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat info;
        if (udfGetattr(walk.volume, path.c_str(), &info) != 0) continue;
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
    Volume volume;
    if (image == nullptr || !openVolume(volume, image, nullptr)) return -1;
    Walk walk{volume, readBytes, maxEntries};
    struct stat root;
    if (udfGetattr(volume, "/", &root) == 0 && S_ISDIR(root.st_mode)) walkFolder(walk, "/");
    return walk.broken ? -2 : walk.seen;
}

}  // namespace zel
#endif
