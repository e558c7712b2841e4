// The answers to the kernel's requests on a mounted image, from its volume: UDF where the
// image has it (also when it has ISO 9660 too), else its ISO 9660 file system.
#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 35
#endif

#include <fuse.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Iso9660Volume.h"
#include "UdfReadLibrary.h"

namespace zel {

class StderrCapture;

// What the server owns: the volume and the files the kernel holds open. A file the kernel
// had no time to release before the unmount is closed with the volume.
struct ServedVolume {
    const UdfReadLibrary* library = nullptr;
    udfread* udf = nullptr;
    int64_t imageBytes = 0;
    std::set<UDFFILE*> open;
    std::unique_ptr<Iso9660Volume> iso;
    // Where the kernel opens files without asking (it then sends neither opens nor
    // releases), a file is opened at its first read and stays open, by path, for the mount.
    bool opensUnasked = false;
    std::map<std::string, uint64_t> openByPath;
    ~ServedVolume() {
        for (UDFFILE* file : open) library->udfread_file_close(file);
        if (udf) library->udfread_close(udf);
    }
};

// Opens the volume of `image`. What libudfread says goes to `capture`, if there is one.
bool openVolume(ServedVolume& volume, const std::string& image, StderrCapture* capture);

// Whether the root of the opened volume holds a folder named BDMV in any letter case. It reads
// nothing of the image: opening the volume has read its root already.
bool volumeHoldsBluRay(ServedVolume& volume);

// The operations a FUSE mount of a volume answers with; each finds its volume as the mount's
// private data.
fuse_operations volumeOperations();

}  // namespace zel
