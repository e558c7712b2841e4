// The Blu-ray services on a disc folder whose navigation files are arbitrary: the first byte
// of an input picks a file of a scratch copy of the fixture disc MyBD (index, movie objects,
// a playlist, a clip's information), the rest becomes its content. The services are called as
// the tool calls them for a Blu-ray folder.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "services/DiscServices.h"

namespace {

const char* const kMembers[] = {"BDMV/index.bdmv",          "BDMV/MovieObject.bdmv",
                                "BDMV/PLAYLIST/00000.mpls", "BDMV/PLAYLIST/00001.mpls",
                                "BDMV/CLIPINF/00001.clpi",  "BDMV/CLIPINF/00002.clpi"};
constexpr size_t kMemberCount = sizeof kMembers / sizeof kMembers[0];

std::string gDisc;
std::vector<std::vector<uint8_t>> gOriginals;
int gChanged = -1;

std::string member(size_t k) {
    return gDisc + "/" + kMembers[k];
}

// A language is a three-letter code held in four bytes.
void checkLanguages(void* clip) {
    const uint16_t pids[] = {0x1011, 0x1100, 0x1101, 0x1102, 0x1103, 0x1200, 0x1201,
                             0x1202, 0x1203, 0x1A00, 0x1B00, 0x0000, 0xFFFF};
    for (uint16_t pid : pids) {
        const char* language = zel::getLanguageFromClip(clip, pid);
        if (language != nullptr && strnlen(language, 4) > 3) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gDisc = fuzz::copyFixture("MyBD");
    for (size_t k = 0; k < kMemberCount; ++k) gOriginals.push_back(fuzz::readWhole(member(k)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (gChanged >= 0) {
        const std::vector<uint8_t>& original = gOriginals[gChanged];
        fuzz::writeAt(member(gChanged), original.data(), original.size(), 0, true);
    }
    gChanged = data[0] % kMemberCount;
    fuzz::writeAt(member(gChanged), data + 1, size - 1, 0, true);

    void* disc = zel::BDOpen(gDisc.c_str());
    if (disc == nullptr) return 0;
    char video[4096], clipPath[4096];
    if (zel::BDGetMainVideo(disc, video, sizeof video) == 0 &&
        zel::BDGetClipFile(disc, clipPath, sizeof clipPath) == 0) {
        if (strncmp(video, gDisc.c_str(), gDisc.size()) != 0) __builtin_trap();
        if (void* clip = zel::openClip(clipPath)) {
            checkLanguages(clip);
            zel::closeClip(clip);
        }
    }
    zel::BDClose(disc);
    // A clip's information is also read on its own, as for any main clip.
    if (std::strstr(kMembers[gChanged], ".clpi") != nullptr) {
        if (void* clip = zel::openClip(member(gChanged).c_str())) {
            checkLanguages(clip);
            zel::closeClip(clip);
        }
    }
    return 0;
}
