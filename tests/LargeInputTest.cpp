// Inputs past 4 GiB and a monotonic clock past 32 bits of microseconds: where off_t, long
// and pointers are 32 bits wide, these are the values that overflow.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"

namespace {

constexpr int64_t kFourGiB = int64_t{4} << 30;

struct LargeCase {
    const char* large;
    const char* small;  // the same content below 4 GiB
    std::vector<std::string> args;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
    *os << c.large;
    for (const std::string& arg : c.args) *os << " " << arg;
}

class LargeInputs : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeInputs, AnswerLikeTheirContentBelowFourGiB) {
    const LargeCase& c = GetParam();
    struct stat info;
    ASSERT_EQ(stat(fixture(c.large).c_str(), &info), 0);
    ASSERT_GT(static_cast<int64_t>(info.st_size), kFourGiB);

    std::vector<std::string> large{"-i", fixture(c.large)}, small{"-i", fixture(c.small)};
    large.insert(large.end(), c.args.begin(), c.args.end());
    small.insert(small.end(), c.args.begin(), c.args.end());
    ToolRun expected = runTool(small);
    ASSERT_EQ(expected.status, 0) << expected.out;
    ToolRun run = runTool(large);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, LargeInputs,
                         testing::Values(LargeCase{"large.mp4", "tracks.mp4", {"-j", "-tracks"}},
                                         LargeCase{"large.mp4", "tracks.mp4", {"-x", "-tracks"}},
                                         LargeCase{"large.mp4", "tracks.mp4", {"-ss", "2"}},
                                         LargeCase{"LARGE.iso", "FILM.Iso", {"-j", "-tracks"}},
                                         LargeCase{"LARGE.iso", "FILM.Iso", {"-x", "-tracks"}}));

int64_t monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Runs argv in a time namespace whose monotonic and boot clocks read about `seconds`.
ToolRun runAtClock(int64_t seconds, const std::vector<std::string>& argv) {
    std::string offset = std::to_string(seconds - monotonicSeconds());
    std::vector<std::string> args{"-T", "--monotonic", offset, "--boottime", offset};
    args.insert(args.end(), argv.begin(), argv.end());
    return runToolBinary("/usr/bin/unshare", args);
}

// The probe's time bound is measured on the monotonic clock; it must hold after 2^31 and
// 2^32 microseconds (36 and 72 minutes after boot) and months later alike.
TEST(LargeValues, ProbesAnswerWhateverTheMonotonicClockReads) {
    if (runToolBinary("/usr/bin/unshare", {"-T", "true"}).status != 0)
        GTEST_SKIP() << "time namespaces need root and a kernel that has them";
    const std::vector<std::vector<std::string>> queries{
        {"-j", "-i", fixture("mixed.mkv"), "-tracks"},
        {"-j", "-i", fixture("dvd.iso"), "-tracks"},
        {"-i", fixture("gop2s.mkv"), "-ss", "5"}};
    for (int64_t seconds : {int64_t{2150}, int64_t{4300}, int64_t{9000000}}) {
        ToolRun uptime = runAtClock(seconds, {"cat", "/proc/uptime"});
        ASSERT_EQ(uptime.status, 0);
        const double reads = std::stod(uptime.out);
        ASSERT_TRUE(reads >= seconds - 1 && reads < seconds + 600) << uptime.out;
        for (const std::vector<std::string>& query : queries) {
            ToolRun expected = runTool(query);
            ASSERT_EQ(expected.status, 0) << query[2];
            std::vector<std::string> argv{ZEL_TOOL};
            argv.insert(argv.end(), query.begin(), query.end());
            ToolRun run = runAtClock(seconds, argv);
            EXPECT_EQ(run.status, 0) << seconds << " s: " << query[2];
            EXPECT_EQ(run.out, expected.out) << seconds << " s: " << query[2];
        }
    }
}

}  // namespace
