// The checks made of a playlist or clip information file before libbluray reads it: each row
// a small file and whether its tables lie inside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "NavigationBytes.h"
#include "platform/disc/bluray/BluRayChecks.h"

namespace {

// A sound playlist of 84 bytes: the play list at 40 with one play item of 4 bytes (at 50) and
// no sub-path, room for one sub-path head at 56, and the marks at 64 with one mark (at 70)
// naming play item 0. No extension data.
Bytes playlist() {
    Bytes b;
    b.u32(0, 0x4D504C53).u32(4, 0x30323030);  // "MPLS0200"
    b.u32(8, 40).u32(12, 64).u32(16, 0);
    b.u16(46, 1).u16(48, 0).u16(50, 4);
    b.u16(68, 1).u16(72, 0);
    return b.size(84);
}

// The playlist with one extension entry (ids, data at 108, `length` bytes) in a block at 84,
// in a file of 140 bytes.
Bytes playlistWithExtension(uint32_t id1, uint32_t id2, uint32_t length) {
    Bytes b = playlist();
    b.u32(16, 84).u8(84 + 11, 1);
    b.u16(96, id1).u16(98, id2).u32(100, 108 - 84).u32(104, length);
    return b.size(140);
}

// A sound clip information file of 100 bytes: sequence info at 40 (one ATC sequence with one
// STC sequence), program info at 70 (one program with one stream whose attributes take 5
// bytes), an empty entry point map at 96, no extension data.
Bytes clip() {
    Bytes b;
    b.u32(0, 0x48444D56).u32(4, 0x30323030);  // "HDMV0200"
    b.u32(8, 40).u32(12, 70).u32(16, 96).u32(24, 0);
    b.u8(45, 1).u8(50, 1);
    b.u8(75, 1).u8(82, 1).u8(86, 5);
    b.u32(96, 0);
    return b.size(100);
}

// The clip with an entry point map for one stream whose coarse table lies at 116 and its fine
// table at 120.
Bytes clipWithEntryPoints(uint32_t coarse) {
    Bytes b = clip();
    b.u32(96, 1).u8(103, 1);
    b.u32(104 + 2, coarse << 2).u32(104 + 8, 116 - 102);
    b.u32(116, 4);
    return b.size(124 + 8 * coarse);
}

// The clip with an extension block at 100 holding the extent start points (ids 2 and 4), whose
// count is `starts` and of which the file holds `held`.
Bytes clipWithExtentStarts(uint32_t starts, uint32_t held) {
    Bytes b = clip();
    b.u32(24, 100).u8(111, 1);
    b.u16(112, 2).u16(114, 4).u32(116, 24).u32(120, 8);
    b.u32(128, starts);
    return b.size(132 + 4 * held);
}

struct ChecksCase {
    const char* rule;
    const char* file;
    Bytes bytes;
    bool inside;
};

void PrintTo(const ChecksCase& c, std::ostream* os) {
    *os << c.rule;
}

class NavigationTables : public testing::TestWithParam<ChecksCase> {};

TEST_P(NavigationTables, LieInsideTheFile) {
    const ChecksCase& c = GetParam();
    EXPECT_EQ(zel::navigationTablesInside(c.file, c.bytes.data.data(), c.bytes.data.size()),
              c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, NavigationTables,
    testing::Values(
        ChecksCase{"SoundPlaylist", "00001.mpls", playlist(), true},
        ChecksCase{"SuffixInAnyCase", "00001.MPLS", playlist().u16(50, 0x100), false},
        ChecksCase{"TooShortForItsHeadIsLeftToTheLibrary", "00001.mpls", Bytes().size(39), true},
        ChecksCase{"PlayItemLongerThanTheFile", "00001.mpls", playlist().u16(50, 0x100), false},
        ChecksCase{"PlayItemCountPastTheFile", "00001.mpls", playlist().u16(46, 65535), false},
        ChecksCase{"SubPathInside", "00001.mpls", playlist().u16(48, 1).u32(56, 4), true},
        ChecksCase{"SubPathLongerThanTheFile", "00001.mpls", playlist().u16(48, 1).u32(56, 1000),
                   false},
        ChecksCase{"SubPathCountPastTheFile", "00001.mpls", playlist().u16(48, 65535), false},
        ChecksCase{"MarkCountPastTheFile", "00001.mpls", playlist().u16(68, 2), false},
        ChecksCase{"MarkNamingAPlayItemTheListLacks", "00001.mpls", playlist().u16(72, 1), false},
        ChecksCase{"PictureInPictureBlocksInside", "00001.mpls",
                   playlistWithExtension(1, 1, 20).u16(112, 1).u32(124, 20).u16(128, 1), true},
        ChecksCase{"PictureInPictureBlocksPastTheFile", "00001.mpls",
                   playlistWithExtension(1, 1, 20).u16(112, 100), false},
        ChecksCase{"PictureInPictureEntriesPastTheFile", "00001.mpls",
                   playlistWithExtension(1, 1, 20).u16(112, 1).u32(124, 20).u16(128, 50), false},
        ChecksCase{"ExtensionSubPathLongerThanTheFile", "00001.mpls",
                   playlistWithExtension(2, 2, 20).u16(112, 1).u32(114, 1000), false},
        ChecksCase{"ExtensionReachingPastTheFileIsNotReadByTheLibrary", "00001.mpls",
                   playlistWithExtension(1, 1, 10000).u16(112, 100), true},
        ChecksCase{"ExtensionOfAnotherKindIsNotLookedAt", "00001.mpls",
                   playlistWithExtension(3, 1, 20).u16(112, 100), true}),
    [](const testing::TestParamInfo<ChecksCase>& info) { return info.param.rule; });

INSTANTIATE_TEST_SUITE_P(
    Clips, NavigationTables,
    testing::Values(
        ChecksCase{"SoundClip", "00001.clpi", clip(), true},
        ChecksCase{"StcSequencesPastTheFile", "00001.clpi", clip().u8(50, 255), false},
        ChecksCase{"AtcSequencesPastTheFile", "00001.clpi", clip().u8(45, 200), false},
        ChecksCase{"ProgramStreamsPastTheFile", "00001.clpi", clip().u8(82, 50), false},
        ChecksCase{"StreamAttributesLongerThanTheFile", "00001.clpi", clip().u8(86, 200), false},
        ChecksCase{"EntryPointsInside", "00001.clpi", clipWithEntryPoints(1), true},
        ChecksCase{"EntryPointStreamsPastTheFile", "00001.clpi",
                   clipWithEntryPoints(0).u8(103, 100), false},
        ChecksCase{"CoarseEntryPointsPastTheFile", "00001.clpi",
                   clipWithEntryPoints(0).u32(104 + 2, 100 << 2), false},
        ChecksCase{"FineEntryPointsPastTheFile", "00001.clpi",
                   clipWithEntryPoints(0).u32(104 + 4, 100), false},
        ChecksCase{"ExtentStartsInside", "00001.clpi", clipWithExtentStarts(3, 3), true},
        ChecksCase{"ExtentStartCountPastTheFile", "00001.clpi", clipWithExtentStarts(0x10000000, 3),
                   false}),
    [](const testing::TestParamInfo<ChecksCase>& info) { return info.param.rule; });

INSTANTIATE_TEST_SUITE_P(OtherFiles, NavigationTables,
                         testing::Values(ChecksCase{"IndexIsLeftToTheLibrary", "index.bdmv",
                                                    playlist().u16(50, 0x100), true},
                                         ChecksCase{"MovieObjectIsLeftToTheLibrary",
                                                    "MovieObject.bdmv", clip().u8(50, 255), true}),
                         [](const testing::TestParamInfo<ChecksCase>& info) {
                             return info.param.rule;
                         });

}  // namespace
