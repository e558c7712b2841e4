// Preparing and opening inputs of every kind, on the real disc services.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/ZelMediaFileHandle.h"
#include "services/DiscServices.h"
#include "tests/support/RunTool.h"

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct ResolveCase {
    const char* name;
    std::string input;
    bool bluRay;
    bool dvd;
    std::string mediaPathEnd;
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.name;
}

class ResolveKinds : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveKinds, ResolvesToTheMainMediaAndOpens) {
    const ResolveCase& c = GetParam();
    ZelMediaFileHandle handle(c.input.c_str());
    ASSERT_EQ(handle.resolvePath(), 0);
    EXPECT_EQ(handle.isBD(), c.bluRay ? 1 : 0);
    EXPECT_EQ(handle.isDVD(), c.dvd ? 1 : 0);
    EXPECT_TRUE(endsWith(handle.getMediaPath(), c.mediaPathEnd)) << handle.getMediaPath();
    EXPECT_EQ(handle.getClipHandle() != nullptr, c.bluRay);
    if (c.dvd) {
        EXPECT_EQ(handle.getMainVTSNo(), 2);
    }
    AVFormatContext* context = nullptr;
    ASSERT_EQ(handle.AVOpen(handle.getMediaPath().c_str(), &context), 0);
    ASSERT_NE(context, nullptr);
    EXPECT_GT(context->nb_streams, 0u);
    avformat_close_input(&context);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ResolveKinds,
    testing::Values(
        ResolveCase{"PlainMkv", fixture("mixed.mkv"), false, false, "/mixed.mkv"},
        ResolveCase{"PlainMp4", fixture("tracks.mp4"), false, false, "/tracks.mp4"},
        ResolveCase{"ProtocolLookingName", fixture("http:x.mkv"), false, false, "/http:x.mkv"},
        ResolveCase{"BluRayRoot", fixture("MyBD"), true, false, "/MyBD/BDMV/STREAM/00002.m2ts"},
        ResolveCase{"BluRayBdmvFolder", fixture("MyBD/BDMV"), true, false, "/STREAM/00002.m2ts"},
        ResolveCase{"BluRayOpeningWithAShortClip", fixture("BD_INTRO"), true, false,
                    "/BD_INTRO/BDMV/STREAM/00002.m2ts"},
        ResolveCase{"DvdRoot", fixture("MyDVD"), false, true, "/VIDEO_TS/VTS_02_1.VOB"},
        ResolveCase{"DvdRootSlash", fixture("MyDVD/"), false, true, "/VIDEO_TS/VTS_02_1.VOB"},
        ResolveCase{"DvdVideoTs", fixture("MyDVD/VIDEO_TS"), false, true, "/VTS_02_1.VOB"},
        ResolveCase{"DvdImage", fixture("dvd.iso"), false, true, "/VIDEO_TS/VTS_02_1.VOB"},
        ResolveCase{"DvdMixedCaseNames", fixture("DVD_MIXED_CASE"), false, true,
                    "/DVD_MIXED_CASE/Video_Ts/Vts_02_1.vob"},
        ResolveCase{"DvdMixedCaseImage", fixture("dvd_mixed_case.iso"), false, true,
                    "/Video_Ts/Vts_02_1.vob"},
        ResolveCase{"BluRayImage", fixture("FILM.Iso"), true, false, "/BDMV/STREAM/00002.m2ts"},
        ResolveCase{"DvdIso9660Image", fixture("dvd_iso9660.iso"), false, true,
                    "/VIDEO_TS/VTS_02_1.VOB"}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return info.param.name; });

// A DVD folder named without a trailing "/" reads its attributes from itself, not its parent.
TEST(MediaHandle, DvdFolderWithoutSlashKeepsItsOwnDirectory) {
    ZelMediaFileHandle handle(fixture("MyDVD").c_str());
    ASSERT_EQ(handle.resolvePath(), 0);
    EXPECT_EQ(discDirectory(handle.getPath()), fixture("MyDVD"));
}

struct FailureCase {
    const char* name;
    std::string input;
    int resolveStatus;
    int openStatus;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(OpenFailures, GiveTheirStatus) {
    const FailureCase& c = GetParam();
    ZelMediaFileHandle handle(c.input.c_str());
    int status = handle.resolvePath();
    EXPECT_EQ(status, c.resolveStatus);
    if (status != 0) return;
    AVFormatContext* context = nullptr;
    EXPECT_EQ(handle.AVOpen(handle.getMediaPath().c_str(), &context), c.openStatus);
    EXPECT_EQ(context, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailures,
    testing::Values(
        FailureCase{"EmptyPath", "", 1, 0},
        FailureCase{"MissingClipInformation", fixture("BD_NOCLIP"), 4, 0},
        FailureCase{"CorruptClipInformation", fixture("BD_BADCLIP"), 4, 0},
        FailureCase{"UnreadableTitleTable", fixture("DVD_BROKEN"), 5, 0},
        FailureCase{"TitleTableAtEndOfFile", fixture("DVD_TITLE_TABLE_AT_END"), 5, 0},
        FailureCase{"TitleTableLengthWraps", fixture("DVD_REGRESS_TITLE_TABLE_WRAP"), 5, 0},
        FailureCase{"TitleTableInAPartSector", fixture("DVD_REGRESS_TITLE_TABLE_PART_SECTOR"), 5,
                    0},
        FailureCase{"CommandsPastTheEnd", fixture("DVD_REGRESS_COMMANDS_PAST_END"), 5, 0},
        FailureCase{"MissingFile", fixture("no-such-file.mkv"), 0, 6},
        FailureCase{"ZeroBytes", fixture("empty.mkv"), 0, 6},
        FailureCase{"RandomBytes", fixture("random.mkv"), 0, 6},
        FailureCase{"PlaylistNamingAUrl", fixture("remote.m3u8"), 0, 6},
        FailureCase{"ProtocolUrl", "concat:" + fixture("mixed.mkv"), 0, 6},
        FailureCase{"PipeUrl", "pipe:0", 0, 6},
        FailureCase{"Directory", fixture("MyBD/BDMV/STREAM"), 0, 6},
        FailureCase{"ContainerWithoutStreams", fixture("nostreams.ffmeta"), 0, 6},
        FailureCase{"Device", "/dev/zero", 0, 6}, FailureCase{"Fifo", fixture("fifo.mkv"), 0, 6},
        FailureCase{"FifoImage", fixture("fifo.iso"), 2, 0},
        FailureCase{"ImageWithoutDisc", fixture("nodisc.iso"), 0, 6},
        FailureCase{"RandomImage", fixture("random.iso"), 2, 0},
        FailureCase{"Iso9660ImageWithoutDisc", fixture("iso9660only.iso"), 0, 6},
        FailureCase{"Iso9660RootOf4GB", fixture("iso9660_root_4gb.iso"), 2, 0},
        FailureCase{"TruncatedImage", fixture("truncated.iso"), 2, 0}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The streams a disc lists for its main title's file, by the ids libavformat gives them, once
// the input is resolved; nothing for another file, nor for a plain file.
struct ListedCase {
    const char* name;
    const char* input;
    std::vector<int32_t> ids;  // empty: none listed (-1)
};

void PrintTo(const ListedCase& c, std::ostream* os) {
    *os << c.name;
}

class ListedStreams : public testing::TestWithParam<ListedCase> {};

TEST_P(ListedStreams, AreTheMainTitlesStreamsAsTheContainerNamesThem) {
    const ListedCase& c = GetParam();
    ZelMediaFileHandle handle(fixture(c.input).c_str());
    ASSERT_EQ(handle.resolvePath(), 0);
    int32_t ids[64];
    const int count = zel::getListedStreamIds(handle.getMediaPath().c_str(), ids, 64);
    if (c.ids.empty()) {
        EXPECT_EQ(count, -1);
    } else {
        ASSERT_GT(count, 0);
        EXPECT_EQ(std::vector<int32_t>(ids, ids + count), c.ids);
        EXPECT_EQ(zel::getListedStreamIds(handle.getMediaPath().c_str(), ids, count - 1), -1);
    }
    EXPECT_EQ(zel::getListedStreamIds(fixture("mixed.mkv").c_str(), ids, 64), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListedStreams,
    testing::Values(
        ListedCase{"Dvd", "MyDVD", {0x80, 0x81}},
        // AC-3 "en" plays stream 0x81, LPCM 0xA0, MPEG audio 0xC0 (its start code 0x1C0).
        ListedCase{"DvdStreamsOutOfOrder", "DVD_STREAMS", {0x81, 0xA0, 0x1C0, 0x80}},
        ListedCase{"DvdListingAStreamTheVobLacks", "DVD_LISTED_MISSING", {0x80, 0x82}},
        // The clip information has no entry for 0x1104 and 0x1201, which the clip holds.
        ListedCase{"BluRay", "MyBD", {0x1011, 0x1100, 0x1101, 0x1102, 0x1103, 0x1200}},
        ListedCase{"PlainFile", "mixed.mkv", {}}),
    [](const testing::TestParamInfo<ListedCase>& info) { return info.param.name; });

// A Blu-ray's clip information is read once per run and shared by every clip handle of it: a
// handle closed leaves the others whole, and a clip file changed since is read again.
TEST(DiscServices, ClipHandlesShareOneReadingUntilTheFileChanges) {
    const std::string clipPath = fixture("MyBD/BDMV/CLIPINF/00002.clpi");
    void* first = zel::openClip(clipPath.c_str());
    void* second = zel::openClip(clipPath.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(zel::closeClip(first), 0);
    EXPECT_STREQ(zel::getLanguageFromClip(second, 0x1101), "fre");
    EXPECT_EQ(zel::closeClip(second), 0);

    char folder[] = "/tmp/zel-clip-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string copy = std::string(folder) + "/00002.clpi";
    std::string bytes = readText(clipPath);
    ASSERT_EQ(bytes.find("fre"), bytes.rfind("fre"));
    std::ofstream(copy, std::ios::binary) << bytes;
    void* before = zel::openClip(copy.c_str());
    ASSERT_NE(before, nullptr);
    // Another file put in its place, as a copy tool does (a rewrite in place may keep the
    // file's times, which the file system keeps in coarse ticks).
    bytes.replace(bytes.find("fre"), 3, "spa");
    std::ofstream(copy + ".new", std::ios::binary) << bytes;
    ASSERT_EQ(rename((copy + ".new").c_str(), copy.c_str()), 0);
    void* after = zel::openClip(copy.c_str());
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(zel::getLanguageFromClip(before, 0x1101), "fre");
    EXPECT_STREQ(zel::getLanguageFromClip(after, 0x1101), "spa");
    zel::closeClip(before);
    zel::closeClip(after);
    unlink(copy.c_str());
    rmdir(folder);
}

// Disc detection goes by structure, never by file name, and a media file is never a disc.
TEST(DiscServices, PlainFilesAndStrangersAreNoDisc) {
    for (const std::string& path :
         {fixture("mixed.mkv"), fixture("gop2s.ts"), fixture("MyBD/BDMV/STREAM"),
          fixture("MyDVD/VIDEO_TS/VTS_02_1.VOB"), std::string("/")}) {
        EXPECT_EQ(zel::BDOpen(path.c_str()), nullptr) << path;
        EXPECT_EQ(zel::DVDOpen(path.c_str()), nullptr) << path;
    }
}

TEST(DiscServices, DvdMainTitleIsTheLongestAndAttributesFollowTheIfo) {
    char vob[1024] = {0};
    int vts = 0, titleInSet = 0;
    int64_t lengthMs = 0;
    ASSERT_EQ(zel::DVDGetMainVTSNo(fixture("MyDVD").c_str(), vob, sizeof vob, &vts, &lengthMs,
                                   &titleInSet),
              0);
    EXPECT_EQ(vts, 2);
    EXPECT_EQ(titleInSet, 1);
    EXPECT_NEAR(lengthMs, 4000, 600);
    EXPECT_TRUE(endsWith(vob, "/VIDEO_TS/VTS_02_1.VOB")) << vob;

    char tooSmall[16] = {0};
    EXPECT_NE(zel::DVDGetMainVTSNo(fixture("MyDVD").c_str(), tooSmall, sizeof tooSmall, &vts,
                                   &lengthMs, &titleInSet),
              0);

    zel::DvdAttributes attributes;
    ASSERT_EQ(zel::getAttrByPath(&attributes, fixture("MyDVD").c_str(), 1), 0);
    ASSERT_EQ(attributes.audioCount, 2);
    ASSERT_EQ(attributes.subtitleCount, 2);
    EXPECT_STREQ(attributes.audio[0].languageText, "en");
    EXPECT_STREQ(attributes.audio[1].languageText, "fr");
    EXPECT_EQ(attributes.audio[0].number, 0x80);
    EXPECT_EQ(attributes.audio[1].number, 0x81);
    EXPECT_EQ(attributes.subtitles[1].number, 2);
    EXPECT_STREQ(attributes.subtitles[1].languageText, "de");
    EXPECT_NE(zel::getAttrByPath(&attributes, fixture("MyDVD").c_str(), 9), 0);

    // Audio entries carry the VOB stream id that the main title's program chain gives them.
    ASSERT_EQ(zel::getAttrByPath(&attributes, fixture("DVD_STREAMS").c_str(), 1), 0);
    ASSERT_EQ(attributes.audioCount, 4);
    const std::pair<int, const char*> streams[] = {
        {0x81, "en"}, {0xA0, "fr"}, {0xC0, "de"}, {0x80, "it"}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(attributes.audio[k].number, streams[k].first) << k;
        EXPECT_STREQ(attributes.audio[k].languageText, streams[k].second) << k;
    }
    EXPECT_NE(zel::getAttrByPath(&attributes, fixture("mixed.mkv").c_str(), 1), 0);
}

TEST(DiscServices, BluRayMainClipAndItsLanguages) {
    void* disc = zel::BDOpen(fixture("MyBD").c_str());
    ASSERT_NE(disc, nullptr);
    char video[1024] = {0}, clipPath[1024] = {0}, tooSmall[20] = {0};
    ASSERT_EQ(zel::BDGetMainVideo(disc, video, sizeof video), 0);
    EXPECT_TRUE(endsWith(video, "/BDMV/STREAM/00002.m2ts")) << video;
    EXPECT_NE(zel::BDGetMainVideo(disc, tooSmall, sizeof tooSmall), 0);
    ASSERT_EQ(zel::BDGetClipFile(disc, clipPath, sizeof clipPath), 0);
    EXPECT_TRUE(endsWith(clipPath, "/BDMV/CLIPINF/00002.clpi")) << clipPath;
    void* clip = zel::openClip(clipPath);
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(zel::getLanguageFromClip(clip, 0x1100), "eng");
    EXPECT_STREQ(zel::getLanguageFromClip(clip, 0x1102), "ENG");
    EXPECT_STREQ(zel::getLanguageFromClip(clip, 0x1200), "ger");
    EXPECT_EQ(zel::getLanguageFromClip(clip, 0x1104), nullptr);
    EXPECT_EQ(zel::getLanguageFromClip(clip, 0x1011), nullptr);  // video: no language
    EXPECT_EQ(zel::openClip(fixture("BD_BADCLIP/BDMV/CLIPINF/00002.clpi").c_str()), nullptr);
    EXPECT_EQ(zel::BDClose(disc), 0);
    EXPECT_EQ(zel::closeClip(clip), 0);
}

// The main title plays a 1 s clip, the 4 s feature and a 4 s clip: the feature, the first
// of the longest, gives both the video and the clip information, whichever is asked first.
TEST(DiscServices, BluRayMainClipIsTheFirstLongestOfTheMainTitle) {
    void* disc = zel::BDOpen(fixture("BD_INTRO").c_str());
    ASSERT_NE(disc, nullptr);
    char video[1024] = {0}, clipPath[1024] = {0};
    ASSERT_EQ(zel::BDGetClipFile(disc, clipPath, sizeof clipPath), 0);
    EXPECT_TRUE(endsWith(clipPath, "/BD_INTRO/BDMV/CLIPINF/00002.clpi")) << clipPath;
    ASSERT_EQ(zel::BDGetMainVideo(disc, video, sizeof video), 0);
    EXPECT_TRUE(endsWith(video, "/BD_INTRO/BDMV/STREAM/00002.m2ts")) << video;
    EXPECT_EQ(zel::BDClose(disc), 0);
}

// Damaged discs that once crashed libbluray while it described the main title end with their
// status, as released and under the sanitizers, where the library's bad reads are caught.
struct DamagedDiscCase {
    const char* disc;
    int status;
};

struct Flavour {
    const char* name;
    const char* tool;  // nullptr where this build has none
};

void PrintTo(const Flavour& f, std::ostream* os) {
    *os << f.name;
}

class DamagedDiscThatCrashedTheLibrary : public testing::TestWithParam<Flavour> {};

TEST_P(DamagedDiscThatCrashedTheLibrary, EndsWithItsStatus) {
    if (GetParam().tool == nullptr) {
        GTEST_SKIP() << "no sanitizer build here: AddressSanitizer's shadow memory does not map "
                        "under qemu-user, so cross builds leave it out";
    }
    const DamagedDiscCase discs[] = {{"BD_REGRESS_CLPI", 4}, {"BD_REGRESS_MPLS", 0}};
    for (const DamagedDiscCase& c : discs) {
        for (const char* command : {"-tracks", "-atracks"}) {
            ToolRun run = runToolBinary(GetParam().tool, {"-j", "-i", fixture(c.disc), command});
            EXPECT_EQ(run.status, c.status) << c.disc << " " << command << run.err;
            EXPECT_EQ(run.err, "") << c.disc << " " << command;
            EXPECT_NE(run.out.find("\"Status\":\"" + std::to_string(c.status) + "\""),
                      std::string::npos)
                << c.disc << " " << command << ": " << run.out;
        }
    }
}

#ifdef ZEL_ASAN_TOOL
const char* const kSanitizedTool = ZEL_ASAN_TOOL;
#else
const char* const kSanitizedTool = nullptr;
#endif

INSTANTIATE_TEST_SUITE_P(Builds, DamagedDiscThatCrashedTheLibrary,
                         testing::Values(Flavour{"Released", ZEL_TOOL},
                                         Flavour{"Sanitized", kSanitizedTool}),
                         [](const testing::TestParamInfo<Flavour>& info) {
                             return info.param.name;
                         });

// Navigation files whose tables claim more than the file holds, on which libbluray would read
// for seconds (sub-paths) or hours (extent start points) and libdvdread allocate what they
// claim (2^64 - 3 bytes, 1.2 GB), are refused before the library reads them: the run ends with
// its status at once, far inside the title query's 10-second watchdog, and under the sanitizers
// with no allocation larger than a fixture could need.
struct ClaimCase {
    const char* disc;
    int status;
    const char* refusedFile;  // named in the -debug output
};

const ClaimCase kClaimCases[] = {
    {"BD_REGRESS_EXTENT_STARTS", 4, "BDMV/CLIPINF/00002.clpi"},
    {"BD_REGRESS_SUB_PATHS", 4, "BDMV/PLAYLIST/00001.mpls"},
    // A mark naming a play item the playlist lacks: libbluray read past its clip list (a crash
    // or not, by memory layout). Refused, the other playlist is the main title.
    {"BD_REGRESS_MPLS", 0, "BDMV/PLAYLIST/00001.mpls"},
    {"DVD_REGRESS_ADDRESS_MAP_LENGTH_ZERO", 5, nullptr},
    {"DVD_REGRESS_CELL_TABLE_PAST_END", 5, nullptr},
};

TEST(MediaSource, TablesClaimingMoreThanTheirFileEndTheRunAtOnce) {
    for (const ClaimCase& c : kClaimCases) {
        const auto start = std::chrono::steady_clock::now();
        ToolRun run = runTool({"-j", "-i", fixture(c.disc), "-tracks"});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.status, c.status) << c.disc;
        EXPECT_EQ(run.err, "") << c.disc;
        EXPECT_LT(took.count(), 5.0) << c.disc << ": as long as a watchdog";
#ifdef ZEL_ASAN_TOOL
        ToolRun sanitized = runToolBinary(
            "/usr/bin/env", {"ASAN_OPTIONS=allocator_may_return_null=0:max_allocation_size_mb=256",
                             ZEL_ASAN_TOOL, "-j", "-i", fixture(c.disc), "-tracks"});
        EXPECT_EQ(sanitized.status, c.status) << c.disc << sanitized.err;
        EXPECT_EQ(sanitized.err.find("AddressSanitizer"), std::string::npos) << sanitized.err;
#endif
    }
}

TEST(MediaSource, TablesClaimingMoreThanTheirFileAreNamedInTheDebugOutput) {
    SKIP_UNLESS_ROOT();
    for (const ClaimCase& c : kClaimCases) {
        if (c.refusedFile == nullptr) continue;
        ToolRun run = runToolWithPrivateLog({"-debug", "-j", "-i", fixture(c.disc), "-atracks"});
        EXPECT_EQ(run.status, c.status) << c.disc;
        const std::string refused =
            fixture(c.disc) + "/" + c.refusedFile +
            ": a table reaches past the end of the file or names what it lacks: not read";
        EXPECT_NE(run.err.find(refused), std::string::npos) << c.disc << run.err;
    }
}

// Title set information files that libdvdread cannot read safely are passed over, and the
// other title set is main: one that says it is the video manager (libdvdread reads it as one,
// title table and all), and one whose program chain table shares an unreadable chain.
TEST(MediaSource, DamagedTitleSetFilesArePassedOver) {
    std::vector<std::string> tools{ZEL_TOOL};
#ifdef ZEL_ASAN_TOOL
    tools.push_back(ZEL_ASAN_TOOL);
#endif
    for (const std::string& tool : tools) {
        for (const char* disc : {"DVD_REGRESS_MANAGER_AS_TITLE_SET", "DVD_REGRESS_SHARED_CHAIN"}) {
            ToolRun run = runToolBinary(tool, {"-j", "-i", fixture(disc), "-atracks"});
            EXPECT_EQ(run.status, 0) << tool << " " << disc << run.err;
            EXPECT_EQ(run.err, "") << tool << " " << disc;
            EXPECT_NE(run.out.find("\"TrackLanguage\":\"en\""), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("\"TrackLanguage\":\"fr\""), std::string::npos) << run.out;
        }
    }
}

// An image whose folder holds a record with a name reaching past the record, which
// libiso9660 copies past its buffer: the image server's reports go to its captured stderr,
// so the sanitizer writes them to files, and there must be none.
TEST(MediaSource, ImageThatOverranTheLibraryIsRefusedUnderSanitizers) {
#ifdef ZEL_ASAN_TOOL
    char pattern[] = "/tmp/zel-asan-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string logs = pattern;
    ToolRun run = runToolBinary(
        "/usr/bin/env",
        {"ASAN_OPTIONS=fast_unwind_on_malloc=0:log_path=" + logs + "/asan", ZEL_ASAN_TOOL, "-j",
         "-i", fixture("iso9660_name_past_record.iso"), "-tracks"});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.err, "");
    for (const std::string& report : entries(logs)) {
        ADD_FAILURE() << readText(report);
        unlink(report.c_str());
    }
    rmdir(pattern);
#else
    GTEST_SKIP() << "no sanitizer build here: AddressSanitizer's shadow memory does not map "
                    "under qemu-user, so cross builds leave it out";
#endif
}

// The sanitizer runs' suppression list names the libraries' leaks by function: on a disc
// where a library loses memory, the list silences that leak, and only the list does.
struct LeakCase {
    const char* disc;
    const char* function;
};

TEST(MediaSource, SuppressionListNamesTheLibraryLeakItSilences) {
#ifdef ZEL_ASAN_TOOL
    const std::string list = ZEL_SOURCE "/tests/robustness/lsan.supp";
    const LeakCase cases[] = {{"DVD_REGRESS_PGCIT", "ifoRead_PGCIT"},
                              {"BD_REGRESS_DV_LEAK", "bd_open_disc"}};
    for (const LeakCase& c : cases) {
        auto run = [&c](const std::string& suppressions) {
            return runToolBinary("/usr/bin/env",
                                 {"ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0",
                                  "LSAN_OPTIONS=" + suppressions, ZEL_ASAN_TOOL, "-j", "-i",
                                  fixture(c.disc), "-tracks"});
        };
        ToolRun listed = run("suppressions=" + list);
        EXPECT_EQ(listed.status, 0) << c.disc << listed.err;
        // LeakSanitizer lists the suppressions that matched.
        EXPECT_EQ(listed.err.find("LeakSanitizer"), std::string::npos) << listed.err;
        EXPECT_NE(listed.err.find(c.function), std::string::npos) << c.disc << listed.err;
        EXPECT_EQ(listed.out, runTool({"-j", "-i", fixture(c.disc), "-tracks"}).out) << c.disc;
        ToolRun unlisted = run("");
        EXPECT_NE(unlisted.err.find("LeakSanitizer"), std::string::npos) << c.disc << unlisted.err;
        EXPECT_NE(unlisted.err.find(c.function), std::string::npos) << c.disc << unlisted.err;
    }
    ToolRun pgcit = runTool({"-j", "-i", fixture("DVD_REGRESS_PGCIT"), "-tracks"});
    EXPECT_NE(pgcit.out.find("\"TrackCount\":\"2\""), std::string::npos) << pgcit.out;
#else
    GTEST_SKIP() << "no sanitizer build here: AddressSanitizer's shadow memory does not map "
                    "under qemu-user, so cross builds leave it out";
#endif
}

// A FIFO planted inside a disc folder counts as a missing file; nothing blocks on it.
TEST(MediaSource, FifosInsideDiscFoldersDoNotBlock) {
    EXPECT_EQ(runTool({"-j", "-i", fixture("BD_FIFO"), "-tracks"}).out,
              runTool({"-j", "-i", fixture("MyBD"), "-tracks"}).out);
    EXPECT_EQ(runTool({"-j", "-i", fixture("DVD_FIFO"), "-tracks"}).out,
              runTool({"-j", "-i", fixture("MyDVD"), "-tracks"}).out);
    ToolRun backup = runTool({"-j", "-i", fixture("DVD_FIFO_BUP"), "-tracks"});
    EXPECT_EQ(backup.status, 0);
    EXPECT_NE(backup.out.find("\"TrackCount\":\"2\""), std::string::npos) << backup.out;
}

// A file swapped for a FIFO and back, over and over, while runs read it: the media file, and a
// Blu-ray's navigation files. Each run ends with an answer or a failure; none waits in an
// open for a writer that never comes (each run is bounded here, and a run killed at the bound
// is a hang).
struct SwapCase {
    const char* name;
    const char* swapped;  // below the input, or "" for the input itself
    std::vector<std::string> args;
    std::vector<int> statuses;
};

TEST(MediaSource, FileSwappedForAFifoNeverHangsARun) {
    char pattern[] = "/tmp/zel-swap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string scratch = pattern;
    ASSERT_EQ(std::system(("cp '" + fixture("gop2s.mkv") + "' '" + scratch +
                           "/film.mkv' && cp -r '" + fixture("MyBD") + "' '" + scratch + "/MyBD'")
                              .c_str()),
              0);
    const std::string film = scratch + "/film.mkv", disc = scratch + "/MyBD";
    const SwapCase cases[] = {
        {"TrackReport", "", {"-j", "-i", film, "-tracks"}, {0, 6}},
        {"Seek", "", {"-i", film, "-ss", "5"}, {0, 1}},
        {"BluRayIndex", "/BDMV/index.bdmv", {"-j", "-i", disc, "-tracks"}, {0, 4, 6}},
        {"BluRayClip", "/BDMV/CLIPINF/00001.clpi", {"-j", "-i", disc, "-tracks"}, {0, 4, 6}},
        {"BluRayPlaylist", "/BDMV/PLAYLIST/00000.mpls", {"-j", "-i", disc, "-tracks"}, {0, 4, 6}},
    };
    for (const SwapCase& c : cases) {
        const std::string target = std::string(*c.swapped ? disc + c.swapped : film);
        const std::string fifo = scratch + "/fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << c.name;
        const pid_t swapper = fork();
        if (swapper == 0) {
            for (;;) {
                syscall(SYS_renameat2, AT_FDCWD, target.c_str(), AT_FDCWD, fifo.c_str(),
                        RENAME_EXCHANGE);
                usleep(20);
            }
        }
        ASSERT_GT(swapper, 0);
        std::vector<std::string> bounded{"/usr/bin/timeout", "-s", "KILL", "20", ZEL_TOOL};
        bounded.insert(bounded.end(), c.args.begin(), c.args.end());
        int hangs = 0;
        for (int run = 0; run < 15; ++run) {
            const int status = runCommand(bounded).status;
            hangs += status == 128 + SIGKILL;
            if (status != 128 + SIGKILL) {
                EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
                    << c.name << ": status " << status;
            }
        }
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
        EXPECT_EQ(hangs, 0) << c.name << ": runs that hung";
        // The file back in its place for the next case.
        struct stat info {};
        if (stat(target.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            syscall(SYS_renameat2, AT_FDCWD, target.c_str(), AT_FDCWD, fifo.c_str(),
                    RENAME_EXCHANGE);
        unlink(fifo.c_str());
    }
    std::system(("rm -rf '" + scratch + "'").c_str());
}

// Navigation files claiming gigabytes (sparse) are refused before anything reads them; the
// disc then reads as though they were missing.
struct HugeCase {
    const char* disc;
    const char* file;
    int status;
    const char* sameAs;
};

TEST(MediaSource, OversizedNavigationFilesAreNotRead) {
    const HugeCase cases[] = {
        {"BD_HUGE_INDEX_BDMV", "BDMV/index.bdmv", 0, "MyBD"},
        {"BD_HUGE_MOVIEOBJECT_BDMV", "BDMV/MovieObject.bdmv", 0, "MyBD"},
        {"BD_HUGE_00001_MPLS", "BDMV/PLAYLIST/00001.mpls", 0, nullptr},
        {"BD_HUGE_00002_CLPI", "BDMV/CLIPINF/00002.clpi", 4, nullptr},
    };
    SKIP_UNLESS_ROOT();
    for (const HugeCase& c : cases) {
        ToolRun run = runToolWithPrivateLog({"-debug", "-j", "-i", fixture(c.disc), "-atracks"});
        EXPECT_EQ(run.log, std::vector<std::string>{"input file = " + fixture(c.disc)});
        EXPECT_EQ(run.status, c.status) << c.disc;
        const std::string refused = fixture(c.disc) + "/" + c.file + " claims 6442450944 bytes";
        EXPECT_NE(run.err.find(refused), std::string::npos) << c.disc << run.err;
        if (c.sameAs != nullptr) {
            EXPECT_EQ(run.out, runTool({"-j", "-i", fixture(c.sameAs), "-atracks"}).out);
        }
    }
    // The longer playlist unread, the shorter one is the main title.
    ToolRun playlist = runTool({"-j", "-i", fixture("BD_HUGE_00001_MPLS"), "-atracks"});
    EXPECT_NE(playlist.out.find("\"TrackCount\":\"1\""), std::string::npos) << playlist.out;
}

// A disc whose first play is a BD-J object lists its titles without any Java VM: a "libjvm"
// in JAVA_HOME that leaves a mark when loaded stays unloaded.
TEST(MediaSource, BdjDiscLoadsNoJavaVm) {
    char pattern[] = "/tmp/zel-jvm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string mark = std::string(pattern) + "/loaded";
    setenv("ZEL_FAKE_JVM_MARK", mark.c_str(), 1);
    pid_t control = fork();
    if (control == 0) _exit(dlopen(ZEL_FAKE_JVM, RTLD_NOW) != nullptr ? 0 : 1);
    int controlStatus = -1;
    waitpid(control, &controlStatus, 0);
    EXPECT_EQ(controlStatus, 0);
    EXPECT_EQ(access(mark.c_str(), F_OK), 0) << "the stand-in leaves no mark when loaded";
    unlink(mark.c_str());

    setenv("JAVA_HOME", ZEL_FAKE_JAVA_HOME, 1);
    ToolRun java = runTool({"-j", "-i", fixture("BD_JAVA"), "-tracks"});
#ifdef ZEL_ASAN_TOOL
    ToolRun sanitized = runToolBinary(ZEL_ASAN_TOOL, {"-j", "-i", fixture("BD_JAVA"), "-atracks"});
    EXPECT_EQ(sanitized.status, 0) << sanitized.err;
#endif
    unsetenv("JAVA_HOME");
    unsetenv("ZEL_FAKE_JVM_MARK");
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << "a Java VM was loaded";
    EXPECT_EQ(java.status, 0);
    EXPECT_EQ(java.out, runTool({"-j", "-i", fixture("MyBD"), "-tracks"}).out);
    unlink(mark.c_str());
    rmdir(pattern);
}

// libbluray keeps a disc's properties (a main feature a player once chose, among them) in the
// caller's cache folder; the title would then depend on that folder rather than on the disc.
// No process of a run looks there. The watch itself is shown to see a path under that home.
TEST(MediaSource, BluRayTitleLooksForNothingInTheCallersHome) {
    char pattern[] = "/tmp/zel-home-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    const std::string cache = home + "/.cache";
    ASSERT_EQ(std::system(("mkdir -p '" + cache + "/bluray/properties'").c_str()), 0);
    const std::string seen = home + "/seen";
    auto watched = [&](const std::string& input) {
        unlink(seen.c_str());
        ToolRun run = runCommand({"/usr/bin/env", "HOME=" + home, "XDG_CACHE_HOME=" + cache,
                                  "LD_PRELOAD=" ZEL_PATH_WATCH, "ZEL_WATCH_OUT=" + seen,
                                  "ZEL_WATCH_MARK=" + home, ZEL_INTERPOSABLE_TOOL, "-j", "-i",
                                  input, "-tracks"});
        return std::make_pair(run, readText(seen));
    };
    const auto [control, controlSeen] = watched(home + "/missing.mkv");
    EXPECT_EQ(control.status, 6);
    EXPECT_NE(controlSeen.find(home + "/missing.mkv"), std::string::npos) << controlSeen;
    const auto [disc, discSeen] = watched(fixture("MyBD"));
    EXPECT_EQ(disc.status, 0) << disc.err;
    EXPECT_EQ(disc.out, runTool({"-j", "-i", fixture("MyBD"), "-tracks"}).out);
    EXPECT_EQ(discSeen, "");
    std::system(("rm -rf '" + home + "'").c_str());
}

// Nothing of the libraries' own chatter reaches stderr without -debug.
TEST(MediaSource, QuietWithoutDebug) {
    for (const std::string& input :
         {fixture("MyDVD"), fixture("MyBD"), fixture("random.mkv"), fixture("dvd.iso"),
          fixture("random.iso"), fixture("truncated.iso"), fixture("bd_joliet.iso"),
          fixture("subs_unknown.mkv"), fixture("remote.m3u8")}) {
        ToolRun run = runTool({"-i", input, "-tracks"});
        EXPECT_EQ(run.err, "") << input;
        EXPECT_FALSE(run.out.empty());
    }
}

struct DebugCase {
    std::string input;
    int status;
    std::string message;
};

// Each failing step names itself with its fixed source and line; the front end's own log
// holds only the input.
TEST(MediaSource, DebugReportsTheFailingStepWithItsSourceAndLine) {
    SKIP_UNLESS_ROOT();
    const DebugCase cases[] = {
        {fixture("BD_NOCLIP"), 4, "[ZelMediaFileHandle:129 resolvePath] Get clip file failed.\n"},
        {fixture("BD_BADCLIP"), 4, "[ZelMediaFileHandle:133 resolvePath] Open clip file failed.\n"},
        {fixture("DVD_BROKEN"), 5, "[ZelMediaFileHandle:143 resolvePath] Open DVD file failed.\n"},
        {"", 1, "[ZelMediaFileHandle:97 resolvePath] mPath is empty\n"},
        {"/nonexistent.mkv", 6,
         "[ZelMediaFileHandle:73 AVOpen] open media file /nonexistent.mkv failed\n"},
        {"x/random.iso", 2, "[ZelMediaFileHandle:113 resolvePath] mount x/random.iso failed\n"},
    };
    for (const DebugCase& c : cases) {
        ToolRun run = runToolWithPrivateLog({"-debug", "-i", c.input, "-atracks"});
        EXPECT_EQ(run.status, c.status) << c.input;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.input << run.err;
        EXPECT_EQ(run.log, std::vector<std::string>{"input file = " + c.input});
    }
}

}  // namespace
