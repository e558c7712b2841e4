// ISO images: the same report as the disc folder, and no mount or folder left behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/Confinement.h"
#include "services/DiscServices.h"
#include "tests/support/RunTool.h"

namespace {

class PrivateTmp : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zel-iso-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + tmp_ + "'").c_str()); }
    std::string tmp_;
};

struct ImageCase {
    const char* name;
    const char* image;
    const char* folder;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageMatchesFolder : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageMatchesFolder, InBothFormats) {
    for (const char* format : {"-x", "-j"}) {
        ToolRun image = runTool({format, "-i", fixture(GetParam().image), "-tracks"});
        ToolRun folder = runTool({format, "-i", fixture(GetParam().folder), "-tracks"});
        EXPECT_EQ(image.status, 0);
        EXPECT_EQ(image.out, folder.out);
        EXPECT_EQ(image.err, "");
        EXPECT_NE(image.out.find("TrackLanguage"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Discs, ImageMatchesFolder,
    testing::Values(ImageCase{"Dvd", "dvd.iso", "MyDVD"},
                    ImageCase{"BluRayMixedCaseSuffix", "FILM.Iso", "MyBD"},
                    ImageCase{"DvdIso9660Names", "dvd_iso9660.iso", "MyDVD"},
                    ImageCase{"DvdMixedCaseNames", "dvd_mixed_case.iso", "MyDVD"},
                    ImageCase{"BluRayRockRidge", "bd_rockridge.iso", "MyBD"},
                    ImageCase{"BluRayJoliet", "bd_joliet.iso", "MyBD"},
                    ImageCase{"DvdVobInTwoExtents", "dvd_two_extents.iso", "MyDVD"}),
    [](const testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

// A seek near the end of the VOB reads its second extent: the file is served whole.
TEST(IsoImage, FileInTwoExtentsIsReadWhole) {
    ToolRun image = runTool({"-i", fixture("dvd_two_extents.iso"), "-ss", "3"});
    ToolRun folder = runTool({"-i", fixture("MyDVD"), "-ss", "3"});
    EXPECT_EQ(image.status, 0);
    EXPECT_EQ(folder.status, 0);
    EXPECT_FALSE(folder.out.empty());
    EXPECT_EQ(image.out, folder.out);
}

TEST(IsoImage, OnlyTheSuffixMakesAnImage) {
    ToolRun notImage = runTool({"-i", fixture("film.iso.mkv"), "-tracks"});
    EXPECT_EQ(notImage.status, 0);
    EXPECT_EQ(notImage.out, runTool({"-i", fixture("mixed.mkv"), "-tracks"}).out);
}

TEST(IsoImage, BareFileNameIsMountedFromTheWorkingFolder) {
    ToolRun relative = runTool({"-j", "-i", "film.iso", "-tracks"}, fixture("relative"));
    EXPECT_EQ(relative.status, 0);
    EXPECT_EQ(relative.out, runTool({"-j", "-i", fixture("MyDVD"), "-tracks"}).out);
}

TEST_F(PrivateTmp, EachRunMountsInItsOwnFolderAndRemovesIt) {
    if (geteuid() == 0) {
        ToolRun run = runToolWithPrivateLog({"-debug", "-i", fixture("dvd.iso"), "-atracks"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.log, std::vector<std::string>{"input file = " + fixture("dvd.iso")});
    }
    std::vector<pid_t> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(startTool({"-i", fixture("FILM.Iso"), "-tracks"}, tmp_));
    for (pid_t pid : runs) EXPECT_EQ(waitTool(pid), 0);
    EXPECT_TRUE(entries(tmp_).empty());
    EXPECT_EQ(readText("/proc/self/mountinfo").find("zelmediainfo"), std::string::npos);
}

// A root run lays a tmpfs over TMPDIR in its own namespace, which would hide an image lying in
// TMPDIR from the second section's look at it: such a run mounts in TMPDIR itself instead, and
// takes its folder away.
TEST_F(PrivateTmp, ImageInTmpdirIsReadByBothSections) {
    ASSERT_EQ(std::system(("cp '" + fixture("dvd.iso") + "' '" + tmp_ + "/'").c_str()), 0);
    ToolRun run = runCommand(
        {"/usr/bin/env", "TMPDIR=" + tmp_, ZEL_TOOL, "-j", "-i", tmp_ + "/dvd.iso", "-tracks"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, runTool({"-j", "-i", fixture("MyDVD"), "-tracks"}).out);
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{tmp_ + "/dvd.iso"});
    EXPECT_EQ(readText("/proc/self/mountinfo").find(tmp_), std::string::npos);
}

// libdvdread opens the mount table's source of a mounted folder as the disc's device; a file
// in the working folder named like that source must not stand in for the image.
TEST_F(PrivateTmp, FileInTheWorkingFolderNamedLikeTheMountSourceIsNotTheDisc) {
    ASSERT_EQ(
        std::system(("cp '" + fixture("random.iso") + "' '" + tmp_ + "/zelmediainfo'").c_str()), 0);
    ToolRun run = runTool({"-j", "-i", fixture("dvd.iso"), "-tracks"}, tmp_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, runTool({"-j", "-i", fixture("MyDVD"), "-tracks"}).out);
}

// Whatever lies in TMPDIR named like the folder of a dead run (a pid no process has) is swept
// only when it is the run's own folder: a link is not followed, and a folder of another user,
// or one of the run's own with a mount that is not a served image's, keeps its mount. Each
// mount stands in for what a local user could point a root run at.
TEST_F(PrivateTmp, SweepUnmountsNothingButItsOwnAbandonedFolders) {
    SKIP_UNLESS_ROOT();
    // The test's own mount namespace, left on every way out.
    struct Home {
        int fd = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        ~Home() {
            if (fd >= 0 && setns(fd, CLONE_NEWNS) != 0) ADD_FAILURE() << "not back home";
            if (fd >= 0) close(fd);
        }
    } home;
    ASSERT_GE(home.fd, 0);
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    const std::string dead = tmp_ + "/zelmediainfo-999999999-";
    struct Planted {
        std::string name;     // what lies in TMPDIR
        std::string mounted;  // the mount that must stay
    };
    const std::vector<Planted> planted = {
        {dead + "link", tmp_ + "/target"},
        {dead + "otheruser", dead + "otheruser"},
        {dead + "foreign", dead + "foreign"},
    };
    for (const Planted& p : planted) {
        ASSERT_EQ(mkdir(p.mounted.c_str(), 0700), 0) << p.mounted;
        ASSERT_EQ(mount("zel-victim", p.mounted.c_str(), "tmpfs", 0, "size=16k"), 0) << p.mounted;
    }
    ASSERT_EQ(symlink((tmp_ + "/target").c_str(), (dead + "link").c_str()), 0);
    ASSERT_EQ(chown((dead + "otheruser").c_str(), 65534, 65534), 0);
    // And the run's own abandoned folder, with nothing mounted, still goes.
    ASSERT_EQ(mkdir((dead + "abandoned").c_str(), 0700), 0);

    ToolRun run = runCommand(
        {"/usr/bin/env", "TMPDIR=" + tmp_, ZEL_TOOL, "-j", "-i", fixture("dvd.iso"), "-atracks"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string mounts = readText("/proc/self/mountinfo");
    for (const Planted& p : planted)
        EXPECT_NE(mounts.find(" " + p.mounted + " "), std::string::npos) << p.name;
    struct stat link {};
    EXPECT_EQ(lstat((dead + "link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_NE(access((dead + "abandoned").c_str(), F_OK), 0);
}

// The image server's program must lie beside the tool: where it cannot be run, status 2, and
// -debug names it and says why.
TEST(IsoImage, ServerProgramThatCannotRunGivesMountFailureWithItsReason) {
    SKIP_UNLESS_ROOT();
    ToolRun run = runToolWithPrivateLog({"-debug", "-j", "-i", fixture("dvd.iso"), "-tracks"}, "",
                                        "mount --bind /dev/null " ZEL_IMAGE_SERVER_PROGRAM);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.out.find("\"Status\":\"2\""), std::string::npos) << run.out;
#ifndef ZEL_EMULATOR
    // (qemu-user runs the spawn's vfork as a fork, which cannot report a failed exec: the run
    // then sees a server that ends at once, and says so.)
    EXPECT_NE(
        run.err.find("image server not started (" ZEL_IMAGE_SERVER_PROGRAM ": Permission denied)"),
        std::string::npos)
        << run.err;
#endif
    EXPECT_EQ(run.log, std::vector<std::string>{"input file = " + fixture("dvd.iso")});
}

struct ManyFilesCase {
    const char* name;
    const char* layout;  // genisoimage's option for the file system the server reads
};

void PrintTo(const ManyFilesCase& c, std::ostream* os) {
    *os << c.name;
}

class ManyFilesImage : public PrivateTmp, public testing::WithParamInterface<ManyFilesCase> {
  protected:
    // Runs `reader` on the mount of an image of `tree`, in the case's file system, in a child
    // whose TMPDIR is a fresh folder: the child's status, 2 when the image is not mounted.
    // Nothing of the mount may be left after.
    int readMounted(const std::string& tree,
                    const std::function<int(const std::string& mountPoint)>& reader) {
        const int made = std::system(("genisoimage -quiet " + std::string(GetParam().layout) +
                                      " -o '" + tmp_ + "/many.iso' '" + tree + "'")
                                         .c_str());
        EXPECT_EQ(made, 0);
        const std::string mounts = tmp_ + "/mounts";
        EXPECT_EQ(mkdir(mounts.c_str(), 0755), 0);
        if (made != 0) return -1;
        fflush(nullptr);
        const pid_t run = fork();
        if (run < 0) return -1;
        if (run == 0) {
            setenv("TMPDIR", mounts.c_str(), 1);
            char mountPoint[1024] = {0};
            if (zel::mountIso((tmp_ + "/").c_str(), "many.iso", mountPoint, sizeof mountPoint) != 0)
                _exit(2);
            const int status = reader(mountPoint);
            zel::umountIso(mountPoint);
            exit(status);
        }
        const int status = waitTool(run);
        EXPECT_TRUE(entries(mounts).empty());
        return status;
    }
};

// The server keeps a bounded number of files open for a reader, however many it goes
// through: every file still reads as written, the first time, after many others, and again
// once the kernel has let its pages go.
TEST_P(ManyFilesImage, EveryFileReadsAsWrittenAfterManyOthers) {
    SKIP_UNLESS_ROOT();
    constexpr int kFiles = 150;
    auto content = [](int file) {
        std::string text;
        while (text.size() < 3000) text += "file " + std::to_string(file) + ";";
        return text;
    };
    const std::string tree = tmp_ + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    for (int file = 0; file < kFiles; ++file)
        std::ofstream(tree + "/f" + std::to_string(file)) << content(file);
    const int status = readMounted(tree, [&](const std::string& mountPoint) {
        int wrong = 0;
        for (int pass = 0; pass < 3; ++pass) {
            for (int i = 0; i < kFiles; ++i) {
                const int file = pass == 1 ? kFiles - 1 - i : i;
                const std::string path = mountPoint + "f" + std::to_string(file);
                int fd = open(path.c_str(), O_RDONLY);
                std::string got(4096, '\0');
                ssize_t size = fd < 0 ? -1 : read(fd, got.data(), got.size());
                got.resize(size < 0 ? 0 : static_cast<size_t>(size));
                wrong += got != content(file);
                if (fd >= 0 && pass == 1) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                if (fd >= 0) close(fd);
            }
        }
        return wrong == 0 ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "2: not mounted, 3: a file read otherwise than written";
}

// A folder larger than one reply of the server lists every entry once, with its type, and
// the same again when the kernel lists it from what it kept; each entry then stats with the
// size it was written with, whether or not its listing carried its attributes.
TEST_P(ManyFilesImage, ListsEveryEntryOnceAndStatsItsSize) {
    SKIP_UNLESS_ROOT();
    constexpr int kFiles = 300;
    const std::string tree = tmp_ + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    for (int file = 0; file < kFiles; ++file)
        std::ofstream(tree + "/entry_" + std::to_string(file)) << std::string(file * 7, 'x');
    const int status = readMounted(tree, [&](const std::string& mountPoint) {
        std::vector<std::string> expected{"sub"};
        for (int file = 0; file < kFiles; ++file)
            expected.push_back("entry_" + std::to_string(file));
        std::sort(expected.begin(), expected.end());
        int wrong = 0;
        for (int pass = 0; pass < 3; ++pass) {
            DIR* dir = opendir(mountPoint.c_str());
            if (dir == nullptr) return 3;
            std::vector<std::string> listed;
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                listed.push_back(name);
                const unsigned char type = name == "sub" ? DT_DIR : DT_REG;
                if (entry->d_type != DT_UNKNOWN && entry->d_type != type) wrong |= 4;
            }
            closedir(dir);
            std::sort(listed.begin(), listed.end());
            if (listed != expected) wrong |= 1;
        }
        for (int file = 0; file < kFiles; ++file) {
            struct stat info;
            const std::string path = mountPoint + "entry_" + std::to_string(file);
            if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                info.st_size != file * 7)
                wrong |= 2;
        }
        struct stat sub;
        if (stat((mountPoint + "sub").c_str(), &sub) != 0 || !S_ISDIR(sub.st_mode)) wrong |= 2;
        return wrong == 0 ? 0 : 10 + wrong;
    });
    EXPECT_EQ(status, 0) << "2: not mounted, 3: not listed, 10 + 1: names listed "
                            "otherwise, + 2: an entry stats otherwise, + 4: a wrong type";
}

INSTANTIATE_TEST_SUITE_P(Volumes, ManyFilesImage,
                         testing::Values(ManyFilesCase{"Udf", "-udf"},
                                         ManyFilesCase{"Iso9660RockRidge", "-R"}),
                         [](const testing::TestParamInfo<ManyFilesCase>& info) {
                             return info.param.name;
                         });

// The server tells the run which disc its volume holds before it mounts it. The mount loads
// nothing for it: the disc side loads libbluray from that word for a Blu-ray image as the run
// confines itself, without reading the mount, and no other image loads it.
// Where libbluray is linked in from its archive (the static libav* flavour) no image maps it.
struct DiscKindCase {
    const char* name;
    const char* image;
    bool bluRay;
};

void PrintTo(const DiscKindCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscKindBeforeTheMount : public testing::TestWithParam<DiscKindCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zel-iso-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + tmp_ + "'").c_str()); }
    std::string tmp_;
};

bool blurayLibraryMapped() {
    return readText("/proc/self/maps").find("libbluray") != std::string::npos;
}

// The same through `maps`, /proc/self/maps opened before the process was confined.
bool blurayLibraryMapped(int maps) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = pread(maps, buffer, sizeof buffer, off_t(text.size()))) > 0;)
        text.append(buffer, size_t(got));
    return text.find("libbluray") != std::string::npos;
}

}  // namespace

// Defined only where libbluray is linked into the program.
extern "C" void* bd_init() __attribute__((weak));

namespace {

TEST_P(DiscKindBeforeTheMount, LoadsTheBluRayLibraryOnlyForABluRay) {
    ASSERT_FALSE(blurayLibraryMapped()) << "the test process holds libbluray already";
    const std::string image = fixture(GetParam().image);
    const size_t slash = image.rfind('/');
    fflush(nullptr);
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        setenv("TMPDIR", tmp_.c_str(), 1);
        char mountPoint[1024] = {0};
        if (zel::mountIso(image.substr(0, slash + 1).c_str(), image.substr(slash + 1).c_str(),
                          mountPoint, sizeof mountPoint) != 0)
            _exit(2);
        if (blurayLibraryMapped()) _exit(3);
        const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps < 0) _exit(4);
        // Confined to the mount point from here on, as the tool is once its image is served.
        zel::confineAtFirstInput();
        zel::confineToInput(mountPoint);
        const bool loaded = blurayLibraryMapped(maps);
        zel::umountIso(mountPoint);
        exit(loaded ? 1 : 0);
    }
    const bool loads = GetParam().bluRay && bd_init == nullptr;
    EXPECT_EQ(waitTool(run), loads ? 1 : 0)
        << "1: libbluray loaded, 2: not mounted, 3: loaded by the mount";
    EXPECT_TRUE(entries(tmp_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, DiscKindBeforeTheMount,
    testing::Values(DiscKindCase{"UdfBluRay", "FILM.Iso", true},
                    DiscKindCase{"UdfBluRayLowerCase", "bd_lower_case.iso", true},
                    DiscKindCase{"RockRidgeBluRay", "bd_rockridge.iso", true},
                    DiscKindCase{"JolietBluRay", "bd_joliet.iso", true},
                    DiscKindCase{"UdfDvd", "dvd.iso", false},
                    DiscKindCase{"Iso9660Dvd", "dvd_iso9660.iso", false},
                    DiscKindCase{"UdfNoDisc", "nodisc.iso", false}),
    [](const testing::TestParamInfo<DiscKindCase>& info) { return info.param.name; });

}  // namespace
