// The DVD services on a DVD-Video folder whose information files are arbitrary: the first
// byte of an input picks an IFO of a scratch copy of the fixture disc MyDVD (bit 0x80: its
// backup copy gets the same bytes, so the library cannot fall back to a sound one), the rest
// becomes its content. The services are called as the tool calls them for a DVD folder.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "services/DiscServices.h"

namespace {

const char* const kMembers[] = {"VIDEO_TS/VIDEO_TS", "VIDEO_TS/VTS_01_0", "VIDEO_TS/VTS_02_0"};
constexpr size_t kMemberCount = sizeof kMembers / sizeof kMembers[0];

std::string gDisc;
// Per member: the IFO, then the BUP.
std::vector<std::vector<uint8_t>> gOriginals;
std::vector<size_t> gChanged;

std::string file(size_t k) {
    return gDisc + "/" + kMembers[k / 2] + (k % 2 ? ".BUP" : ".IFO");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gDisc = fuzz::copyFixture("MyDVD");
    for (size_t k = 0; k < 2 * kMemberCount; ++k) gOriginals.push_back(fuzz::readWhole(file(k)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    for (size_t k : gChanged)
        fuzz::writeAt(file(k), gOriginals[k].data(), gOriginals[k].size(), 0, true);
    gChanged.clear();
    size_t ifo = 2 * (data[0] % kMemberCount);
    gChanged.push_back(ifo);
    if (data[0] & 0x80) gChanged.push_back(ifo + 1);
    for (size_t k : gChanged) fuzz::writeAt(file(k), data + 1, size - 1, 0, true);

    void* dvd = zel::DVDOpen(gDisc.c_str());
    if (dvd == nullptr) return 0;
    char vob[4096];
    int vtsNo = 0, titleInSet = 0;
    int64_t lengthMs = 0;
    if (zel::DVDGetMainVTSNo(gDisc.c_str(), vob, sizeof vob, &vtsNo, &lengthMs, &titleInSet) == 0) {
        if (vtsNo < 1 || vtsNo > 99 || titleInSet < 1 || lengthMs < 0) __builtin_trap();
        zel::DvdAttributes attributes;
        if (zel::getAttrByPath(&attributes, gDisc.c_str(), vtsNo) == 0) {
            if (attributes.audioCount < 0 || attributes.audioCount > 8 ||
                attributes.subtitleCount < 0 || attributes.subtitleCount > 32)
                __builtin_trap();
        }
    }
    zel::DVDClose(dvd);
    return 0;
}
