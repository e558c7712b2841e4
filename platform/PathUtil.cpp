/*
 * Answers file-system questions about paths whose letter case may differ from what is on disk,
 * plus plain path string helpers. resolveIgnoringCase walks a path one name at a time and asks
 * findEntryIgnoringCase for each. That function tries a direct lstat before it lists the folder.
 * FileIdentity records the stat fields of a path so that two reads of it can be compared.
 * lastNameIs works on raw C strings without allocating.
 */
#include "platform/PathUtil.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace zel {
namespace {

// A single name, one that a lookup in a folder cannot take anywhere else.
bool isPlainName(const std::string& name) {
    // Rejects empty, ".", ".." and anything holding a slash, so the lstat shortcut only accepts a
    // name that is an entry directly inside the folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

FileIdentity FileIdentity::of(const std::string& path) {
    struct stat info;
    // A failed stat gives the default identity with known false.
    if (stat(path.c_str(), &info) != 0) return FileIdentity{};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    // Both identities must be known, so an unknown one differs even from itself. Size and both
    // timestamps are compared to the nanosecond, so a same-size rewrite still differs.
    return known && other.known && device == other.device && inode == other.inode &&
           bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool findEntryIgnoringCase(const std::string& folder, const std::string& name, std::string& found) {
    // On a mounted image every listing is a round trip to the serving process, while a
    // lookup is cached by the kernel; discs mostly spell names as asked. An entry found under
    // the name as asked is the exact match the listing would have found.
    struct stat info;
    // lstat is used, so a link under that name counts as found without being followed. An empty
    // folder skips the shortcut, and opendir("") then fails, giving false.
    if (!folder.empty() && isPlainName(name) && lstat(joinPath(folder, name).c_str(), &info) == 0) {
        found = name;
        return true;
    }
    // The closedir deleter closes the listing on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return false;
    // An exact match wins over a case-folded one.
    bool any = false;
    while (dirent* entry = readdir(dir.get())) {
        if (name == entry->d_name) {
            found = entry->d_name;
            return true;
        }
        // Only the first case-folded match is kept, and scanning continues. With entries "BDMV"
        // then "bdmv", asking for "bdmv" returns "bdmv".
        if (!any && strcasecmp(name.c_str(), entry->d_name) == 0) {
            found = entry->d_name;
            any = true;
        }
    }
    return any;
}

bool resolveIgnoringCase(const std::string& path, std::string& found) {
    struct stat info;
    // A path that exists as given is returned unchanged, with no listing.
    if (lstat(path.c_str(), &info) == 0) {
        found = path;
        return true;
    }
    // An absolute path starts from "/". A relative one starts empty and is looked up in ".".
    std::string resolved = !path.empty() && path[0] == '/' ? "/" : "";
    size_t at = 0;
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(at, slash - at);
        at = slash + 1;
        // Empty names from doubled slashes and "." names are dropped, so "a//./b" resolves as
        // "a/b".
        if (name.empty() || name == ".") continue;
        std::string entry;
        // ".." is kept literally, not matched, and later lookups go through it.
        if (name == "..") {
            entry = name;
        } else if (!findEntryIgnoringCase(resolved.empty() ? "." : resolved, name, entry)) {
            return false;
        }
        // "/disc/bdmv" against an on-disk "/disc/BDMV" grows as "/" then "/disc" then
        // "/disc/BDMV".
        resolved = resolved.empty() ? entry : joinPath(resolved, entry);
    }
    found = resolved;
    return true;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // No slash is added after a folder that already ends in one. An empty folder gives the name
    // alone.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool lastNameIs(const char* path, const char* name) {
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    return end - start == strlen(name) && strncasecmp(path + start, name, end - start) == 0;
}

int writePath(const std::string& path, char* buffer, int size) {
    // The buffer must also hold the terminator: a 10-character path needs size 11. On failure the
    // buffer is left untouched.
    if (buffer == nullptr || size <= 0 || path.size() + 1 > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

}  // namespace zel
