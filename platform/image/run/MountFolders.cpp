#include "platform/image/run/MountFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ChildSignals.h"
#include "platform/PathUtil.h"
#include "platform/image/MountLog.h"

namespace zel {
namespace {

const char kFolderPrefix[] = "zelmediainfo-";

std::string temporaryFolder() {
    const char* tmpEnv = getenv("TMPDIR");
    return tmpEnv && *tmpEnv ? tmpEnv : "/tmp";
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether this process laid its tmpfs over TMPDIR; decided at its first mount.
bool layPrivateTmp(const std::string& image) {
    static int laid = -1;
    if (laid >= 0) return laid == 1;
    laid = 0;
    const std::string tmp = temporaryFolder();
    struct stat root, tmpBefore, tmpAfter, imageBefore, imageAfter;
    // A tmpfs laid over the process's root would not be seen through "/".
    if (stat("/", &root) != 0 || stat(tmp.c_str(), &tmpBefore) != 0 ||
        stat(image.c_str(), &imageBefore) != 0 || sameFile(root, tmpBefore))
        return false;
    if (mount("zelmediainfo", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=0700,size=64k,nr_inodes=64") != 0) {
        LOG_MOUNT("cannot lay a private TMPDIR: %s\n", strerror(errno));
        return false;
    }
    // Should TMPDIR not name the tmpfs now, it stays where it is, seen by nothing, and goes
    // with the namespace.
    if (stat(tmp.c_str(), &tmpAfter) != 0 || tmpAfter.st_dev == tmpBefore.st_dev) return false;
    if (stat(image.c_str(), &imageAfter) == 0 && sameFile(imageBefore, imageAfter)) {
        laid = 1;
        return true;
    }
    umount2(tmp.c_str(), MNT_DETACH);
    return false;
}

}  // namespace

bool makePrivateMountFolder(const std::string& image, char (&folder)[kMountPointCapacity]) {
    return layPrivateTmp(image) && nameMountFolder(folder) && makeMountFolder(folder);
}

void sweepAbandonedFolders() {
    const std::string tmp = temporaryFolder();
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

bool nameMountFolder(char (&folder)[kMountPointCapacity]) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    std::string path = joinPath(temporaryFolder(), kFolderPrefix + std::to_string(getpid()) + "-");
    for (unsigned char byte : random) path += kLetters[byte % (sizeof kLetters - 1)];
    if (path.size() >= sizeof folder) return false;
    snprintf(folder, sizeof folder, "%s", path.c_str());
    return true;
}

bool makeMountFolder(const char* folder) {
    if (mkdir(folder, 0700) == 0) return true;
    LOG_MOUNT("cannot make a mount point: %s\n", strerror(errno));
    return false;
}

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

namespace {

// Every descriptor but `hold` (as standard input) and `release` (as standard output, when
// there is one) goes: a keeper holding the FUSE device would keep the file system answering
// nobody, and every read of the tool would hang.
void closeAllBut(int hold, int release) {
    if (dup2(hold, STDIN_FILENO) < 0) _exit(1);
    if (release < 0 || dup2(release, STDOUT_FILENO) < 0) close(STDOUT_FILENO);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 2u, ~0u, 0u) == 0) return;
#endif
    for (int fd = 2; fd < 1024; ++fd) close(fd);
}

}  // namespace

pid_t startFolderKeeper(const char* folder, int hold, int release) {
    const pid_t keeper = forkWithDefaultSignals();
    if (keeper == 0) {
        // The signals that end the run leave the keeper to its one task.
        for (int signal : kEndingSignals) std::signal(signal, SIG_IGN);
        closeAllBut(hold, release);
        pollfd watch[2] = {{STDIN_FILENO, POLLIN, 0},
                           {release < 0 ? -1 : STDOUT_FILENO, POLLIN, 0}};
        while (poll(watch, 2, -1) < 0 && errno == EINTR) {
        }
        detachAndRemove(folder);
        _exit(0);
    }
    return keeper;
}

}  // namespace zel
