// ISO images (UDF, as on DVD and Blu-ray discs, or ISO 9660) mounted read-only through FUSE,
// each served by a child process (../ServerProtocol.h). As root the mount lives in a private
// mount namespace, in a folder of a tmpfs laid over TMPDIR there (MountFolders.h), so the
// kernel drops both with the processes however they end, and the run removes nothing.
// Otherwise it lives in the caller's namespace, in a folder of TMPDIR whose keeper (a child of
// the run) unmounts it through fusermount3 and removes it once the server is gone or the run
// lets it go; a later run sweeps what a run killed with its keeper left. auto_unmount, asked
// too, is never acted on by fusermount3 before libfuse 3.15 for a user without allow_other.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "base/Run.h"
#include "platform/ChildSignals.h"
#include "platform/LibraryLogs.h"
#include "platform/PathUtil.h"
#include "platform/ServedImages.h"
#include "platform/image/MountLog.h"
#include "platform/image/run/MountFolders.h"
#include "platform/image/run/ServerSpawn.h"
#include "platform/image/run/ServerWatch.h"
#include "services/DiscServices.h"

namespace zel {
namespace {

int64_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

class ImageMount {
  public:
    // Stopping the server lets the folder's keeper unmount and remove the folder and its lock
    // file: once confined, the run could do neither (its filter and Landlock refuse rmdir and
    // unlink), and what a keeper killed outright leaves, a later run sweeps.
    ~ImageMount() {
        stopServer();
        if (folderLock_ >= 0) close(folderLock_);
    }

    bool mount(const std::string& image) { return startServer(image); }

    const std::string& mountPoint() const { return mountPoint_; }

    bool holdsBluRay() const { return bluRay_; }

    // Whether the server still serves the mount (a watchdog may have ended it). A server
    // found ended is reaped here, and its pid is no longer signalled.
    bool serving() {
        EndingSignalsHeld held;
        if (server_.pid > 0 && waitpid(server_.pid, nullptr, WNOHANG) == 0) return true;
        server_.pid = -1;
        return false;
    }

  private:
    // Only a root process may make its own mount namespace; others rely on the keeper. One
    // namespace serves every mount of the run. It is made once the first server is started,
    // which stays in the caller's namespace and so still sees the image where the caller does.
    static bool privateNamespace() {
        static const bool made = [] {
            if (unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                return true;
            LOG_MOUNT("cannot make a private mount namespace: %s\n", strerror(errno));
            return false;
        }();
        return made;
    }

    // The server is started first, so that it reads the volume while the run makes the folder
    // and mounts: as root the run opens the FUSE device (the server serves it from the moment
    // the run says it is mounted) and makes its folder in its own namespace; a user's run
    // starts the folder's keeper, and its server has fusermount3 mount in the folder the keeper
    // already watches. Both are watched from their first moment: a signal to the run while the
    // server reads the volume also waits for them to go.
    bool startServer(const std::string& image) {
        holdStandardDescriptors();
        watchServer(server_);
        int hold[2];
        if (pipe2(hold, O_CLOEXEC) != 0) return false;
        int ready = -1;
        const bool started =
            geteuid() == 0 ? startAsRoot(image, hold, ready) : startAsUser(image, hold, ready);
        for (int end : hold)
            if (end >= 0) close(end);
        const bool served = started && awaitReady(ready);
        if (ready >= 0) close(ready);
        if (!served) {
            // A server still reading a damaged volume is told to go.
            signalChild(server_.pid, server_.pidfd, SIGTERM);
            LOG_MOUNT("%s could not be served\n", image.c_str());
        }
        return served;
    }

    // `hold`: the pipe whose write end only the server holds, and whose read end the keeper
    // watches; each end the run gives away is closed and set to -1 here.
    bool startAsRoot(const std::string& image, int (&hold)[2], int& ready) {
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            LOG_MOUNT("FUSE mount failed (no /dev/fuse, or no right to mount): %s\n",
                      strerror(errno));
            return false;
        }
        startImageServer(image, nullptr, fuse, hold, ready);
        // What earlier runs left behind is cleared while the server reads the volume: only in
        // the run's own namespace, where an unmount reaches no other process's view, and
        // before the run's tmpfs hides TMPDIR.
        const bool mounted = server_.pid > 0 && privateNamespace() && sweptFolders() &&
                             makeRootFolder(image, hold) && mountServed(fuse) &&
                             send(server_.control, "M", 1, MSG_NOSIGNAL) == 1;
        close(fuse);
        return mounted;
    }

    bool startAsUser(const std::string& image, int (&hold)[2], int& ready) {
        if (!makeFolder(hold)) return false;
        startImageServer(image, mountPoint_.c_str(), -1, hold, ready);
        if (server_.pid > 0) sweepAbandonedFolders();
        return server_.pid > 0;
    }

    static bool sweptFolders() {
        sweepAbandonedFolders();
        return true;
    }

    // A root run's folder is private to its namespace and needs no keeper, nor any removal;
    // where it cannot be, the run makes one in TMPDIR as a user's run does, with a keeper of
    // its own.
    bool makeRootFolder(const std::string& image, int (&hold)[2]) {
        char folder[kMountPointCapacity];
        if (!makePrivateMountFolder(image, folder)) return makeFolder(hold);
        mountPoint_ = folder;
        return true;
    }

    // The folder's keeper is started before the folder exists, so that no moment of the run
    // leaves a folder without one.
    bool makeFolder(int (&hold)[2]) {
        char folder[kMountPointCapacity];
        if (!nameMountFolder(folder)) return false;
        folderLock_ = holdFolderLock(folder);
        if (folderLock_ < 0) return false;
        mountPoint_ = folder;
        if (startKeeper(hold) && makeMountFolder(folder)) return true;
        // What has that name is not the run's: neither the keeper nor the run removes it.
        signalChild(server_.keeper, server_.keeperPidfd, SIGKILL);
        dropFolderLock(folder, folderLock_);
        folderLock_ = -1;
        mountPoint_.clear();
        return false;
    }

    void startImageServer(const std::string& image, const char* folder, int fuse, int (&hold)[2],
                          int& ready) {
        EndingSignalsHeld held;
        server_.pid = spawnImageServer(image, folder, fuse, hold[1], ready, server_.control);
        close(hold[1]);
        hold[1] = -1;
        if (server_.pid <= 0) return;
        server_.pidfd = holdChildProcessFd(server_.pid);
        server_.guard = startServerGuard(server_.pidfd, serverBoundMilliseconds());
        if (server_.guard > 0) server_.guardPidfd = holdChildProcessFd(server_.guard);
    }

    // A caller may start the run with standard input (or output) closed. The device and the
    // pipes the server is given must not take those numbers: the server puts /dev/null
    // there.
    static void holdStandardDescriptors() {
        for (int fd = 0; fd >= 0 && fd <= STDERR_FILENO;) {
            fd = ::open("/dev/null", O_RDWR);
            if (fd > STDERR_FILENO) close(fd);
        }
    }

    // The keeper removes the folder once the run releases it or the hold pipe reaches its
    // end.
    bool startKeeper(int (&hold)[2]) {
        int release[2];
        if (pipe2(release, O_CLOEXEC) != 0) return false;
        EndingSignalsHeld held;
        server_.keeper = startFolderKeeper(mountPoint_.c_str(), hold[0], release[0], folderLock_);
        close(hold[0]);
        hold[0] = -1;
        close(release[0]);
        server_.release = release[1];
        if (server_.keeper <= 0) return false;
        server_.keeperPidfd = holdChildProcessFd(server_.keeper);
        return true;
    }

    // As libfuse mounts for root, with the device the server reads.
    bool mountServed(int fuse) {
        char options[96];
        snprintf(options, sizeof options, "fd=%d,rootmode=%o,user_id=%u,group_id=%u", fuse, S_IFDIR,
                 getuid(), getgid());
        char type[32];
        snprintf(type, sizeof type, "fuse.%s", kServedMountSubtype);
        if (::mount(kServedMountSource, mountPoint_.c_str(), type, MS_RDONLY | MS_NOSUID | MS_NODEV,
                    options) == 0)
            return true;
        LOG_MOUNT("FUSE mount at %s failed (no /dev/fuse, or no right to mount)\n",
                  mountPoint_.c_str());
        return false;
    }

    // The server first says which disc its volume holds, kept for the disc services
    // (servedImageKind): they load what such a disc needs before the run confines itself. One
    // more byte says that the image is served. It says no more when it fails.
    bool awaitReady(int ready) {
        char said[2] = {0};
        size_t got = 0;
        const int64_t deadline = monotonicMilliseconds() + (kServerReadySeconds + 1) * 1000;
        while (got < sizeof said) {
            const int64_t left = deadline - monotonicMilliseconds();
            pollfd watch{ready, POLLIN, 0};
            int events = left > 0 ? poll(&watch, 1, static_cast<int>(left)) : 0;
            if (events < 0 && errno == EINTR) continue;
            if (events <= 0) return false;
            ssize_t part = read(ready, said + got, sizeof said - got);
            if (part <= 0) return false;
            if (got == 0) bluRay_ = said[0] == kServedBluRay;
            got += static_cast<size_t>(part);
        }
        return true;
    }

    // A server that does not end within the bound is killed. It is watched until it is gone.
    void stopServer() {
        {
            EndingSignalsHeld held;
            askToStop(server_);
        }
        awaitStopped(server_);
        releaseServer(server_);
        for (int pidfd : {server_.pidfd, server_.keeperPidfd, server_.guardPidfd})
            releaseChildProcessFd(pidfd);
        server_ = WatchedServer{};
    }

    WatchedServer server_;
    std::string mountPoint_;
    int folderLock_ = -1;
    bool bluRay_ = false;
};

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
    std::unique_ptr<ImageMount> mount;
};

// The run's mounts, by mount point as mountIso gave it.
struct ImageMounts {
    std::map<std::string, std::unique_ptr<ImageMount>> live;
    std::map<std::string, ImageIdentity> images;
    ParkedMount parked;

    ImageMounts() = default;
    ImageMounts(const ImageMounts&) = delete;
    ImageMounts& operator=(const ImageMounts&) = delete;
    // The parked mount is the one a run's last section left; one still live is a section's
    // whose handle was never destroyed. Either server is stopped and waited for.
    ~ImageMounts() {
        parked = ParkedMount{};
        live.clear();
    }
};

ImageMounts& runMounts() {
    return Run::held<ImageMounts>(RunHolding::kImageMounts);
}

std::map<std::string, std::unique_ptr<ImageMount>>& mounts() {
    return runMounts().live;
}

ParkedMount& parked() {
    return runMounts().parked;
}

std::map<std::string, ImageIdentity>& mountedImages() {
    return runMounts().images;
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

bool servedImageKind(const char* path, bool& bluRay) {
    // Asked by every disc run just before it confines itself: a folder's run mounts nothing
    // and must not pay for a key string.
    if (path == nullptr || mounts().empty()) return false;
    auto found = mounts().find(path);
    if (found == mounts().end()) return false;
    bluRay = found->second->holdsBluRay();
    return true;
}

int mountIso(const char* folder, const char* file, char* mountPoint, int size) {
    if (folder == nullptr || file == nullptr) return -1;
    routeLibraryLogs();
    // Only a regular file is an image: opening a FIFO named like one would block the run.
    const std::string image = joinPath(folder, file);
    if (!isRegularFile(image)) return -1;
    const ImageIdentity identity = ImageIdentity::of(image);
    std::string path;
    if (takeParked(identity, path)) return writePath(path, mountPoint, size) == 0 ? 0 : -1;
    auto mount = std::make_unique<ImageMount>();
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
