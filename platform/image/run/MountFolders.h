// The folders images are mounted in, named after the run that mounts in them. A root run makes
// its folder where only its own mount namespace sees it, and the kernel drops it with the run's
// processes. Otherwise the folder is made in TMPDIR, a keeper removes it however the run ends,
// and a later run removes what a run killed together with its keeper left behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zel {

// Room for a mount folder's path with its NUL, as the server names it to its parent.
constexpr size_t kMountPointCapacity = 1024;

// Names a fresh folder for this process's mount in TMPDIR (else /tmp), with a random part, and
// writes its path to `folder`. Nothing is made yet: the folder's keeper is started first, so
// that however the run ends, no folder is ever left without one.
bool nameMountFolder(char (&folder)[kMountPointCapacity]);

// Makes the named folder, open to this process's user only; false when it cannot, also when
// something of that name is there already.
bool makeMountFolder(const char* folder);

// As root, a run mounts inside a mount namespace of its own, where it lays a tmpfs over TMPDIR
// (else /tmp) and makes its folder in it: nothing is made in TMPDIR itself, and the kernel
// drops the tmpfs and every mount in it with the run's last process, however the run ends, so
// nothing needs a keeper or a removal. The tmpfs also hides from the run what lies in TMPDIR:
// it is taken away again at once when `image` is then no longer the file it was, since the
// run looks at its image again. Laid once per process, at its first mount. Writes the folder's
// path to `folder`; false when the tmpfs is not laid, and the run then makes its folder in
// TMPDIR as a user's run does. Only for a process in a mount namespace of its own.
bool makePrivateMountFolder(const std::string& image, char (&folder)[kMountPointCapacity]);

// A run's folder in TMPDIR has a lock file beside it ("<folder>.lock"), made and locked
// before the folder and removed after it, and held by the run and its keeper for as long as
// either lives: the lock, not a pid (which another PID namespace sharing TMPDIR, or a
// recycled number, would misjudge), tells a live run's folder from an abandoned one.
// Makes and locks it; returns its descriptor, or -1.
int holdFolderLock(const char* folder);
// Removes the lock file of `folder` and closes `lock` (when not -1).
void dropFolderLock(const char* folder, int lock);

// Removes the folders in TMPDIR (else /tmp) that are this user's abandoned mount folders
// (their runs killed with their keepers): with the mount a user's run leaves when its server
// was killed outright, unmounted only where the mount table of this process's namespace shows
// it as one of this user's served images; a folder not empty is kept. Nothing is followed: a
// link or anything else of that name is left alone. The run does it while its server starts,
// a root run only once it is in its own mount namespace.
void sweepAbandonedFolders();

// Unmounts (lazily: a reader may still hold a file) and removes a mount folder, following no
// link in its last name. Without root only the setuid fusermount3 may unmount, and it is
// asked only when the folder is still a mount point.
void detachAndRemove(const char* folder);
// The same, and then the folder's lock file, once the folder is gone; closes `lock`.
void removeFolderAndLock(const char* folder, int lock);

// A child of the run that stays free to unmount and remove `folder` once the confined
// server, which may no longer do either, is gone: it holds nothing of the run's but its
// folder's name, its lock (`lock`) and the read ends of two pipes. It acts when `hold`
// reaches its end (the server, the only holder of the write end, is gone however it ended)
// or when `release` does (the run is done with the mount, or gone), so that the unmount need
// not wait for the server's end. Nothing is ever written to either. Returns its pid, or -1.
pid_t startFolderKeeper(const char* folder, int hold, int release, int lock);

}  // namespace zel
