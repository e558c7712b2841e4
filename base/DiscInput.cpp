/*
 * Classifies an input before it is read: isIsoImage tells whether it is mounted, imageLocation
 * splits it for the mount, openDisc tries the Blu-ray then the DVD service, and dvdResolvePath
 * gives a folder its trailing slash.
 */
#include "base/DiscInput.h"

#include <strings.h>
#include <sys/stat.h>

#include "services/DiscServices.h"

namespace zel {

bool isIsoImage(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".ISO") == 0;
}

ImageLocation imageLocation(const std::string& path) {
    size_t slash = path.rfind('/');
    // "a.iso" gives {".", "a.iso"}, "/m/a.iso" gives {"/m/", "a.iso"}.
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

DiscKind openDisc(const std::string& path, void** disc) {
    *disc = BDOpen(path.c_str());
    if (*disc != nullptr) return DiscKind::kBluRay;
    *disc = DVDOpen(path.c_str());
    if (*disc != nullptr) return DiscKind::kDvd;
    return DiscKind::kPlainFile;
}

std::string dvdResolvePath(const std::string& path) {
    struct stat info;
    bool folder = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return !path.empty() && path.back() != '/' && folder ? path + '/' : path;
}

}  // namespace zel
