// Small file-system helpers shared by the disc services.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zel {

bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
// The entry of `folder` whose name equals `name` ignoring letter case, as spelled on disk.
bool findEntryIgnoringCase(const std::string& folder, const std::string& name, std::string& found);
// `path` as spelled on disk, each name below the first missing one matched ignoring letter
// case; false when some name has no match.
bool resolveIgnoringCase(const std::string& path, std::string& found);
std::string joinPath(const std::string& folder, const std::string& name);
std::string baseName(std::string path);
// Whether the last name of `path` (trailing slashes aside) is `name` ignoring letter case;
// allocates nothing, for a process about to be confined.
bool lastNameIs(const char* path, const char* name);
// A file or folder as it was when read: another one at that path, or the same one changed
// since, compares unequal. A path that cannot be examined gives an identity equal to no other
// such one's.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t bytes = -1;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const std::string& path);
    bool operator==(const FileIdentity& other) const;
};

// Copies a path into a caller buffer; fails rather than cutting it.
int writePath(const std::string& path, char* buffer, int size);

}  // namespace zel
