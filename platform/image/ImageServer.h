// The process that serves one mounted image: it makes its folder, reads the volume, mounts it
// and answers the kernel's requests until its parent lets it go, and takes the mount and the
// folder along on every end it chooses. When its watchdog ends it, the parent does that.
//
// Why a process and not a thread: a file system served by the process that also reads it
// deadlocks when that process is killed while a request is being answered (the reader waits
// for an answer that only its own dying thread could give), and a damaged image can keep the
// server busy for good. A separate server dies on its own watchdog, or with its parent, and
// every read then fails instead of hanging. It also leaves the tool single-threaded, so the
// Blu-ray title query may fork.
#pragma once

#include <sys/types.h>

#include <string>

namespace zel {

// How long reading the volume structure and mounting may take; milliseconds on a sound image.
constexpr int kServerReadySeconds = 5;

// What the server first tells of the volume it has read: whether its root holds a BDMV
// folder, so that the parent can load the Blu-ray library while the server mounts it.
constexpr char kServedBluRay = 'B';
constexpr char kServedOther = '-';

// Forks the server of `image`. Returns its pid, or -1. The server writes to `ready` one of the
// bytes above once it has read the volume, then the path of its mount folder with its NUL as
// soon as it has made it, then one more byte once the image is served, and closes it without
// what remains when it fails; closing `control` tells it to
// unmount and end. Closing `release` has the folder's keeper unmount and remove the folder at
// once, while the server ends, rather than after it (a copy of `release` in another child of
// the run leaves that to the server's end, as before).
pid_t forkImageServer(const std::string& image, int& ready, int& control, int& release);

}  // namespace zel
