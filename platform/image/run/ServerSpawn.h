// The start of an image's server, on the run's side.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/image/ServerProtocol.h"

namespace zel {

// Starts the server of `image`: the program ZEL_IMAGE_SERVER beside the tool's file
// (platform/image/server/ImageServerMain.cpp). A root run passes `fuse`, the FUSE device it opened
// and is to mount itself (`folder` may then be nullptr), and writes one byte to `control` once
// it has; otherwise it passes -1, and the server has fusermount3 mount it in `folder`. `hold`
// is the write end of the folder keeper's pipe, which only the server holds (its end tells the
// keeper that it is gone); every other descriptor of the run is closed-on-exec and stays
// behind. Returns the server's pid, or -1. The server writes to `ready` one of the bytes above
// (ServerProtocol.h) once it has read the volume, then one more byte once the image is served, and
// closes it without what remains when it fails; closing `control` tells it to end.
pid_t spawnImageServer(const std::string& image, const char* folder, int fuse, int hold, int& ready,
                       int& control);

}  // namespace zel
