// -ss: the time of the key frame a seek lands on, checked against ffprobe's key-frame list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    std::vector<double> keyFrames;  // absolute times
};

// ffprobe's view of a file: its start, its end and the key frames of the stream we seek on.
Probe probe(const std::string& file, const std::string& streams) {
    Probe result;
    std::string format = capture(
        "ffprobe -v error -show_entries format=start_time,duration "
        "-of default=nw=1:nk=1 '" +
        file + "'");
    std::sscanf(format.c_str(), "%lf %lf", &result.start, &result.end);
    result.end += result.start;
    std::string packets =
        capture("ffprobe -v error -select_streams " + streams +
                " -show_entries packet=pts_time,flags -of csv=p=0 '" + file + "'");
    size_t at = 0;
    while (at < packets.size()) {
        size_t eol = packets.find('\n', at);
        std::string line = packets.substr(at, eol - at);
        at = eol == std::string::npos ? packets.size() : eol + 1;
        if (line.find(",K") != std::string::npos)
            result.keyFrames.push_back(std::atof(line.c_str()));
    }
    return result;
}

double expectedAnswer(const Probe& p, int seconds) {
    double target = std::min(p.start + seconds, p.end);
    double best = -1;
    for (double key : p.keyFrames) {
        if (key <= target + 1e-9 && key > best) best = key;
    }
    return best - p.start;
}

struct SeekCase {
    const char* name;
    const char* file;
    const char* streams;
    int seconds;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.name;
}

class SeekAgainstFfprobe : public testing::TestWithParam<SeekCase> {};

TEST_P(SeekAgainstFfprobe, LandsOnTheKeyFrameAtOrBeforeThePosition) {
    const SeekCase& c = GetParam();
    Probe p = probe(fixture(c.file), c.streams);
    ASSERT_FALSE(p.keyFrames.empty());
    double expected = expectedAnswer(p, c.seconds);
    ASSERT_GE(expected, 0);
    ToolRun run = runTool({"-i", fixture(c.file), "-ss", std::to_string(c.seconds)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.back(), '\n');
    EXPECT_NEAR(std::atof(run.out.c_str()), expected, 2e-6) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Files, SeekAgainstFfprobe,
                         testing::Values(SeekCase{"MkvMidGop", "gop2s.mkv", "v:0", 5},
                                         SeekCase{"MkvFirstGop", "gop2s.mkv", "v:0", 1},
                                         SeekCase{"MkvPastEnd", "gop2s.mkv", "v:0", 1000},
                                         SeekCase{"TsMidGop", "gop2s.ts", "v:0", 5},
                                         SeekCase{"TsOnKeyFrameBoundary", "gop2s.ts", "v:0", 2},
                                         SeekCase{"TsLate", "gop2s.ts", "v:0", 17},
                                         SeekCase{"TsPastEnd", "gop2s.ts", "v:0", 99},
                                         SeekCase{"AudioOnly", "audio_only.m4a", "a:0", 3},
                                         SeekCase{"AudioOnlyPastEnd", "audio_only.m4a", "a:0", 60}),
                         [](const testing::TestParamInfo<SeekCase>& info) {
                             return info.param.name;
                         });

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
                    SeekFailure{"NotANumber", {"-i", fixture("gop2s.mkv"), "-ss", "abc"}, ""}),
    [](const testing::TestParamInfo<SeekFailure>& info) { return info.param.name; });

TEST(Seek, DebugLogsTheAnswer) {
    if (access("/share/Public", F_OK) == 0) GTEST_SKIP() << "the real log folder exists here";
    ToolRun run = runTool({"-debug", "-i", fixture("gop2s.mkv"), "-ss", "5"});
    EXPECT_EQ(run.out, "4.000000\n");
    EXPECT_NE(run.err.find("[ZelMediaInfo:278]: seekKeyFrametime=4.000000\n"), std::string::npos)
        << run.err;
}

}  // namespace
