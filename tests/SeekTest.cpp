// -ss: the time of the key frame a seek lands on, checked against ffprobe's key-frame list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/RunTool.h"

namespace {

std::string capture(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

struct Probe {
    double start = 0;
    double end = 0;
    std::vector<double> keyFrames;  // absolute presentation times, as decoded
};

// ffprobe's view of a file: its start, its end, and the key frames of the stream we seek on
// as a decoder presents them (a frame the decoder cannot time is left out).
Probe probe(const std::string& file, const std::string& streams) {
    Probe result;
    std::string format = capture(
        "ffprobe -v error -show_entries format=start_time,duration "
        "-of default=nw=1:nk=1 '" +
        file + "'");
    std::sscanf(format.c_str(), "%lf %lf", &result.start, &result.end);
    result.end += result.start;
    std::string frames = capture("ffprobe -v error -select_streams " + streams +
                                 " -show_frames -show_entries "
                                 "frame=key_frame,best_effort_timestamp_time -of csv=p=0 '" +
                                 file + "'");
    size_t at = 0;
    while (at < frames.size()) {
        size_t eol = frames.find('\n', at);
        std::string line = frames.substr(at, eol - at);
        at = eol == std::string::npos ? frames.size() : eol + 1;
        if (line.rfind("1,", 0) == 0 && line.compare(2, 3, "N/A") != 0)
            result.keyFrames.push_back(std::atof(line.c_str() + 2));
    }
    std::sort(result.keyFrames.begin(), result.keyFrames.end());
    return result;
}

// The last key frame at or before the position (held within the media), else the first.
double expectedAnswer(const Probe& p, double seconds) {
    double target = std::min(p.start + seconds, p.end);
    double best = p.keyFrames.front();
    for (double key : p.keyFrames) {
        if (key <= target + 1e-9) best = key;
    }
    return best - p.start;
}

struct SeekCase {
    const char* name;
    const char* input;  // what -i is given
    const char* media;  // the file ffprobe reads: the input itself, or a disc's main title
    const char* streams;
    const char* asked;
    double seconds;  // the position the asked text stands for
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.name;
}

class SeekAgainstFfprobe : public testing::TestWithParam<SeekCase> {};

TEST_P(SeekAgainstFfprobe, LandsOnTheKeyFrameAtOrBeforeThePosition) {
    const SeekCase& c = GetParam();
    Probe p = probe(fixture(c.media), c.streams);
    ASSERT_FALSE(p.keyFrames.empty());
    double expected = expectedAnswer(p, c.seconds);
    ASSERT_GE(expected, 0);
    ToolRun run = runTool({"-i", fixture(c.input), "-ss", c.asked});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    ASSERT_EQ(run.out.back(), '\n');
    EXPECT_NEAR(std::atof(run.out.c_str()), expected, 2e-6) << run.out;
}

constexpr double kIntMax = 2147483647;
const char* const kDvdTitle = "MyDVD/VIDEO_TS/VTS_02_1.VOB";
const char* const kBluRayClip = "MyBD/BDMV/STREAM/00002.m2ts";

INSTANTIATE_TEST_SUITE_P(
    Files, SeekAgainstFfprobe,
    testing::Values(
        SeekCase{"MkvMidGop", "gop2s.mkv", "gop2s.mkv", "v:0", "5", 5},
        SeekCase{"MkvFirstGop", "gop2s.mkv", "gop2s.mkv", "v:0", "1", 1},
        SeekCase{"MkvPastEnd", "gop2s.mkv", "gop2s.mkv", "v:0", "1000", 1000},
        SeekCase{"MkvPastIntRange", "gop2s.mkv", "gop2s.mkv", "v:0", "4294967301", kIntMax},
        SeekCase{"MkvJustPastIntMax", "gop2s.mkv", "gop2s.mkv", "v:0", "2147483648", kIntMax},
        SeekCase{"TsMidGop", "gop2s.ts", "gop2s.ts", "v:0", "5", 5},
        SeekCase{"TsOnKeyFrameBoundary", "gop2s.ts", "gop2s.ts", "v:0", "2", 2},
        SeekCase{"TsLate", "gop2s.ts", "gop2s.ts", "v:0", "17", 17},
        SeekCase{"TsPastEnd", "gop2s.ts", "gop2s.ts", "v:0", "99", 99},
        SeekCase{"AudioOnly", "audio_only.m4a", "audio_only.m4a", "a:0", "3", 3},
        SeekCase{"AudioOnlyPastEnd", "audio_only.m4a", "audio_only.m4a", "a:0", "60", 60},
        SeekCase{"TsBFramesFirstGop", "bframes.ts", "bframes.ts", "v:0", "1", 1},
        SeekCase{"TsBFramesMidGop", "bframes.ts", "bframes.ts", "v:0", "5", 5},
        SeekCase{"TsBFramesPastEnd", "bframes.ts", "bframes.ts", "v:0", "99", 99},
        SeekCase{"M2tsBFramesFirstGop", "bframes.m2ts", "bframes.m2ts", "v:0", "1", 1},
        SeekCase{"M2tsBFramesLate", "bframes.m2ts", "bframes.m2ts", "v:0", "9", 9},
        SeekCase{"M2tsOneKeyFrame", "one_key.m2ts", "one_key.m2ts", "v:0", "3", 3},
        SeekCase{"MkvFrom5sEarly", "start_5s.mkv", "start_5s.mkv", "v:0", "3", 3},
        SeekCase{"MkvFrom5sLate", "start_5s.mkv", "start_5s.mkv", "v:0", "10", 10},
        SeekCase{"ProgramStreamBFrames", "bframes.mpg", "bframes.mpg", "v:0", "2", 2},
        SeekCase{"ProgramStreamLate", "bframes.mpg", "bframes.mpg", "v:0", "7", 7},
        SeekCase{"ProgramStreamPastEnd", "bframes.mpg", "bframes.mpg", "v:0", "99", 99},
        SeekCase{"BeforeTheFirstKeyFrame", "late_video.ts", "late_video.ts", "v:0", "1", 1},
        SeekCase{"DvdFolder", "MyDVD", kDvdTitle, "v:0", "2", 2},
        SeekCase{"DvdVideoTsFolder", "MyDVD/VIDEO_TS", kDvdTitle, "v:0", "2", 2},
        SeekCase{"DvdImage", "dvd.iso", kDvdTitle, "v:0", "2", 2},
        SeekCase{"DvdImagePastEnd", "dvd.iso", kDvdTitle, "v:0", "30", 30},
        SeekCase{"BluRayFolder", "MyBD", kBluRayClip, "v:0", "2", 2},
        SeekCase{"BluRayBdmvFolder", "MyBD/BDMV", kBluRayClip, "v:0", "3", 3},
        SeekCase{"BluRayImage", "FILM.Iso", kBluRayClip, "v:0", "2", 2}),
    [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

TEST(Seek, KnownAnswersOnTwoSecondGops) {
    EXPECT_EQ(runTool({"-i", fixture("gop2s.mkv"), "-ss", "5"}).out, "4.000000\n");
    EXPECT_EQ(runTool({"-i", fixture("gop2s.mkv"), "-ss", "1"}).out, "0.000000\n");
    EXPECT_EQ(runTool({"-i", fixture("gop2s.mkv"), "-ss", "7x"}).out, "6.000000\n");
    EXPECT_EQ(runTool({"-j", "-i", fixture("gop2s.mkv"), "-ss", "5"}).out, "4.000000\n");
    EXPECT_EQ(runTool({"-x", "-i", fixture("gop2s.mkv"), "-ss", "5"}).out, "4.000000\n");
}

// An MPEG-TS file starting at 1.4 s answers from 0, and its answer is a key frame, not the
// packet nearest the position.
TEST(Seek, TransportStreamAnswersFromZeroOnAKeyFrame) {
    Probe p = probe(fixture("gop2s.ts"), "v:0");
    ASSERT_GT(p.start, 1.0);
    double answer = std::atof(runTool({"-i", fixture("gop2s.ts"), "-ss", "5"}).out.c_str());
    bool onKeyFrame = false;
    for (double key : p.keyFrames) onKeyFrame |= std::abs(key - p.start - answer) < 2e-6;
    EXPECT_TRUE(onKeyFrame) << answer;
    EXPECT_LE(answer, 5.0);
    EXPECT_GT(answer, 3.0);
}

// An image is mounted for the query and released before the run ends, also when the query
// fails inside it.
TEST(Seek, ImagesLeaveNoMountOrFolderBehind) {
    char pattern[] = "/tmp/zel-seek-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string tmp = pattern;
    const std::pair<const char*, int> runs[] = {{"dvd.iso", 0}, {"FILM.Iso", 0}, {"nodisc.iso", 1}};
    for (const auto& [image, status] : runs)
        EXPECT_EQ(waitTool(startTool({"-i", fixture(image), "-ss", "2"}, tmp)), status) << image;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) EXPECT_EQ(line.find(tmp), std::string::npos) << line;
    EXPECT_EQ(rmdir(tmp.c_str()), 0) << "something was left in " << tmp;
}

struct SeekFailure {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const SeekFailure& c, std::ostream* os) {
    *os << c.name;
}

class SeekFailures : public testing::TestWithParam<SeekFailure> {};

TEST_P(SeekFailures, ExitOneWithTheMessage) {
    ToolRun run = runTool(GetParam().args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeekFailures,
    testing::Values(SeekFailure{"MissingFile",
                                {"-i", "/nonexistent/a.mkv", "-ss", "5"},
                                "get /nonexistent/a.mkv media info errot\n"},
                    SeekFailure{"NoAudioOrVideo",
                                {"-i", fixture("subs_unknown.mkv"), "-ss", "5"},
                                "get " + fixture("subs_unknown.mkv") + " media info errot\n"},
                    SeekFailure{"RandomBytes",
                                {"-i", fixture("random.mkv"), "-ss", "5"},
                                "get " + fixture("random.mkv") + " media info errot\n"},
                    SeekFailure{"Zero", {"-i", fixture("gop2s.mkv"), "-ss", "0"}, ""},
                    SeekFailure{"Negative", {"-i", fixture("gop2s.mkv"), "-ss", "-5"}, ""},
                    SeekFailure{"NotANumber", {"-i", fixture("gop2s.mkv"), "-ss", "abc"}, ""},
                    SeekFailure{"NegativePastIntRange",
                                {"-i", fixture("gop2s.mkv"), "-ss", "-4294967295"},
                                ""}),
    [](const testing::TestParamInfo<SeekFailure>& info) { return info.param.name; });

TEST(Seek, DebugLogsTheAnswer) {
    SKIP_UNLESS_ROOT();
    ToolRun run = runToolWithPrivateLog({"-debug", "-i", fixture("gop2s.mkv"), "-ss", "5"});
    EXPECT_EQ(run.out, "4.000000\n");
    EXPECT_NE(run.err.find("[ZelMediaInfo:278]: seekKeyFrametime=4.000000\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.log,
              (std::vector<std::string>{"input file = " + fixture("gop2s.mkv"), "seekTime = 5",
                                        "[ZelMediaInfo:278]: seekKeyFrametime=4.000000"}));
}

}  // namespace
