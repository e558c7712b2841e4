// How an input is classified before it is read, the same for the track reports and for -ss,
// so that both reach the same disc and main title.
#pragma once

#include <string>

namespace zel {

// Every path a service writes goes into a caller buffer of this size.
constexpr int kServicePathSize = 1024;

// An input mounted before use: its last four characters are ".ISO" in any letter case.
bool isIsoImage(const std::string& path);

// What mountIso is given for an image: the folder part with its final "/" ("." when the path
// has none) and the file name after it.
struct ImageLocation {
    std::string folder;
    std::string file;
};
ImageLocation imageLocation(const std::string& path);

enum class DiscKind { kPlainFile, kBluRay, kDvd };

// Tries BDOpen, then DVDOpen. For a disc `*disc` is the open handle, for the caller to close
// with BDClose or DVDClose.
DiscKind openDisc(const std::string& path, void** disc);

// The path a DVD is resolved from: a folder named without a trailing "/" gets one, since its
// attributes are read from the path cut before its last "/".
std::string dvdResolvePath(const std::string& path);

}  // namespace zel
