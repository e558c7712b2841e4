// The path helpers the disc services share: names matched ignoring letter case as discs spell
// them, and paths copied into callers' buffers whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/PathUtil.h"

namespace {

// One row: whether the last name of `path`, with trailing slashes dropped, is `name` once letter
// case is ignored.
struct LastNameCase {
    const char* path;
    const char* name;
    bool is;
};

class LastName : public testing::TestWithParam<LastNameCase> {};

// The name must match whole. "/share/MYBDMV" and "/share/BDMV.old" fail, so neither a suffix nor a
// prefix counts, and "/share/BDMV/STREAM" fails because only the last name is compared. "/" has no
// name at all.
TEST_P(LastName, IsMatchedIgnoringCaseAndTrailingSlashes) {
    EXPECT_EQ(zel::lastNameIs(GetParam().path, GetParam().name), GetParam().is)
        << GetParam().path << " " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Paths, LastName,
                         testing::Values(LastNameCase{"/share/Movie/VIDEO_TS", "VIDEO_TS", true},
                                         LastNameCase{"/share/Movie/video_ts", "VIDEO_TS", true},
                                         LastNameCase{"/share/Movie/BDMV///", "BDMV", true},
                                         LastNameCase{"BDMV", "BDMV", true},
                                         LastNameCase{"/share/BDMV/STREAM", "BDMV", false},
                                         LastNameCase{"/share/MYBDMV", "BDMV", false},
                                         LastNameCase{"/share/BDMV.old", "BDMV", false},
                                         LastNameCase{"/", "BDMV", false}));

struct BaseNameCase {
    const char* path;
    const char* base;
};

class BaseName : public testing::TestWithParam<BaseNameCase> {};

// A trailing slash is dropped before the last name is taken ("/share/Movies/MyBD/" gives "MyBD"),
// and a path without any slash comes back as it is.
TEST_P(BaseName, IsTheLastNameWithoutTrailingSlashes) {
    EXPECT_EQ(zel::baseName(GetParam().path), GetParam().base) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Paths, BaseName,
                         testing::Values(BaseNameCase{"/share/Movies/film.iso", "film.iso"},
                                         BaseNameCase{"/share/Movies/MyBD/", "MyBD"},
                                         BaseNameCase{"film.iso", "film.iso"}));

struct WritePathCase {
    const char* rule;
    int size;  // of the buffer; 0 and below stand for no room at all
    int status;
};

class WritePath : public testing::TestWithParam<WritePathCase> {};

TEST_P(WritePath, CopiesThePathWholeOrNotAtAll) {
    // The path needs 42 bytes with its terminator, so a size of 42 is the smallest that succeeds
    // and 41 is refused.
    const std::string path = "/share/Movies/MyBD/BDMV/STREAM/00002.m2ts";  // 41 characters
    char buffer[64];
    // Filling with 'x' makes any partial write visible: a refused call must leave buffer[0] as it
    // was.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(zel::writePath(path, buffer, GetParam().size), GetParam().status);
    if (GetParam().status == 0) {
        EXPECT_EQ(std::string(buffer), path);
    } else {
        // Not even a terminator may be written on refusal, or the caller would see an empty path
        // rather than an untouched buffer.
        EXPECT_EQ(buffer[0], 'x') << "written in part";
    }
}

// The lambda turns each row's rule into its test's name.
INSTANTIATE_TEST_SUITE_P(Buffers, WritePath,
                         testing::Values(WritePathCase{"RoomToSpare", 64, 0},
                                         WritePathCase{"RoomForTheTerminatorExactly", 42, 0},
                                         WritePathCase{"OneShort", 41, -1},
                                         WritePathCase{"NoRoom", 0, -1},
                                         WritePathCase{"NegativeSize", -1, -1}),
                         [](const testing::TestParamInfo<WritePathCase>& info) {
                             return info.param.rule;
                         });

TEST(WritePath, NoBufferIsRefused) {
    // A null buffer is refused with -1 even when the size leaves room to spare.
    EXPECT_EQ(zel::writePath("/share", nullptr, 64), -1);
}

// A disc folder of the test's own: BDMV/index.bdmv and BDMV/STREAM/00002.m2ts, and two
// entries that differ only in letter case, Film and FILM.
class IgnoringCase : public testing::Test {
  protected:
    // FILM can be made beside Film only where the file system tells letter case apart; elsewhere
    // its mkdir fails and so does the set-up.
    void SetUp() override {
        char pattern[] = "/tmp/zel-path-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* folder : {"/BDMV", "/BDMV/STREAM", "/Film", "/FILM"})
            ASSERT_EQ(mkdir((root_ + folder).c_str(), 0755), 0);
        // The temporary stream writes its one byte and closes at the end of the statement.
        for (const char* file : {"/BDMV/index.bdmv", "/BDMV/STREAM/00002.m2ts"})
            std::ofstream(root_ + file) << "x";
    }
    void TearDown() override {
        // root_ stays empty when mkdtemp failed, so nothing is removed then.
        if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string root_;
};

TEST_F(IgnoringCase, EachNameIsFoundAsSpelledOnDisk) {
    const struct {
        const char* asked;
        const char* found;  // nullptr: not found
    } rows[] = {
        {"/BDMV/index.bdmv", "/BDMV/index.bdmv"},
        {"/bdmv/INDEX.BDMV", "/BDMV/index.bdmv"},
        {"/Bdmv/stream/00002.M2TS", "/BDMV/STREAM/00002.m2ts"},
        {"/BDMV/PLAYLIST/00001.mpls", nullptr},
        {"/bdmv/index.bdmv.bak", nullptr},
        // An exact spelling wins over one that differs only in case.
        {"/FILM", "/FILM"},
        {"/Film", "/Film"},
    };
    // Each name along the path is looked up on its own. "/Bdmv/stream/00002.M2TS" resolves through
    // BDMV and STREAM to 00002.m2ts, while "index.bdmv.bak" finds nothing, since a longer name is
    // not a match.
    for (const auto& row : rows) {
        std::string found;
        const bool resolved = zel::resolveIgnoringCase(root_ + row.asked, found);
        EXPECT_EQ(resolved, row.found != nullptr) << row.asked;
        // The spelling is compared only when both sides expect a match; any other disagreement
        // already fails on the line above.
        if (resolved && row.found) {
            EXPECT_EQ(found, root_ + row.found) << row.asked;
        }
    }
}

}  // namespace
