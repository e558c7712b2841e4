// ISO images (UDF, as on DVD and Blu-ray discs) mounted read-only through FUSE, served by a
// thread of this process over libudfread. As root the mount lives in a private mount
// namespace, so the kernel drops it with the process however the process ends; otherwise
// libfuse's auto_unmount stands in.
#define FUSE_USE_VERSION 35

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <udfread/udfread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Iso9660Volume.h"
#include "PathUtil.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

#define LOG_MOUNT(format, detail) \
    zelDebugUtilWrapperPrint(5, 0, "IsoMount", __LINE__, "mountIso", format, detail)

// What the serving thread owns: the volume and the files the kernel holds open. A file the
// kernel had no time to release before the unmount is closed with the volume. An image
// without UDF is served from its ISO 9660 file system instead.
struct Volume {
    udfread* udf = nullptr;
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
udfread* volume() {
    return served().udf;
}

int udfGetattr(const char* path, struct stat* info, fuse_file_info*) {
    if (Iso9660Volume* iso = served().iso.get()) return iso->getattr(path, info);
    std::memset(info, 0, sizeof *info);
    if (UDFDIR* dir = udfread_opendir(volume(), path)) {
        udfread_closedir(dir);
        info->st_mode = S_IFDIR | 0555;
        info->st_nlink = 2;
        return 0;
    }
    UDFFILE* file = udfread_file_open(volume(), path);
    if (file == nullptr) return -ENOENT;
    info->st_mode = S_IFREG | 0444;
    info->st_nlink = 1;
    info->st_size = udfread_file_size(file);
    udfread_file_close(file);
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

int udfReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    if (Iso9660Volume* iso = served().iso.get()) return isoReaddir(*iso, path, buffer, fill);
    UDFDIR* dir = udfread_opendir(volume(), path);
    if (dir == nullptr) return -ENOENT;
    udfread_dirent entry;
    while (udfread_readdir(dir, &entry) != nullptr) {
        if (std::strcmp(entry.d_name, "..") == 0 || std::strcmp(entry.d_name, ".") == 0) continue;
        fill(buffer, entry.d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    udfread_closedir(dir);
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int udfOpen(const char* path, fuse_file_info* info) {
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    if (Iso9660Volume* iso = served().iso.get()) return iso->openFile(path, info->fh);
    UDFFILE* file = udfread_file_open(volume(), path);
    if (file == nullptr) return -ENOENT;
    served().open.insert(file);
    info->fh = reinterpret_cast<uint64_t>(file);
    return 0;
}

int udfRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    if (Iso9660Volume* iso = served().iso.get()) return iso->read(info->fh, buffer, size, offset);
    auto* file = reinterpret_cast<UDFFILE*>(info->fh);
    if (udfread_file_seek(file, offset, UDF_SEEK_SET) < 0) return -EIO;
    ssize_t got = udfread_file_read(file, buffer, size);
    return got < 0 ? -EIO : static_cast<int>(got);
}

int udfRelease(const char*, fuse_file_info* info) {
    if (Iso9660Volume* iso = served().iso.get()) {
        iso->release(info->fh);
        return 0;
    }
    auto* file = reinterpret_cast<UDFFILE*>(info->fh);
    served().open.erase(file);
    udfread_file_close(file);
    return 0;
}

fuse_operations makeOperations() {
    fuse_operations operations{};
    operations.getattr = udfGetattr;
    operations.readdir = udfReaddir;
    operations.open = udfOpen;
    operations.read = udfRead;
    operations.release = udfRelease;
    return operations;
}

// The mount point a caught signal must clean up; written before the handlers go in.
char gSignalMountPoint[1024];

void cleanUpAndRaise(int signal) {
    umount2(gSignalMountPoint, MNT_DETACH);
    rmdir(gSignalMountPoint);
    std::signal(signal, SIG_DFL);
    raise(signal);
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

    // Prints what arrived since the last call, as messages of `function`.
    void forward(const char* function) {
        if (capture_ < 0) return;
        fflush(stderr);
        char text[2048];
        ssize_t got;
        while ((got = pread(capture_, text, sizeof text - 1, read_)) > 0) {
            read_ += got;
            text[got] = '\0';
            zelDebugUtilWrapperPrint(5, 0, "libudfread", 0, function, "%s", text);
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

class IsoMount {
  public:
    ~IsoMount() {
        if (fuse_) {
            fuse_session_exit(fuse_get_session(fuse_));
            wakeServer();
            if (server_.joinable()) server_.join();
            fuse_unmount(fuse_);
            fuse_destroy(fuse_);
        }
        if (wake_ >= 0) close(wake_);
        if (!mountPoint_.empty()) rmdir(mountPoint_.c_str());
        capture_.reset();
        restoreSignals();
    }

    bool mount(const std::string& image) {
        capture_ = std::make_unique<StderrCapture>();
        volume_.udf = udfread_init();
        int opened = volume_.udf ? udfread_open(volume_.udf, image.c_str()) : -1;
        capture_->forward("udfread_open");
        if (opened < 0) {
            // UDF is preferred where an image has both; else its ISO 9660 file system.
            volume_.iso = Iso9660Volume::open(image);
            if (!volume_.iso) {
                LOG_MOUNT("%s is neither a UDF nor an ISO 9660 image\n", image.c_str());
                return false;
            }
        }
        return makeMountPoint() && privateNamespace() && startFuse();
    }

    const std::string& mountPoint() const { return mountPoint_; }

  private:
    bool makeMountPoint() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = joinPath(tmp && *tmp ? tmp : "/tmp", "zelmediainfo-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            LOG_MOUNT("cannot make a mount point: %s\n", strerror(errno));
            return false;
        }
        mountPoint_ = pattern;
        catchSignals();
        return true;
    }

    // Only a root process may make its own mount namespace; others rely on auto_unmount.
    bool privateNamespace() {
        if (geteuid() != 0) return true;
        if (unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            LOG_MOUNT("cannot make a private mount namespace: %s\n", strerror(errno));
            return false;
        }
        return true;
    }

    bool startFuse() {
        const char* options = geteuid() == 0 ? "ro,fsname=zelmediainfo,subtype=udf"
                                             : "ro,fsname=zelmediainfo,subtype=udf,auto_unmount";
        const char* argv[] = {"zelmediainfo", "-o", options};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
        fuse_operations operations = makeOperations();
        fuse_ = fuse_new(&args, &operations, sizeof operations, &volume_);
        fuse_opt_free_args(&args);
        if (fuse_ == nullptr) return false;
        if (fuse_mount(fuse_, mountPoint_.c_str()) != 0) {
            LOG_MOUNT("FUSE mount at %s failed (no /dev/fuse, or no right to mount)\n",
                      mountPoint_.c_str());
            fuse_destroy(fuse_);
            fuse_ = nullptr;
            return false;
        }
        return startServer();
    }

    // Signals stay with the main thread, whose handler removes the mount point.
    bool startServer() {
        wake_ = eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) {
            LOG_MOUNT("cannot make the serving thread's wake-up: %s\n", strerror(errno));
            return false;
        }
        sigset_t blocked, previous;
        sigemptyset(&blocked);
        for (int signal : kCaughtSignals) sigaddset(&blocked, signal);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        server_ = std::thread(serve, fuse_get_session(fuse_), wake_);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return true;
    }

    void wakeServer() {
        if (wake_ < 0) return;
        uint64_t one = 1;
        while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Serves until the owner wakes it, then still answers what is queued: the kernel sends
    // the release of a closed file after close() has returned.
    static void serve(fuse_session* session, int wake) {
        fuse_buf buffer{};
        while (serveOne(session, buffer, wake, -1)) {
        }
        while (serveOne(session, buffer, -1, 0)) {
        }
        free(buffer.mem);
    }

    // Answers one request, waiting `waitMs` (-1: until one comes or `wake` fires); false
    // when woken, when none came in time, or when the connection is gone.
    static bool serveOne(fuse_session* session, fuse_buf& buffer, int wake, int waitMs) {
        pollfd watch[2] = {{fuse_session_fd(session), POLLIN, 0}, {wake, POLLIN, 0}};
        int ready = poll(watch, wake >= 0 ? 2 : 1, waitMs);
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0 || watch[1].revents != 0) return false;
        if (watch[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        int got = fuse_session_receive_buf(session, &buffer);
        if (got == -EINTR) return true;
        if (got <= 0) return false;
        fuse_session_process_buf(session, &buffer);
        return true;
    }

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

    Volume volume_;
    fuse* fuse_ = nullptr;
    std::thread server_;
    int wake_ = -1;
    std::string mountPoint_;
    struct sigaction previousActions_[kCaughtCount] {};
    bool signalsCaught_ = false;
    std::unique_ptr<StderrCapture> capture_;
};

std::map<std::string, std::unique_ptr<IsoMount>>& mounts() {
    static std::map<std::string, std::unique_ptr<IsoMount>> live;
    return live;
}

}  // namespace

int mountIso(const char* folder, const char* file, char* mountPoint, int size) {
    if (folder == nullptr || file == nullptr) return -1;
    // Only a regular file is an image: opening a FIFO named like one would block the run.
    const std::string image = joinPath(folder, file);
    if (!isRegularFile(image)) return -1;
    auto mount = std::make_unique<IsoMount>();
    if (!mount->mount(image)) return -1;
    std::string path = mount->mountPoint() + "/";
    if (writePath(path, mountPoint, size) != 0) return -1;
    mounts()[path] = std::move(mount);
    return 0;
}

int umountIso(const char* mountPoint) {
    if (mountPoint == nullptr) return -1;
    return mounts().erase(mountPoint) == 1 ? 0 : -1;
}

}  // namespace zel
