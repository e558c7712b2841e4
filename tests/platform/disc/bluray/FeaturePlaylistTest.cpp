// The readers that find a Blu-ray's feature in its navigation files: each row a small file
// and what the reader takes from it, or that it refuses it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "NavigationBytes.h"
#include "platform/disc/bluray/FeaturePlaylist.h"

namespace {

// ---- index.bdmv ----------------------------------------------------------------------------

// An index of 96 bytes: the index at 52 (its length 40), first play HDMV object 0, the top
// menu, one title running HDMV object 3 (at 82).
Bytes index() {
    Bytes b;
    b.text(0, "INDX0200").u32(8, 52);
    b.u32(52, 40);
    b.u32(56, 1u << 30).u16(62, 0);  // first play
    b.u32(68, 1u << 30).u16(74, 0);  // top menu
    b.u16(80, 1);
    b.u32(82, 1u << 30).u16(88, 3);  // title 1
    return b.size(96);
}

struct StartsCase {
    const char* name;
    Bytes file;
    bool read;
    int firstPlay;
    int titleOne;
};

std::vector<StartsCase> startsCases() {
    return {
        {"Sound", index(), true, 0, 3},
        {"VersionUltraHd", index().text(4, "0300"), true, 0, 3},
        {"OtherType", index().text(0, "MOBJ"), false, -1, -1},
        {"UnknownVersion", index().text(4, "0500"), false, -1, -1},
        {"CutInTheHead", index().size(30), false, -1, -1},
        {"IndexPastTheEnd", index().u32(8, 90), false, -1, -1},
        {"LengthPastTheEnd", index().u32(52, 41), false, -1, -1},
        {"TitleOneBdj", index().u32(82, 2u << 30), true, 0, -1},
        {"FirstPlayBdj", index().u32(56, 2u << 30), true, -1, 3},
        {"NoObject", index().u16(62, 0xFFFF).u16(88, 0xFFFF), true, -1, -1},
        {"NoTitle", index().u16(80, 0), true, 0, -1},
        {"TitleCut", index().u32(52, 26).size(90), true, 0, -1},
    };
}

TEST(DiscStarts, ReadsTheObjectsOfFirstPlayAndTitleOne) {
    for (const StartsCase& c : startsCases()) {
        zel::DiscStarts starts;
        EXPECT_EQ(zel::readDiscStarts(c.file.data.data(), c.file.data.size(), starts), c.read)
            << c.name;
        EXPECT_EQ(starts.firstPlayObject, c.firstPlay) << c.name;
        EXPECT_EQ(starts.titleOneObject, c.titleOne) << c.name;
    }
}

// ---- MovieObject.bdmv ----------------------------------------------------------------------

// Movie objects from 50 on: object 0 with one command (PlayPL 7), object 1 with four (a jump
// to title 1, PlayPL of the playlist register 2 holds, PlayPLatPI 12, PlayPLatMK 13).
Bytes movieObjects() {
    Bytes b;
    b.text(0, "MOBJ0200");
    b.u16(48, 2);
    size_t at = 50;
    auto command = [&b, &at](uint32_t operation, uint32_t destination) {
        b.u32(at, operation).u32(at + 4, destination).u32(at + 8, 0);
        at += 12;
    };
    b.u16(at, 0x8000).u16(at + 2, 1);
    at += 4;
    command(0x22800000, 7);
    b.u16(at, 0x8000).u16(at + 2, 4);
    at += 4;
    command(0x21810000, 1);
    command(0x22000000, 2);
    command(0x22810000, 12);
    command(0x22820000, 13);
    b.u32(40, uint32_t(at - 44));
    return b.size(at);
}

struct PlayedCase {
    const char* name;
    Bytes file;
    int object;
    bool read;
    std::vector<uint32_t> playlists;
};

std::vector<PlayedCase> playedCases() {
    const size_t end = movieObjects().data.size();
    return {
        {"FirstObject", movieObjects(), 0, true, {7}},
        // The register operand names no playlist; the two others do.
        {"RegisterAndMarks", movieObjects(), 1, true, {12, 13}},
        {"NoSuchObject", movieObjects(), 2, false, {}},
        {"NegativeObject", movieObjects(), -1, false, {}},
        {"OtherType", movieObjects().text(0, "INDX"), 0, false, {}},
        {"LengthPastTheEnd", movieObjects().u32(40, uint32_t(end - 43)), 0, false, {}},
        {"CommandsPastTheEnd", movieObjects().size(end - 1), 1, false, {}},
        {"CountPastTheEnd", movieObjects().u16(52, 9), 1, false, {}},
        // A playlist number no file name can hold.
        {"NumberTooLarge", movieObjects().u32(58, 100000), 0, true, {}},
        // TerminatePL (option 3) plays nothing.
        {"TerminatePlaylist", movieObjects().u32(54, 0x22830000), 0, true, {}},
    };
}

TEST(PlayedPlaylists, ReadsThePlayCommandsOfOneObject) {
    for (const PlayedCase& c : playedCases()) {
        std::vector<uint32_t> playlists{99};
        EXPECT_EQ(
            zel::readPlayedPlaylists(c.file.data.data(), c.file.data.size(), c.object, playlists),
            c.read)
            << c.name;
        if (c.read) {
            EXPECT_EQ(playlists, c.playlists) << c.name;
        }
    }
}

// ---- playlists -----------------------------------------------------------------------------

// A playlist of 116 bytes: the play list at 40 with two play items of 20 bytes (at 50 and 72;
// clips 00001 and 00002, 100 to 400 and 1000 to 1500 ticks) and no sub-path, the marks at 94
// with one mark naming play item 0 (at 100).
Bytes playlist() {
    Bytes b;
    b.text(0, "MPLS0200").u32(8, 40).u32(12, 94).u32(16, 0);
    b.u32(40, 50).u16(46, 2).u16(48, 0);
    b.u16(50, 20).text(52, "00001M2TS").u32(64, 100).u32(68, 400);
    b.u16(72, 20).text(74, "00002M2TS").u32(86, 1000).u32(90, 1500);
    b.u32(94, 20).u16(98, 1).u16(102, 0);
    return b.size(116);
}

struct DurationCase {
    const char* name;
    Bytes file;
    bool read;
    uint64_t duration;
};

std::vector<DurationCase> durationCases() {
    return {
        {"Sound", playlist(), true, 800},
        {"OtherType", playlist().text(0, "HDMV"), false, 0},
        {"NoItem", playlist().u16(46, 0), false, 0},
        {"ItemPastTheEnd", playlist().u16(72, 60), false, 0},
        {"ItemTooShortForItsTimes", playlist().u16(50, 18).u16(70, 20), false, 0},
        {"ClipNotFiveDigits", playlist().text(76, "X"), false, 0},
        {"PlaysBackwards", playlist().u32(90, 999), false, 0},
        {"PlaysNothing", playlist().u32(68, 100), false, 0},
        // A mark naming a play item the list lacks: refused by the checks libbluray needs.
        {"MarkPastTheItems", playlist().u16(102, 2), false, 0},
    };
}

TEST(PlaylistDuration, SumsItsItemsOrRefusesThePlaylist) {
    for (const DurationCase& c : durationCases()) {
        uint64_t duration = 0;
        EXPECT_EQ(zel::readPlaylistDuration(c.file.data.data(), c.file.data.size(), &duration),
                  c.read)
            << c.name;
        if (c.read) {
            EXPECT_EQ(duration, c.duration) << c.name;
        }
    }
}

}  // namespace
