// An ISO 9660 volume is held to the limits of a UDF one: a folder lists at most 4,096 entries
// ("." and ".." counted), each name once, and a file whose extents do not lie inside the image,
// or add up to more than it, is refused. Each row an image the fixture script made and what
// the server's operations answer for one path of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/image/server/Iso9660Volume.h"
#include "tests/support/RunTool.h"

namespace {

constexpr size_t kMaxEntries = 4096;

struct VolumeCase {
    const char* name;
    const char* image;
    const char* path;
    int attributes;  // what getattr and open answer: 0 or a negative errno
    int listed;      // the names a folder lists, -1 for a file
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class Iso9660Limits : public testing::TestWithParam<VolumeCase> {};

TEST_P(Iso9660Limits, HoldAsOnUdf) {
    const VolumeCase& c = GetParam();
    auto volume = zel::Iso9660Volume::open(fixture(c.image));
    ASSERT_NE(volume, nullptr) << c.image;
    struct stat info {};
    EXPECT_EQ(volume->getattr(c.path, &info), c.attributes);
    if (c.listed < 0) {
        uint64_t handle = 0;
        const int opened = volume->openFile(c.path, handle);
        EXPECT_EQ(opened, c.attributes);
        if (opened == 0) volume->release(handle);
        return;
    }
    std::vector<std::string> names;
    ASSERT_EQ(volume->list(c.path, names, kMaxEntries), 0);
    EXPECT_EQ(static_cast<int>(names.size()), c.listed);
    std::vector<std::string> sorted(names);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a name twice";
}

INSTANTIATE_TEST_SUITE_P(
    Images, Iso9660Limits,
    testing::Values(
        VolumeCase{"FileInsideTheImage", "dvd_iso9660.iso", "/VIDEO_TS/VTS_01_1.VOB", 0, -1},
        VolumeCase{"ExtentPastTheEnd", "iso9660_extent_past_end.iso", "/VIDEO_TS/VTS_01_1.VOB",
                   -EIO, -1},
        VolumeCase{"LargerThanTheImage", "iso9660_larger_than_image.iso", "/VIDEO_TS/VIDEO_TS.IFO",
                   -EIO, -1},
        // A file over 4 GB is recorded in several extents of one name: one file, listed once.
        VolumeCase{"ExtentsOfOneFile", "dvd_two_extents.iso", "/VIDEO_TS/VTS_02_1.VOB", 0, -1},
        VolumeCase{"ExtentsListedOnce", "dvd_two_extents.iso", "/VIDEO_TS", 0, 8},
        VolumeCase{"FolderWithinTheCap", "dvd_iso9660.iso", "/VIDEO_TS", 0, 8},
        VolumeCase{"FolderPastTheCap", "iso9660_wide_folder.iso", "/MANY", 0, 4094}),
    [](const testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

}  // namespace
