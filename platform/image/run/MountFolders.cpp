#include "platform/image/run/MountFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ChildSignals.h"
#include "platform/PathUtil.h"
#include "platform/image/MountLog.h"
#include "platform/image/ServerProtocol.h"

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

namespace {

const char kLockSuffix[] = ".lock";

bool endsWith(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// A mount folder's name as nameMountFolder makes it: the prefix, a pid, "-", letters.
bool isMountFolderName(const std::string& name) {
    const size_t prefixLength = sizeof kFolderPrefix - 1;
    if (name.compare(0, prefixLength, kFolderPrefix) != 0) return false;
    size_t at = prefixLength;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
    if (at == prefixLength || at >= name.size() || name[at] != '-' || ++at == name.size())
        return false;
    for (; at < name.size(); ++at)
        if (!std::isalnum(static_cast<unsigned char>(name[at]))) return false;
    return true;
}

// A field of the mount table, whose blanks, tabs, newlines and backslashes are written as
// octal escapes.
std::string unescapeMountField(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() + 1 &&
            field.find_first_not_of("01234567", i + 1) >= i + 4) {
            text += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The mount points in this process's namespace that are images served by a run of this
// user: mounted from our source, as our type, for this user. Nothing else in TMPDIR is the
// sweep's to unmount, whatever its name.
std::vector<std::string> ownServedMounts() {
    std::vector<std::string> points;
    FILE* table = fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) return points;
    const std::string type = std::string("fuse.") + kServedMountSubtype;
    const std::string user = "user_id=" + std::to_string(geteuid());
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, table) > 0) {
        // id parent major:minor root point options [optional...] - type source super-options
        std::vector<std::string> fields;
        char* save = nullptr;
        for (char* field = strtok_r(line, " \n", &save); field != nullptr;
             field = strtok_r(nullptr, " \n", &save))
            fields.emplace_back(field);
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        if (fields.size() < 5 || separator + 3 >= fields.size()) continue;
        if (fields[separator + 1] != type ||
            unescapeMountField(fields[separator + 2]) != kServedMountSource)
            continue;
        const std::string super = "," + fields[separator + 3] + ",";
        if (super.find("," + user + ",") == std::string::npos) continue;
        points.push_back(unescapeMountField(fields[4]));
    }
    free(line);
    fclose(table);
    return points;
}

// The lock file of a folder in `dir`, when it is this user's and no live run holds it; it is
// then held until closed. -1 when a run holds it (or it is not ours): the folder is kept.
// With no lock file, `missing` is set: its run made the lock before the folder and removes it
// only after the folder is gone, so such a folder is abandoned.
int takeAbandonedLock(int dir, const std::string& lockName, bool& missing) {
    missing = false;
    const int lock =
        openat(dir, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (lock < 0) {
        missing = errno == ENOENT;
        return -1;
    }
    struct stat info;
    if (fstat(lock, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        flock(lock, LOCK_EX | LOCK_NB) == 0)
        return lock;
    close(lock);
    return -1;
}

// The path TMPDIR's folder has in the mount table: the real one, links resolved.
std::string realFolderPath(int dir, const std::string& fallback) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(dir);
    const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0) return fallback;
    return std::string(path, static_cast<size_t>(length));
}

void unmountServed(const char* point);

}  // namespace

void sweepAbandonedFolders() {
    const std::string tmp = temporaryFolder();
    const int dir = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    std::vector<std::string> names;
    if (DIR* listing = fdopendir(dup(dir))) {
        while (dirent* entry = readdir(listing))
            if (std::strncmp(entry->d_name, kFolderPrefix, sizeof kFolderPrefix - 1) == 0)
                names.emplace_back(entry->d_name);
        closedir(listing);
    }
    const std::string real = realFolderPath(dir, tmp);
    const std::vector<std::string> served = ownServedMounts();
    for (const std::string& name : names) {
        const bool lockFile = endsWith(name, kLockSuffix);
        const std::string folder =
            lockFile ? name.substr(0, name.size() - (sizeof kLockSuffix - 1)) : name;
        if (!isMountFolderName(folder)) continue;
        bool missing = false;
        const int lock = takeAbandonedLock(dir, folder + kLockSuffix, missing);
        if (lock < 0 && !missing) continue;
        if (!lockFile) {
            const std::string point = joinPath(real, folder);
            bool mounted = false;
            for (const std::string& each : served) mounted = mounted || each == point;
            struct stat info;
            if (mounted)
                unmountServed(point.c_str());
            else if (fstatat(dir, folder.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                     !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
                if (lock >= 0) close(lock);
                continue;
            }
            // Only an empty folder goes: a mount still there (another namespace's, or one not
            // ours) keeps it.
            unlinkat(dir, folder.c_str(), AT_REMOVEDIR);
        }
        struct stat gone;
        if (lock >= 0 && fstatat(dir, folder.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            unlinkat(dir, (folder + kLockSuffix).c_str(), 0);
        if (lock >= 0) close(lock);
    }
    close(dir);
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

namespace {

// Lazily: a reader may still hold a file. Without root only the setuid fusermount3 may
// unmount, and it checks that the mount is this user's.
void unmountServed(const char* point) {
    if (geteuid() == 0) {
        umount2(point, MNT_DETACH | UMOUNT_NOFOLLOW);
        return;
    }
    const char* argv[] = {"fusermount3", "-u", "-q", "-z", "--", point, nullptr};
    pid_t helper = forkWithDefaultSignals();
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
}

}  // namespace

void detachAndRemove(const char* folder) {
    if (geteuid() == 0) unmountServed(folder);
    if (rmdir(folder) == 0 || errno != EBUSY || geteuid() == 0) return;
    unmountServed(folder);
    rmdir(folder);
}

int holdFolderLock(const char* folder) {
    const std::string name = std::string(folder) + kLockSuffix;
    const int lock = open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) return -1;
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) return lock;
    close(lock);
    unlink(name.c_str());
    return -1;
}

void dropFolderLock(const char* folder, int lock) {
    unlink((std::string(folder) + kLockSuffix).c_str());
    if (lock >= 0) close(lock);
}

namespace {

// Every descriptor but `hold` (as standard input), `release` (as standard output, when
// there is one) and `lock` (as standard error) goes: a keeper holding the FUSE device would
// keep the file system answering nobody, and every read of the tool would hang.
void closeAllBut(int hold, int release, int lock) {
    if (dup2(hold, STDIN_FILENO) < 0 || dup2(lock, STDERR_FILENO) < 0) _exit(1);
    if (release < 0 || dup2(release, STDOUT_FILENO) < 0) close(STDOUT_FILENO);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    for (int fd = 3; fd < 1024; ++fd) close(fd);
}

}  // namespace

void removeFolderAndLock(const char* folder, int lock) {
    detachAndRemove(folder);
    struct stat gone;
    if (lstat(folder, &gone) != 0 && errno == ENOENT)
        dropFolderLock(folder, lock);
    else if (lock >= 0)
        close(lock);
}

pid_t startFolderKeeper(const char* folder, int hold, int release, int lock) {
    const pid_t keeper = forkWithDefaultSignals();
    if (keeper == 0) {
        // The signals that end the run leave the keeper to its one task.
        for (int signal : kEndingSignals) std::signal(signal, SIG_IGN);
        closeAllBut(hold, release, lock);
        pollfd watch[2] = {{STDIN_FILENO, POLLIN, 0},
                           {release < 0 ? -1 : STDOUT_FILENO, POLLIN, 0}};
        while (poll(watch, 2, -1) < 0 && errno == EINTR) {
        }
        removeFolderAndLock(folder, STDERR_FILENO);
        _exit(0);
    }
    return keeper;
}

}  // namespace zel
