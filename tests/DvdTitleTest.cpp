// DVDs authored as commercial discs are, one shape per row: the feature the tool takes, its
// tracks and -ss on its own clock, each answer held against libdvdnav's own playing of that
// title (tests/support/DvdnavTitles.cpp).
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"

namespace {

struct SeekAnswer {
    int seconds;
    const char* answer;
};

struct DvdShapeCase {
    const char* name;
    const char* input;
    // The folder libdvdnav reads, and the title whose play the answers are held against.
    const char* navigated;
    int title;
    const char* audio;
    const char* subtitles;
    std::vector<SeekAnswer> seeks;
    // What -debug says of the choice, after the record's site.
    const char* choice;
};

// The fixed site of the record that names the DVD's feature.
const char* const kChoiceSite = "[Dvd:404 findMainTitle] ";

void PrintTo(const DvdShapeCase& shape, std::ostream* out) {
    *out << shape.name;
}

// "[index|language|codec]" per track, as the JSON report gives them.
std::string summary(const Json::Value& section) {
    std::string text;
    for (const Json::Value& track : section["Track"]) {
        text += "[" + track["TrackIndex"].asString();
        if (track.isMember("TrackLanguage")) text += "|" + track["TrackLanguage"].asString();
        if (track.isMember("TrackCodec")) text += "|" + track["TrackCodec"].asString();
        text += "]";
    }
    return text;
}

struct Navigation {
    int firstPlay = -1;
    std::vector<double> packs;  // title time of each navigation pack the title plays
};

Navigation navigate(const std::string& folder, int title) {
    Navigation navigation;
    ToolRun titles = runCommand({ZEL_DVDNAV_TITLES, folder});
    EXPECT_EQ(titles.status, 0) << titles.err;
    std::istringstream lines(titles.out);
    std::string word;
    while (lines >> word)
        if (word == "first-play") lines >> navigation.firstPlay;
    ToolRun played = runCommand({ZEL_DVDNAV_TITLES, folder, std::to_string(title)});
    EXPECT_EQ(played.status, 0) << played.err;
    std::istringstream packs(played.out);
    int number = 0;
    double time = 0;
    while (packs >> word >> number >> time) navigation.packs.push_back(time);
    return navigation;
}

class DvdShape : public testing::TestWithParam<DvdShapeCase> {};

TEST_P(DvdShape, ReportsTheFeaturesTracks) {
    const DvdShapeCase& shape = GetParam();
    ToolRun run = runTool({"-j", "-i", fixture(shape.input), "-tracks"});
    ASSERT_EQ(run.status, 0) << run.out;
    Json::Value report;
    std::istringstream in(run.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &report, nullptr));
    EXPECT_EQ(summary(report["root"]["AudioTracks"]), shape.audio);
    EXPECT_EQ(summary(report["root"]["SubtitleTracks"]), shape.subtitles);
}

// Each navigation pack begins a key frame here, 5.3 ms after its cell's first presentation
// (the audio's): libdvdnav counts its times from the cell's start, so a pack at the asked
// second itself is a key frame just after it.
constexpr double kPackToKeyFrame = 0.041;

TEST_P(DvdShape, SeeksOnTheFeaturesOwnClock) {
    const DvdShapeCase& shape = GetParam();
    const Navigation navigation = navigate(fixture(shape.navigated), shape.title);
    ASSERT_FALSE(navigation.packs.empty());
    for (const SeekAnswer& seek : shape.seeks) {
        ToolRun run = runTool({"-i", fixture(shape.input), "-ss", std::to_string(seek.seconds)});
        EXPECT_EQ(run.status, 0) << seek.seconds;
        EXPECT_EQ(run.out, std::string(seek.answer) + "\n") << "-ss " << seek.seconds;
        double pack = navigation.packs.front();
        for (double time : navigation.packs)
            if (time < seek.seconds) pack = std::max(pack, time);
        EXPECT_NEAR(std::atof(run.out.c_str()), pack, kPackToKeyFrame)
            << "-ss " << seek.seconds << " against libdvdnav";
    }
}

// Where the disc's own first play leads (where it names a title), the tool's feature is
// that title.
TEST_P(DvdShape, TheFeatureIsWhereFirstPlayLeads) {
    const DvdShapeCase& shape = GetParam();
    const Navigation navigation = navigate(fixture(shape.navigated), shape.title);
    EXPECT_EQ(navigation.firstPlay, shape.title);
}

// -debug names the title taken and the rule that took it, once a run (the track report's two
// sections share the choice), and the titles passed over for a fault.
TEST_P(DvdShape, DebugNamesTheChoice) {
    SKIP_UNLESS_ROOT();
    const DvdShapeCase& shape = GetParam();
    const std::string line = std::string(kChoiceSite) + shape.choice + "\n";
    for (const char* query : {"-tracks", "-ss 3"}) {
        std::vector<std::string> args{"-debug", "-j", "-i", fixture(shape.input)};
        std::istringstream words(query);
        for (std::string word; words >> word;) args.push_back(word);
        ToolRun run = runToolWithPrivateLog(args);
        EXPECT_EQ(run.status, 0) << query;
        const size_t at = run.err.find(line);
        EXPECT_NE(at, std::string::npos) << query << "\n" << run.err;
        EXPECT_EQ(run.err.find(kChoiceSite, at + 1), std::string::npos) << query << run.err;
    }
}

// Key frames every 2 s in every source; each source's time stamps start afresh.
INSTANTIATE_TEST_SUITE_P(
    Authored, DvdShape,
    testing::Values(
        // One chain per part (4 s each), the second linked on to a third no part names: a 12-s
        // feature, not the 6-s extra of another title set (one MP2 track, "de").
        DvdShapeCase{"ChainsPerPart",
                     "DVD_CHAINS",
                     "DVD_CHAINS",
                     1,
                     "[0|en|AC3]",
                     "",
                     {{1, "0.005333"},
                      {5, "4.005333"},
                      {9, "8.005333"},
                      {11, "10.005333"},
                      {30, "10.005333"}},
                     "feature title 1 (title set 1, 12.000 s): the disc's first play starts it"},
        // The same with the last chain linking back to the first: the title ends there.
        DvdShapeCase{"ChainsLoopingBack",
                     "DVD_CHAIN_LOOP",
                     "DVD_CHAINS",
                     1,
                     "[0|en|AC3]",
                     "",
                     {{9, "8.005333"}, {11, "10.005333"}, {30, "10.005333"}},
                     "feature title 1 (title set 1, 12.000 s): the disc's first play starts it"},
        DvdShapeCase{"ChainsImage",
                     "dvd_chains.iso",
                     "dvd_chains.iso",
                     1,
                     "[0|en|AC3]",
                     "",
                     {{5, "4.005333"}, {11, "10.005333"}},
                     "feature title 1 (title set 1, 12.000 s): the disc's first play starts it"},
        // Two 10-s cells whose time stamps both start at the same time.
        DvdShapeCase{
            "CellsRestartingTheirClocks",
            "DVD_CLOCKS",
            "DVD_CLOCKS",
            1,
            "[0||AC3]",
            "",
            {{5, "4.005333"},
             {11, "10.005333"},
             {15, "14.005333"},
             {19, "18.005333"},
             {25, "18.005333"}},
            "feature title 1 (title set 1, 20.000 s): no title is without fault: the longest that "
            "plays a cell; passed over: title 1 (a cell played twice)"},
        // A 6-s intro (one AC-3 stream) first in the feature's VOB; the feature has three, and
        // enables the first of the set's two subpictures.
        DvdShapeCase{"IntroBeforeTheFeature",
                     "DVD_INTRO",
                     "DVD_INTRO",
                     2,
                     "[0|en|AC3][1|fr|AC3][2|de|AC3]",
                     "[1|en]",
                     {{1, "0.005333"}, {5, "4.005333"}, {7, "6.005333"}, {30, "6.005333"}},
                     "feature title 2 (title set 1, 8.000 s): the disc's first play starts it"},
        // Decoys claiming more time: cells past the VOBs' end (title 1), the feature's cells
        // replayed out of order (title 3), a first cell on zero-filled sectors (title 4). The
        // feature (title 2): three 3-s cells, no subpicture enabled.
        DvdShapeCase{
            "Decoys",
            "DVD_DECOYS",
            "DVD_DECOYS",
            2,
            "[0|en|AC3]",
            "",
            {{1, "0.005333"}, {4, "3.005333"}, {7, "6.005333"}, {30, "8.005333"}},
            "feature title 2 (title set 1, 9.000 s): the disc's first play starts it; passed "
            "over: title 1 (a cell past the end of the VOB files), title 3 (a cell "
            "before the one played before it), title 4 (a cell not beginning with a "
            "navigation pack)"},
        // First play leads to title 2 (10 s), not much shorter than title 1 (12 s of extras).
        DvdShapeCase{"WhereFirstPlayLeads",
                     "DVD_FIRST_PLAY",
                     "DVD_FIRST_PLAY",
                     2,
                     "[0|en|AC3]",
                     "",
                     {{7, "6.005333"}, {30, "8.005333"}},
                     "feature title 2 (title set 1, 10.000 s): the disc's first play starts it"},
        // A feature split across two title sets, title 1 (4 s, set 1) going on into title 2
        // (4 s, set 2) through the video manager's menu, whose commands jump there, beside a
        // 6-s extra (title 3, one MP2 track, "de"): one title of 8 s, on one clock, with the
        // tracks of its first part.
        DvdShapeCase{
            "FeatureAcrossTitleSets",
            "DVD_TITLE_SETS",
            "DVD_TITLE_SETS",
            1,
            "[0|en|AC3]",
            "",
            {{1, "0.005333"}, {3, "2.005333"}, {5, "4.005333"}, {7, "6.005333"}, {30, "6.005333"}},
            "feature title 1 (title set 1, 8.000 s): the disc's first play starts it "
            "and goes on into title 2"},
        DvdShapeCase{"FeatureAcrossTitleSetsImage",
                     "dvd_title_sets.iso",
                     "DVD_TITLE_SETS",
                     1,
                     "[0|en|AC3]",
                     "",
                     {{3, "2.005333"}, {5, "4.005333"}, {30, "6.005333"}},
                     "feature title 1 (title set 1, 8.000 s): the disc's first play starts it "
                     "and goes on into title 2"},
        // An angle block whose two angles' units alternate in the VOB, key frames every second
        // in the first angle and half a second later in the second: read as the first angle's
        // units only, as its navigation packs link them.
        DvdShapeCase{"InterleavedAngles",
                     "DVD_ANGLES",
                     "DVD_ANGLES",
                     1,
                     "[0||AC3]",
                     "",
                     {{2, "1.005333"}, {4, "3.005333"}, {9, "5.005333"}},
                     "feature title 1 (title set 1, 6.000 s): the disc's first play starts it"}),
    [](const testing::TestParamInfo<DvdShapeCase>& info) { return info.param.name; });

}  // namespace
