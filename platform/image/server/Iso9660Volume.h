// ISO 9660 images without UDF (as genisoimage without -udf or xorriso write them), read through
// libiso9660 for the image mount. Rock Ridge names where the image has them, else Joliet
// names, else plain ISO 9660 names without their version (";1").
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _iso9660_s iso9660_t;
typedef struct _CdioList CdioList_t;

namespace zel {

class Iso9660Volume {
  public:
    // Null when the image holds no readable ISO 9660 file system.
    static std::unique_ptr<Iso9660Volume> open(const std::string& image);
    ~Iso9660Volume();
    Iso9660Volume(const Iso9660Volume&) = delete;
    Iso9660Volume& operator=(const Iso9660Volume&) = delete;

    // Each returns 0 or a negative errno, as the FUSE operations answer.
    int getattr(const char* path, struct stat* info);
    // Each name once, up to `maxEntries` entries counting "." and "..".
    int list(const char* path, std::vector<std::string>& names, size_t maxEntries);
    int openFile(const char* path, uint64_t& handle);
    int read(uint64_t handle, char* buffer, size_t size, off_t offset);
    void release(uint64_t handle);

    struct Extent {
        uint32_t sector;
        uint64_t size;
    };
    struct Entry {
        bool directory = false;
        uint32_t sector = 0;
        uint64_t size = 0;        // of all extents
        std::string libraryPath;  // the path as the library spells it
        std::vector<Extent> extents;
    };
    using Listing = std::unique_ptr<CdioList_t, void (*)(CdioList_t*)>;

  private:
    Iso9660Volume(iso9660_t* iso, uint64_t imageSize) : iso_(iso), imageSize_(imageSize) {}
    int find(const char* path, Entry& entry);
    int readExtent(const Extent& extent, char* buffer, uint64_t start, size_t size);
    Listing listDirectory(const Entry& directory);
    bool insideImage(const Entry& file) const;

    iso9660_t* iso_;
    uint64_t imageSize_;
    Entry root_;
    std::map<uint64_t, Entry> open_;
    // Whether the records of a directory (by sector and size) hold their names, checked once:
    // a lookup lists every folder on its path again.
    std::map<std::pair<uint32_t, uint64_t>, bool> recordsChecked_;
    uint64_t nextHandle_ = 1;
};

}  // namespace zel
