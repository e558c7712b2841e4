// -ss: the time of the key frame a seek lands on, checked against ffprobe's key-frame list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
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
    double seconds;                // the position the asked text stands for
    const char* format = nullptr;  // -x or -j, which -ss does not heed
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
    std::vector<std::string> args{"-i", fixture(c.input), "-ss", c.asked};
    if (c.format) args.insert(args.begin(), c.format);
    ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Seconds with six decimals, and a newline.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("[0-9]+\\.[0-9]{6}\n"))) << run.out;
    EXPECT_NEAR(std::atof(run.out.c_str()), expected, 2e-6) << run.out;
}

constexpr double kIntMax = 2147483647;
const char* const kDvdTitle = "MyDVD/VIDEO_TS/VTS_02_1.VOB";
const char* const kBluRayClip = "MyBD/BDMV/STREAM/00002.m2ts";
// The two VOB files of DVD_SPLIT joined.
const char* const kSplitTitle = "dvd_split_title.vob";

INSTANTIATE_TEST_SUITE_P(
    Files, SeekAgainstFfprobe,
    testing::Values(
        SeekCase{"MkvMidGop", "gop2s.mkv", "gop2s.mkv", "v:0", "5", 5},
        SeekCase{"MkvFirstGop", "gop2s.mkv", "gop2s.mkv", "v:0", "1", 1},
        // The number's text ends where its digits do; the report formats change nothing.
        SeekCase{"MkvTextAfterTheNumber", "gop2s.mkv", "gop2s.mkv", "v:0", "7x", 7},
        SeekCase{"MkvWithJsonFormat", "gop2s.mkv", "gop2s.mkv", "v:0", "5", 5, "-j"},
        SeekCase{"MkvWithXmlFormat", "gop2s.mkv", "gop2s.mkv", "v:0", "5", 5, "-x"},
        SeekCase{"MkvPastEnd", "gop2s.mkv", "gop2s.mkv", "v:0", "1000", 1000},
        SeekCase{"MkvPastIntRange", "gop2s.mkv", "gop2s.mkv", "v:0", "4294967301", kIntMax},
        SeekCase{"MkvJustPastIntMax", "gop2s.mkv", "gop2s.mkv", "v:0", "2147483648", kIntMax},
        // gop2s.ts starts at 1.4 s: the answer counts from there, and is a key frame's, not
        // that of the packet nearest the position.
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
        SeekCase{"MkvOnAKeyFrame", "gop2s.mkv", "gop2s.mkv", "v:0", "4", 4},
        SeekCase{"MkvLastGop", "gop2s.mkv", "gop2s.mkv", "v:0", "19", 19},
        // MP4's index lists samples by decode time; with B-frames a key frame is presented
        // later, and with an edit list the first key frame lies before the cut.
        SeekCase{"Mp4BFramesFirstGop", "bframes.mp4", "bframes.mp4", "v:0", "1", 1},
        SeekCase{"Mp4BFramesOnAKeyFrame", "bframes.mp4", "bframes.mp4", "v:0", "4", 4},
        SeekCase{"Mp4BFramesMidGop", "bframes.mp4", "bframes.mp4", "v:0", "11", 11},
        SeekCase{"Mp4BFramesLastGop", "bframes.mp4", "bframes.mp4", "v:0", "19", 19},
        SeekCase{"Mp4BFramesPastEnd", "bframes.mp4", "bframes.mp4", "v:0", "99", 99},
        SeekCase{"Mp4EditListFirstGop", "edit_list.mp4", "edit_list.mp4", "v:0", "1", 1},
        SeekCase{"Mp4EditListMidGop", "edit_list.mp4", "edit_list.mp4", "v:0", "5", 5},
        SeekCase{"Mp4EditListPastEnd", "edit_list.mp4", "edit_list.mp4", "v:0", "99", 99},
        // Matroska without cues, and with cues that name the wrong clusters, times of no key
        // frame or a time past the end: the key frames are read.
        SeekCase{"MkvWithoutCuesFirstGop", "no_cues.mkv", "no_cues.mkv", "v:0", "1", 1},
        SeekCase{"MkvWithoutCuesMidGop", "no_cues.mkv", "no_cues.mkv", "v:0", "11", 11},
        SeekCase{"MkvWithoutCuesPastEnd", "no_cues.mkv", "no_cues.mkv", "v:0", "99", 99},
        SeekCase{"MkvCuesReversedMidGop", "cues_reversed.mkv", "cues_reversed.mkv", "v:0", "11",
                 11},
        SeekCase{"MkvCuesReversedPastEnd", "cues_reversed.mkv", "cues_reversed.mkv", "v:0", "99",
                 99},
        SeekCase{"MkvCuesLateMidGop", "cues_late.mkv", "cues_late.mkv", "v:0", "11", 11},
        SeekCase{"MkvCuesLateLastGop", "cues_late.mkv", "cues_late.mkv", "v:0", "19", 19},
        // Asked at a key frame whose cue says a second later: the cue before it would answer
        // the key frame before.
        SeekCase{"MkvCuesLateOnAKeyFrame", "cues_late.mkv", "cues_late.mkv", "v:0", "2", 2},
        SeekCase{"MkvCuePastEndLastGop", "cue_past_end.mkv", "cue_past_end.mkv", "v:0", "19", 19},
        SeekCase{"MkvCuePastEndPastEnd", "cue_past_end.mkv", "cue_past_end.mkv", "v:0", "99", 99},
        // Cued only at the first key frame: the key frames are read, from the start or after
        // a seek; and that one cue saying a time past the second key frame.
        SeekCase{"MkvCuedFirstOnlyFirstGop", "cued_first_only.mkv", "cued_first_only.mkv", "v:0",
                 "1", 1},
        SeekCase{"MkvCuedFirstOnlyOnAKeyFrame", "cued_first_only.mkv", "cued_first_only.mkv", "v:0",
                 "4", 4},
        SeekCase{"MkvCuedFirstOnlyMidGop", "cued_first_only.mkv", "cued_first_only.mkv", "v:0", "7",
                 7},
        SeekCase{"MkvCuedFirstOnlyLastGop", "cued_first_only.mkv", "cued_first_only.mkv", "v:0",
                 "19", 19},
        SeekCase{"MkvCuedFirstOnlyPastEnd", "cued_first_only.mkv", "cued_first_only.mkv", "v:0",
                 "99", 99},
        SeekCase{"MkvCuedOnceLateBeforeIt", "cued_once_late.mkv", "cued_once_late.mkv", "v:0", "2",
                 2},
        SeekCase{"MkvCuedOnceLateAfterIt", "cued_once_late.mkv", "cued_once_late.mkv", "v:0", "5",
                 5},
        SeekCase{"MkvCuedOnceLateLastGop", "cued_once_late.mkv", "cued_once_late.mkv", "v:0", "19",
                 19},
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
        SeekCase{"BluRayImage", "FILM.Iso", kBluRayClip, "v:0", "2", 2},
        // A title in two VOB files answers as the same title in one.
        SeekCase{"DvdTwoFilesFirst", "DVD_SPLIT", kSplitTitle, "v:0", "2", 2},
        SeekCase{"DvdTwoFilesSecond", "DVD_SPLIT", kSplitTitle, "v:0", "5", 5},
        SeekCase{"DvdTwoFilesLate", "DVD_SPLIT", kSplitTitle, "v:0", "7", 7},
        SeekCase{"DvdTwoFilesPastEnd", "DVD_SPLIT", kSplitTitle, "v:0", "30", 30},
        SeekCase{"DvdTwoFilesImage", "dvd_split.iso", kSplitTitle, "v:0", "7", 7},
        SeekCase{"DvdOneFile", "DVD_ONE_FILE", kSplitTitle, "v:0", "5", 5},
        SeekCase{"DvdOneFileLate", "DVD_ONE_FILE", kSplitTitle, "v:0", "7", 7},
        SeekCase{"BluRayLowerCase", "bd_lower_case", kBluRayClip, "v:0", "3", 3},
        SeekCase{"BluRayLowerCaseImage", "bd_lower_case.iso", kBluRayClip, "v:0", "3", 3}),
    [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

// A Blu-ray title's key frames as ffprobe decodes them: per play item (BD_MULTI.items: clip,
// in and out time), the clip's key frames from its in time up to its out time, placed where the
// item starts in the title.
std::vector<double> titleKeyFrames(const std::string& disc) {
    std::ifstream items(fixture(disc + ".items"));
    std::vector<double> keys;
    std::string clip;
    double in = 0, out = 0, start = 0;
    while (items >> clip >> in >> out) {
        Probe p = probe(fixture(disc + "/BDMV/STREAM/" + clip + ".m2ts"), "v:0");
        for (double key : p.keyFrames) {
            if (key >= in - 1e-6 && key < out - 1e-6) keys.push_back(start + key - in);
        }
        start += out - in;
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

struct TitleCase {
    std::string name;
    const char* asked;
    double seconds;
    std::string disc = "BD_MULTI";
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.disc << " " << c.name;
}

class BluRayTitleAgainstFfprobe : public testing::TestWithParam<TitleCase> {};

TEST_P(BluRayTitleAgainstFfprobe, LandsOnTheTitlesKeyFrameAtOrBeforeThePosition) {
    const TitleCase& c = GetParam();
    std::vector<double> keys = titleKeyFrames(c.disc);
    ASSERT_GT(keys.size(), 4u);
    double expected = keys.front();
    for (double key : keys) {
        if (key <= c.seconds + 1e-9) expected = key;
    }
    ToolRun run = runTool({"-i", fixture(c.disc), "-ss", c.asked});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NEAR(std::atof(run.out.c_str()), expected, 2e-3) << run.out;
}

// Items: clip 1 (0-4 s, key frames every second), clip 2 from 0.5 s in (4-8.5 s, key frames
// every 2 s of the clip), clip 3 (8.5-11.5 s), clip 1 again from its second 1 (11.5-13.5 s).
// BD_MULTI's clips have no entry-point map and are read; BD_MAPPED's have one.
std::vector<TitleCase> titleCases() {
    const std::vector<TitleCase> positions = {{"FirstItem", "2", 2},
                                              {"FirstItemEnd", "3", 3},
                                              {"GapAtSecondItemsStart", "4", 4},
                                              {"GapInSecondItem", "5", 5},
                                              {"SecondItemFirstKeyFrame", "6", 6},
                                              {"SecondItemLate", "8", 8},
                                              {"ThirdItem", "10", 10},
                                              {"ClipPlayedAgain", "12", 12},
                                              {"ClipPlayedAgainEnd", "13", 13},
                                              {"PastEnd", "99", 99}};
    std::vector<TitleCase> cases;
    for (const char* disc : {"BD_MULTI", "BD_MAPPED"}) {
        for (TitleCase c : positions) {
            c.disc = disc;
            c.name = std::string(disc == std::string("BD_MULTI") ? "Read" : "Mapped") + c.name;
            cases.push_back(c);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MultiClip, BluRayTitleAgainstFfprobe, testing::ValuesIn(titleCases()),
                         [](const testing::TestParamInfo<TitleCase>& info) {
                             return info.param.name;
                         });

// Lower-case Blu-ray folders and images answer as their upper-case twins, for every
// sub-command.
TEST(Seek, LowerCaseBluRayAnswersAsItsTwin) {
    const std::pair<const char*, const char*> twins[] = {{"bd_lower_case", "MyBD"},
                                                         {"bd_lower_case.iso", "FILM.Iso"}};
    const std::vector<std::vector<std::string>> commands = {
        {"-tracks"}, {"-j", "-tracks"}, {"-atracks"}, {"-stracks"}, {"-ss", "3"}};
    for (const auto& [lower, upper] : twins) {
        for (const auto& command : commands) {
            std::vector<std::string> args = {"-i", fixture(lower)},
                                     twinArgs = {"-i", fixture(upper)};
            args.insert(args.end(), command.begin(), command.end());
            twinArgs.insert(twinArgs.end(), command.begin(), command.end());
            ToolRun run = runTool(args), twin = runTool(twinArgs);
            EXPECT_EQ(twin.status, 0) << upper << " " << command.back();
            EXPECT_EQ(run.status, twin.status) << lower << " " << command.back();
            EXPECT_EQ(run.out, twin.out) << lower << " " << command.back();
        }
    }
}

// A read that fails, or the deadline passing, while the key frames are read fails the query
// instead of answering from the key frames met so far.
TEST(Seek, AFailedReadOrAnExpiredDeadlineFailsTheQuery) {
    const std::string file = fixture("gop2s.ts");
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    auto run = [&](const char* fault, long long after) {
        return runCommand({"/usr/bin/env", std::string("LD_PRELOAD=") + ZEL_FAULT_SHIM,
                           std::string("ZEL_FAULT=") + fault, "ZEL_FAULT_FILE=/gop2s.ts",
                           "ZEL_FAULT_AFTER=" + std::to_string(after), ZEL_INTERPOSABLE_TOOL, "-i",
                           file, "-ss", "17"});
    };
    // Past the file's length of reading: the probe has read what it needs, the scan has not.
    const long long after = static_cast<long long>(info.st_size);
    ToolRun control = run("none", after);
    EXPECT_EQ(control.status, 0);
    EXPECT_EQ(control.out, runTool({"-i", file, "-ss", "17"}).out);
    for (const char* fault : {"read", "deadline"}) {
        ToolRun faulted = run(fault, after);
        EXPECT_EQ(faulted.status, 1) << fault << ": " << faulted.out;
        EXPECT_EQ(faulted.out, "") << fault;
        EXPECT_EQ(faulted.err, "get " + file + " media info errot\n") << fault;
    }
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

// A file whose times start near the end of what a time can hold (2^63 microseconds): the
// answer is right where it can be reckoned, and a failure where the position asked lies past
// that end, never a wrong number; the sanitizer build finds no overflow on the way.
struct FarTimeCase {
    const char* offset;  // seconds before the file's first frame
    const char* seek;
    int status;
    const char* out;
};

TEST(Seek, TimesNearTheLimitAnswerRightOrFail) {
    char pattern[] = "/tmp/zel-seek-far-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string scratch = pattern;
    const FarTimeCase cases[] = {
        {"0", "5", 0, "4.000000\n"},
        {"9223372000000", "5", 0, "4.000000\n"},
        {"9223372000000", "13", 0, "12.000000\n"},
        {"9223372036850", "5", 1, ""},
        {"9223372036854", "1", 1, ""},
    };
    std::vector<std::string> tools{ZEL_TOOL};
#ifdef ZEL_ASAN_TOOL
    tools.push_back(ZEL_ASAN_TOOL);
#endif
    for (const FarTimeCase& c : cases) {
        const std::string file = scratch + "/from_" + c.offset + ".mkv";
        if (access(file.c_str(), F_OK) != 0) {
            ToolRun made = runCommand({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                       "testsrc=duration=30:rate=10:size=64x64", "-c:v", "mpeg4",
                                       "-g", "20", "-output_ts_offset", c.offset, file});
            ASSERT_EQ(made.status, 0) << made.err;
        }
        for (const std::string& tool : tools) {
            ToolRun run = runToolBinary(tool, {"-i", file, "-ss", c.seek});
            const std::string what = tool + " " + c.offset + " -ss " + c.seek;
            EXPECT_EQ(run.status, c.status) << what;
            EXPECT_EQ(run.out, c.out) << what;
            EXPECT_EQ(run.err, c.status == 0 ? "" : "get " + file + " media info errot\n") << what;
        }
    }
    std::system(("rm -rf '" + scratch + "'").c_str());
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
