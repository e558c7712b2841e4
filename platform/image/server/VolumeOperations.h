// The answers to the kernel's requests on a mounted image, from its volume: UDF where the
// image has it (also when it has ISO 9660 too), else its ISO 9660 file system.
#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 35
#endif

#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/server/Iso9660Volume.h"
#include "platform/image/server/UdfReadLibrary.h"

namespace zel {

class StderrCapture;

// Room for one reply. A read's reply fills up to 128 KiB at once: mapped with its pages
// populated in one call, the room does not fault on each page in turn when the first read
// fills it, and is not zeroed first.
class ReplyRoom {
  public:
    ReplyRoom() = default;
    ReplyRoom(const ReplyRoom&) = delete;
    ReplyRoom& operator=(const ReplyRoom&) = delete;
    ~ReplyRoom();

    // At least `size` bytes, or nullptr.
    char* room(size_t size);

  private:
    char* data_ = nullptr;
    size_t size_ = 0;
};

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
    // Where the kernel lists folders without asking to open them, it keeps their listings
    // for the mount.
    bool listsUnasked = false;
    // The kernel names a file by the number it was given for its path: paths[number - 1],
    // the root being FUSE_ROOT_ID. Numbers are never taken back (the kernel may forget
    // them): a run looks at a few dozen entries.
    std::vector<std::string> paths{"/"};
    std::map<std::string, fuse_ino_t> numbers{{"/", FUSE_ROOT_ID}};
    // The folder the kernel reads the listing of, part by part.
    fuse_ino_t listed = 0;
    std::vector<std::pair<std::string, struct stat>> listing;
    ReplyRoom reply;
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

// The operations a FUSE mount of a volume answers with; each finds its volume as the
// session's user data.
fuse_lowlevel_ops volumeOperations();

}  // namespace zel
