// The image server's UDF and ISO 9660 readers on images whose head is arbitrary: the first
// byte of an input picks a fixture image (UDF, or ISO 9660 only with plain, Rock Ridge or
// Joliet names), the rest replaces its first bytes, where the volume descriptors, path tables,
// folders and file entries lie. The image is walked through the operations its FUSE mount
// answers, without mounting it: a mount needs root and a server process, whose faults and
// coverage the fuzzer would not see.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "platform/image/server/ImageVolume.h"

namespace {

const char* const kImages[] = {"dvd.iso", "FILM.Iso", "dvd_iso9660.iso", "bd_rockridge.iso",
                               "bd_joliet.iso"};
constexpr size_t kImageCount = sizeof kImages / sizeof kImages[0];
// The fixture images hold their structure within their first megabyte.
constexpr size_t kMaxHead = 1 << 20;
// The fixture images hold at most 14 entries, none larger than 432 KiB. 64 entries and one
// read of the walk's 128 KiB buffer per file still reach every entry of theirs, and keep a
// damaged head that claims thousands of entries or huge files to 8 MiB of reading per input,
// far from libFuzzer's timeout under the sanitizers (4,096 entries of 256 KiB took 9 s).
constexpr int64_t kReadBytes = 128 * 1024;
constexpr int kMaxEntries = 64;

std::vector<std::string> gImages;
std::vector<std::vector<uint8_t>> gOriginals;
int gChanged = -1;
size_t gChangedBytes = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* image : kImages) {
        gImages.push_back(fuzz::copyFixture(image));
        gOriginals.push_back(fuzz::readWhole(gImages.back()));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (gChanged >= 0) {
        const std::vector<uint8_t>& original = gOriginals[gChanged];
        fuzz::writeAt(gImages[gChanged], original.data(), gChangedBytes, 0, false);
    }
    gChanged = data[0] % kImageCount;
    const std::vector<uint8_t>& original = gOriginals[gChanged];
    gChangedBytes = std::min(size - 1, std::min(kMaxHead, original.size()));
    fuzz::writeAt(gImages[gChanged], data + 1, gChangedBytes, 0, false);
    if (zel::walkImageVolume(gImages[gChanged].c_str(), kReadBytes, kMaxEntries) == -2)
        __builtin_trap();
    return 0;
}
