// The checks made of a DVD information file's address tables before libdvdread allocates
// them: each row a file of three sectors and whether its tables lie inside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/disc/dvd/DvdChecks.h"

namespace {

constexpr size_t kSector = 2048;
// Where the header keeps each table's sector: the menus' cell table and VOBU map, then the
// titles' (a title set's only).
constexpr size_t kMenuCells = 0xD8, kMenuMap = 0xDC, kTitleCells = 0xE0, kTitleMap = 0xE4;

// An information file of three sectors; the header is its first bytes.
struct IfoFile {
    std::vector<unsigned char> data = std::vector<unsigned char>(3 * kSector);

    IfoFile& u32(size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            data[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
        return *this;
    }
    // A cell address table in `sector`: its end address follows the count and 2 reserved bytes.
    IfoFile& cells(size_t where, uint32_t sector, uint32_t end) {
        return u32(where, sector).u32(sector * kSector + 4, end);
    }
    // A VOBU address map in `sector`: its end address comes first.
    IfoFile& map(size_t where, uint32_t sector, uint32_t end) {
        return u32(where, sector).u32(sector * kSector, end);
    }
};

struct TablesCase {
    const char* rule;
    IfoFile file;
    bool videoManager;
    bool inside;
};

void PrintTo(const TablesCase& c, std::ostream* os) {
    *os << c.rule;
}

class AddressTables : public testing::TestWithParam<TablesCase> {};

TEST_P(AddressTables, LieInsideTheFile) {
    const TablesCase& c = GetParam();
    std::vector<unsigned char> bytes = c.file.data;
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zel::addressTablesInside(file, bytes.data(), c.videoManager, bytes.size()), c.inside);
    fclose(file);
}

// The last table's end address that still lies inside: the map in the last sector ends at the
// file's last byte.
constexpr uint32_t kLastByte = kSector - 1;

INSTANTIATE_TEST_SUITE_P(
    TitleSets, AddressTables,
    testing::Values(
        TablesCase{"NoTables", IfoFile(), false, true},
        TablesCase{"CellTableInside", IfoFile().cells(kTitleCells, 1, 100), false, true},
        TablesCase{"CellTablePastTheFile", IfoFile().cells(kTitleCells, 1, 5000), false, false},
        TablesCase{"CellTableShorterThanItsHeadIsLeftToTheLibrary",
                   IfoFile().cells(kTitleCells, 1, 3), false, true},
        TablesCase{"MapEndingAtTheFilesLastByte", IfoFile().map(kTitleMap, 2, kLastByte), false,
                   true},
        TablesCase{"MapOneBytePastTheFile", IfoFile().map(kTitleMap, 2, kLastByte + 1), false,
                   false},
        TablesCase{"MapShorterThanItsHeadWouldBeANegativeLength", IfoFile().map(kTitleMap, 2, 2),
                   false, false},
        TablesCase{"MapOfTheLargestEndAddress", IfoFile().map(kTitleMap, 2, 0xFFFFFFFF), false,
                   false},
        TablesCase{"TableInASectorPastTheFile", IfoFile().u32(kTitleCells, 10), false, false},
        TablesCase{"MenuCellTablePastTheFile", IfoFile().cells(kMenuCells, 1, 5000), false, false},
        TablesCase{"MenuMapPastTheFile", IfoFile().map(kMenuMap, 2, kLastByte + 1), false, false}),
    [](const testing::TestParamInfo<TablesCase>& info) { return info.param.rule; });

// The video manager has menu tables only: what lies where a title set keeps its titles' tables
// is not one.
INSTANTIATE_TEST_SUITE_P(
    VideoManager, AddressTables,
    testing::Values(
        TablesCase{"MenuTablesInside",
                   IfoFile().cells(kMenuCells, 1, 100).map(kMenuMap, 2, kLastByte), true, true},
        TablesCase{"MenuCellTablePastTheFile", IfoFile().cells(kMenuCells, 1, 5000), true, false},
        TablesCase{"MenuMapPastTheFile", IfoFile().map(kMenuMap, 2, kLastByte + 1), true, false},
        TablesCase{"TitleTablesAreNotLookedAt", IfoFile().map(kTitleMap, 2, kLastByte + 1), true,
                   true}),
    [](const testing::TestParamInfo<TablesCase>& info) { return info.param.rule; });

}  // namespace
