// What the run and the image server agree on. The server is the process that serves one mounted
// image, a program the tool starts beside itself: it reads the volume and answers the kernel's
// requests for it until its parent lets it go. The parent makes the folder (and, as root, the
// mount) while the server starts. A root run's mount goes with its mount namespace; a user's, and
// its folder, are taken away by a keeper the parent starts beside the server, however the server
// ends.
//
// Why a process and not a thread: a file system served by the process that also reads it
// deadlocks when that process is killed while a request is being answered (the reader waits
// for an answer that only its own dying thread could give), and a damaged image can keep the
// server busy for good. A separate server dies on its own watchdog, or with its parent, and
// every read then fails instead of hanging. It also leaves the tool single-threaded, so the
// Blu-ray title query may fork.
#pragma once

namespace zel {

// How long reading the volume structure and mounting may take; milliseconds on a sound image.
constexpr int kServerReadySeconds = 5;

// How long a server serves its mount once it is ready: the mount's bound. A server still there
// past its time to get ready and this is killed by the run's side (ServerWatch.h), whatever
// it does.
constexpr int kServeSeconds = 120;

// What the server first tells of the volume it has read: whether its root holds a BDMV
// folder, so that the parent can load the Blu-ray library while the server mounts it.
constexpr char kServedBluRay = 'B';
constexpr char kServedOther = '-';

// Where a served image is mounted from and as what. libdvdread opens the source named in the
// mount table as the disc's device, and would take a bare name from the working folder: the
// source is a path nothing can open.
constexpr char kServedMountSource[] = "/dev/null/zelmediainfo";
constexpr char kServedMountSubtype[] = "udf";

}  // namespace zel
