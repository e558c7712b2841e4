// The Blu-ray feature: the playlist the disc's own navigation plays when it is long enough to
// be the feature, else the longest, the lowest number of equals; the same for a folder, any
// copy of it and its image. Held against what libbluray's own navigation plays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"

namespace {

// One disc shape: the playlist the tool must take and why (as -debug names it), the audio
// languages of its main clip, -ss answers on its timeline, and what libbluray's virtual
// machine plays when it starts title 1 and first play ("-": nothing, as for a BD-J title).
struct FeatureCase {
    const char* name;
    const char* input;
    const char* playlist;
    const char* reason;
    const char* audio;  // the -j -atracks document
    std::vector<std::pair<const char*, const char*>> seeks;
    const char* titleOnePlays;
    const char* firstPlayPlays = "00000";
};

// The feature's parts A 3 s, B 2 s, C 4 s, D 1 s, each one group of pictures: a title's key
// frames lie where its items start, 0.0058 s in (each clip's audio starts that much before its
// video). C, the main video, has English and French audio.
const char* const kFeatureAudio =
    R"({"root":{"AudioTracks":{"Track":[{"TrackCodec":"AC3","TrackIndex":"0","TrackLanguage":"English"},{"TrackCodec":"AC3","TrackIndex":"1","TrackLanguage":"Fran\u00e7ais"}],"TrackCount":"2"},"Status":"0"}})"
    "\n";
const char* const kFollowed = "title 1's movie object plays it";
const char* const kFirstPlay = "first play's movie object plays it";
const char* const kLongest = "the longest playlist, the lowest number of equals";

const std::vector<FeatureCase> kFeatureCases = {
    // Forty orders of the parts, sixteen of them 11 s with D played again; title 1 plays
    // 00023, A B C D (items start at 0, 3, 5, 9).
    {"Obfuscated",
     "BD_OBFUSCATED",
     "00023",
     kFollowed,
     kFeatureAudio,
     {{"4", "3.005800"}, {"10", "9.005800"}},
     "00023"},
    {"ObfuscatedBdmvFolder",
     "BD_OBFUSCATED/BDMV",
     "00023",
     kFollowed,
     kFeatureAudio,
     {{"4", "3.005800"}, {"10", "9.005800"}},
     "00023"},
    {"ObfuscatedImage",
     "bd_obfuscated.iso",
     "00023",
     kFollowed,
     kFeatureAudio,
     {{"4", "3.005800"}, {"10", "9.005800"}},
     "00023"},
    // Title 1 plays the playlist a register holds, first play a 1-s warning: the longest,
    // 00025 A B D D C, the first of the sixteen 11-s orders (0, 3, 5, 6, 7).
    {"NavigationPlaysFromARegister",
     "BD_NAV_REGISTER",
     "00025",
     kLongest,
     kFeatureAudio,
     {{"4", "3.005800"}, {"10", "7.005800"}},
     "00000"},
    // The navigation plays a 3-s extra with Japanese audio, 30 % of the longest: the longest,
    // 00001 B A C D of three 10-s orders (0, 2, 5, 9).
    {"NavigationPlaysAShortExtra",
     "BD_NAV_SHORT",
     "00001",
     kLongest,
     kFeatureAudio,
     {{"4", "2.005800"}, {"10", "9.005800"}},
     "00000"},
    // Title 1 is a BD-J object, first play shows a 1-s warning: the longest, 00001 C D A B of
    // two (0, 4, 5, 8).
    {"BdjTitle",
     "BD_BDJ_TITLE",
     "00001",
     kLongest,
     kFeatureAudio,
     {{"4", "0.005800"}, {"10", "8.005800"}},
     "-"},
    // As BdjTitle, but first play plays 00002 A B C D: taken over 00001, as long.
    {"FirstPlay",
     "BD_FIRST_PLAY",
     "00002",
     kFirstPlay,
     kFeatureAudio,
     {{"4", "3.005800"}, {"10", "9.005800"}},
     "-",
     "00002"},
    // Ultra HD (version 0300, HEVC, a key frame a second): title 1 plays a 1-s playlist, the
    // 3-s one is the feature.
    {"UltraHd",
     "BD_UHD",
     "00001",
     kLongest,
     R"({"root":{"AudioTracks":{"Track":[{"TrackCodec":"AC3","TrackIndex":"0","TrackLanguage":"Espa\u00f1ol"}],"TrackCount":"1"},"Status":"0"}})"
     "\n",
     {{"2", "1.005800"}, {"4", "2.005800"}},
     "00000"},
    // Stereoscopic (version 0240): the base view's clip (English) is read, not the dependent
    // view of the extension sub-path nor the interleaved SSIF file.
    {"Stereoscopic",
     "BD_3D",
     "00000",
     kFollowed,
     R"({"root":{"AudioTracks":{"Track":[{"TrackCodec":"AC3","TrackIndex":"0","TrackLanguage":"English"}],"TrackCount":"1"},"Status":"0"}})"
     "\n",
     {{"2", "0.005800"}},
     "00000"},
    // One multi-angle item: angle 1's clip (English) is read.
    {"MultiAngle",
     "BD_ANGLES",
     "00000",
     kFollowed,
     R"({"root":{"AudioTracks":{"Track":[{"TrackCodec":"AC3","TrackIndex":"0","TrackLanguage":"English"}],"TrackCount":"1"},"Status":"0"}})"
     "\n",
     {{"2", "0.005800"}},
     "00000"},
};

// bluray_navigation's answer for a disc: "first-play", "title-1", "main-title" to a playlist.
std::map<std::string, std::string> libraryNavigation(const std::string& disc) {
    ToolRun run = runCommand({ZEL_BLURAY_NAVIGATION, disc});
    EXPECT_EQ(run.status, 0) << disc << run.err;
    std::map<std::string, std::string> said;
    std::istringstream lines(run.out);
    std::string key, value;
    while (lines >> key >> value) said[key] = value;
    return said;
}

// What the tool answers for an input: -j -atracks, then each -ss of the case.
std::vector<std::string> answers(const std::string& input, const FeatureCase& c) {
    std::vector<std::string> said;
    ToolRun audio = runTool({"-j", "-i", input, "-atracks"});
    said.push_back(std::to_string(audio.status) + " " + audio.out);
    for (const auto& [seconds, expected] : c.seeks) {
        ToolRun seek = runTool({"-i", input, "-ss", seconds});
        said.push_back(std::to_string(seek.status) + " " + seek.out);
    }
    return said;
}

void PrintTo(const FeatureCase& c, std::ostream* out) {
    *out << c.input;
}

class FeaturePlaylist : public testing::TestWithParam<FeatureCase> {};

TEST_P(FeaturePlaylist, TracksAndSeeksComeFromTheFeature) {
    const FeatureCase& c = GetParam();
    ToolRun audio = runTool({"-j", "-i", fixture(c.input), "-atracks"});
    EXPECT_EQ(audio.status, 0) << audio.err;
    EXPECT_EQ(audio.out, c.audio);
    for (const auto& [seconds, expected] : c.seeks) {
        ToolRun seek = runTool({"-i", fixture(c.input), "-ss", seconds});
        EXPECT_EQ(seek.status, 0) << "-ss " << seconds << seek.err;
        EXPECT_EQ(seek.out, std::string(expected) + "\n") << "-ss " << seconds;
    }
}

TEST_P(FeaturePlaylist, DebugOutputNamesThePlaylistAndWhy) {
    SKIP_UNLESS_ROOT();
    const FeatureCase& c = GetParam();
    ToolRun run = runToolWithPrivateLog({"-debug", "-j", "-i", fixture(c.input), "-atracks"});
    EXPECT_EQ(run.status, 0);
    const std::string line =
        std::string("feature playlist ") + c.playlist + ".mpls: " + c.reason + "\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    // One choice per run: the two sections share it.
    ToolRun both = runToolWithPrivateLog({"-debug", "-j", "-i", fixture(c.input), "-tracks"});
    size_t count = 0;
    for (size_t at = both.err.find("feature playlist "); at != std::string::npos;
         at = both.err.find("feature playlist ", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << both.err;
}

// libbluray's virtual machine, started at title 1 or at first play, plays the playlist the
// tool took where the tool followed that object, and something else (a short extra, a warning,
// or nothing for BD-J) where it did not.
TEST_P(FeaturePlaylist, AgreesWithTheLibrarysOwnNavigation) {
    const FeatureCase& c = GetParam();
    // The library opens a disc by its root (or an image of it), not by its BDMV folder.
    std::string disc = fixture(c.input);
    if (disc.size() > 5 && disc.compare(disc.size() - 5, 5, "/BDMV") == 0)
        disc.resize(disc.size() - 5);
    const auto said = libraryNavigation(disc);
    ASSERT_EQ(said.count("title-1"), 1u);
    ASSERT_EQ(said.count("first-play"), 1u);
    EXPECT_EQ(said.at("title-1"), c.titleOnePlays);
    EXPECT_EQ(said.at("first-play"), c.firstPlayPlays);
    EXPECT_EQ(said.at("title-1") == c.playlist, c.reason == kFollowed) << said.at("title-1");
    EXPECT_EQ(said.at("first-play") == c.playlist && said.at("title-1") != c.playlist,
              c.reason == kFirstPlay)
        << said.at("first-play");
}

INSTANTIATE_TEST_SUITE_P(Shapes, FeaturePlaylist, testing::ValuesIn(kFeatureCases),
                         [](const testing::TestParamInfo<FeatureCase>& info) {
                             return info.param.name;
                         });

// The obfuscated disc copied twice into a tmpfs folder, its playlists written in ascending and
// in descending order, so that the folders list them in different orders: libbluray's
// longest-title guess, a decoy either way, follows that order; the tool answers the same for
// both copies, the original folder and its image.
TEST(FeaturePlaylistCopies, DirectoryOrderChangesNothing) {
    const FeatureCase& c = kFeatureCases.front();
    char pattern[] = "/dev/shm/zel-feature-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string scratch = pattern;
    const std::string source = fixture(c.input);
    std::vector<std::string> playlists;
    for (const std::string& path : entries(source + "/BDMV/PLAYLIST")) playlists.push_back(path);
    std::sort(playlists.begin(), playlists.end());
    ASSERT_EQ(playlists.size(), 42u);

    std::vector<std::string> guesses;
    for (const char* order : {"ascending", "descending"}) {
        const std::string copy = scratch + "/" + order;
        ToolRun made = runCommand({"/bin/sh", "-c",
                                   "mkdir -p '" + copy + "' && cp -r '" + source + "/BDMV' '" +
                                       copy + "/' && rm '" + copy + "'/BDMV/PLAYLIST/*"});
        ASSERT_EQ(made.status, 0) << made.err;
        if (std::string(order) == "descending") std::reverse(playlists.begin(), playlists.end());
        for (const std::string& playlist : playlists) {
            ToolRun copied = runCommand({"/bin/cp", playlist, copy + "/BDMV/PLAYLIST/"});
            ASSERT_EQ(copied.status, 0) << copied.err;
        }
        const auto said = libraryNavigation(copy);
        guesses.push_back(said.at("main-title"));
        EXPECT_NE(said.at("main-title"), c.playlist) << order << ": the guess is no decoy";
        EXPECT_EQ(said.at("title-1"), c.playlist) << order;
        EXPECT_EQ(answers(copy, c), answers(source, c)) << order;
    }
    EXPECT_NE(guesses[0], guesses[1]) << "the copies list their playlists in the same order";
    EXPECT_EQ(answers(fixture("bd_obfuscated.iso"), c), answers(source, c));
    runCommand({"/bin/rm", "-rf", scratch});
    struct stat info;
    EXPECT_NE(stat(scratch.c_str(), &info), 0);
}

}  // namespace
