// A DVD title as its navigation plays it, built from title sets put together in memory: each
// row a shape of parts, chains and cells, the chains and cells the title plays, its length
// and whether it can be the feature; then the feature's choice among titles.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "platform/disc/dvd/DvdTitles.h"

namespace {

struct CellShape {
    uint32_t first;
    uint32_t last;
    int seconds;
    // Of an angle block: 1 its first cell, 2 a middle one, 3 its last; 0 none.
    int angleBlock = 0;
};

struct ChainShape {
    std::vector<CellShape> cells;
    int next = 0;
    // Programs: the first cell of each, from 1.
    std::vector<uint8_t> programs = {1};
};

struct PartShape {
    int pgcn;
    int pgn = 1;
};

// A title set of one title, the way libdvdread hands it out.
class TitleSet {
  public:
    TitleSet(std::vector<ChainShape> chains, std::vector<PartShape> parts)
        : mShapes(std::move(chains)), mParts(std::move(parts)) {
        for (ChainShape& shape : mShapes) {
            pgc_t chain{};
            std::vector<cell_playback_t> cells;
            for (const CellShape& cell : shape.cells) {
                cell_playback_t played{};
                played.first_sector = cell.first;
                played.last_sector = cell.last;
                played.playback_time = {
                    0, 0, static_cast<uint8_t>(cell.seconds / 10 << 4 | cell.seconds % 10), 0x40};
                if (cell.angleBlock != 0) {
                    played.block_type = BLOCK_TYPE_ANGLE_BLOCK;
                    played.block_mode = static_cast<unsigned>(cell.angleBlock);
                }
                cells.push_back(played);
            }
            mCells.push_back(std::move(cells));
            chain.nr_of_cells = static_cast<uint8_t>(shape.cells.size());
            chain.nr_of_programs = static_cast<uint8_t>(shape.programs.size());
            chain.next_pgc_nr = static_cast<uint16_t>(shape.next);
            mChains.push_back(chain);
        }
        for (size_t i = 0; i < mChains.size(); ++i) {
            mChains[i].cell_playback = mCells[i].data();
            mChains[i].program_map = mShapes[i].programs.data();
            pgci_srp_t pointer{};
            pointer.pgc = &mChains[i];
            mPointers.push_back(pointer);
        }
        mChainTable.nr_of_pgci_srp = static_cast<uint16_t>(mPointers.size());
        mChainTable.pgci_srp = mPointers.data();
        for (const PartShape& part : mParts)
            mPtts.push_back({static_cast<uint16_t>(part.pgcn), static_cast<uint16_t>(part.pgn)});
        mTitle.nr_of_ptts = static_cast<uint16_t>(mPtts.size());
        mTitle.ptt = mPtts.data();
        mPartTable.nr_of_srpts = 1;
        mPartTable.title = &mTitle;
        mIfo.vts_pgcit = &mChainTable;
        mIfo.vts_ptt_srpt = &mPartTable;
    }
    TitleSet(const TitleSet&) = delete;
    TitleSet& operator=(const TitleSet&) = delete;

    const ifo_handle_t& ifo() const { return mIfo; }

  private:
    std::vector<ChainShape> mShapes;
    std::vector<PartShape> mParts;
    std::vector<std::vector<cell_playback_t>> mCells;
    std::vector<pgc_t> mChains;
    std::vector<pgci_srp_t> mPointers;
    std::vector<ptt_info_t> mPtts;
    pgcit_t mChainTable{};
    ttu_t mTitle{};
    vts_ptt_srpt_t mPartTable{};
    ifo_handle_t mIfo{};
};

struct TitleCase {
    const char* rule;
    std::vector<ChainShape> chains;
    std::vector<PartShape> parts;
    std::vector<int> playedChains;
    std::vector<uint32_t> playedCells;  // first sectors, in play order
    int seconds;
    zel::DvdTitleFault fault;
};

void PrintTo(const TitleCase& shape, std::ostream* out) {
    *out << shape.rule;
}

constexpr uint64_t kVobSectors = 10000;

class DvdTitleShapes : public testing::TestWithParam<TitleCase> {};

TEST_P(DvdTitleShapes, PlaysTheChainsAndCellsItsNavigationNames) {
    const TitleCase& shape = GetParam();
    TitleSet set(shape.chains, shape.parts);
    const zel::DvdTitleModel title = zel::describeDvdTitle(set.ifo(), 3, 1, 1, kVobSectors);
    EXPECT_EQ(title.number, 3);
    EXPECT_EQ(title.chains, shape.playedChains);
    std::vector<uint32_t> cells;
    for (const zel::DvdCell& cell : title.cells) cells.push_back(cell.firstSector);
    EXPECT_EQ(cells, shape.playedCells);
    EXPECT_EQ(title.ticks, uint64_t(shape.seconds) * 90000);
    EXPECT_EQ(title.fault, shape.fault);
}

using zel::DvdTitleFault;

INSTANTIATE_TEST_SUITE_P(
    Navigation, DvdTitleShapes,
    testing::Values(
        TitleCase{"OneChain",
                  {{{{0, 99, 10}, {100, 199, 10}}}},
                  {{1}},
                  {1},
                  {0, 100},
                  20,
                  DvdTitleFault::kNone},
        TitleCase{"OneChainPerPart",
                  {{{{0, 99, 4}}}, {{{100, 199, 4}}}, {{{200, 299, 6}}}},
                  {{1}, {2}},
                  {1, 2},
                  {0, 100},
                  8,
                  DvdTitleFault::kNone},
        // Chain 2 links on to chain 3, which no part names.
        TitleCase{"LinkedOn",
                  {{{{0, 99, 4}}, 2}, {{{100, 199, 4}}, 3}, {{{200, 299, 4}}}},
                  {{1}},
                  {1, 2, 3},
                  {0, 100, 200},
                  12,
                  DvdTitleFault::kNone},
        // A part naming a chain already played, and a link back to the first: each chain
        // once, and the walk ends.
        TitleCase{"LoopsEnd",
                  {{{{0, 99, 4}}, 2}, {{{100, 199, 4}}, 1}},
                  {{1}, {2}, {1}},
                  {1, 2},
                  {0, 100},
                  8,
                  DvdTitleFault::kNone},
        // A link to a chain the set does not have ends the walk.
        TitleCase{"LinkNowhere", {{{{0, 99, 4}}, 9}}, {{1}}, {1}, {0}, 4, DvdTitleFault::kNone},
        // The first part starts at the chain's second program.
        TitleCase{"FirstPartAtItsProgram",
                  {{{{0, 99, 3}, {100, 199, 5}}, 0, {1, 2}}},
                  {{1, 2}},
                  {1},
                  {100},
                  5,
                  DvdTitleFault::kNone},
        // An angle block of three angles (cells 2 to 4; angle 1 spans the block's units):
        // the first angle only, and its time once.
        TitleCase{
            "AngleBlockByItsFirstAngle",
            {{{{0, 99, 5}, {100, 399, 6, 1}, {110, 409, 6, 2}, {120, 419, 6, 3}, {420, 499, 5}}}},
            {{1}},
            {1},
            {0, 100, 420},
            16,
            DvdTitleFault::kNone},
        TitleCase{"CellPastTheVobs",
                  {{{{0, 99, 4}, {9990, 10100, 30}}}},
                  {{1}},
                  {1},
                  {0, 9990},
                  34,
                  DvdTitleFault::kPastEnd},
        TitleCase{"CellEndingBeforeItStarts",
                  {{{{200, 100, 4}}}},
                  {{1}},
                  {1},
                  {200},
                  4,
                  DvdTitleFault::kPastEnd},
        TitleCase{"CellPlayedTwice",
                  {{{{0, 99, 4}, {100, 199, 4}, {0, 99, 4}}}},
                  {{1}},
                  {1},
                  {0, 100, 0},
                  12,
                  DvdTitleFault::kReplayed},
        TitleCase{"CellsBackwards",
                  {{{{200, 299, 4}}}, {{{0, 99, 4}}}},
                  {{1}, {2}},
                  {1, 2},
                  {200, 0},
                  8,
                  DvdTitleFault::kBackwards},
        TitleCase{"NoParts", {{{{0, 99, 4}}}}, {}, {}, {}, 0, DvdTitleFault::kUnreadable},
        TitleCase{
            "PartNamesNoChain", {{{{0, 99, 4}}}}, {{5}}, {}, {}, 0, DvdTitleFault::kUnreadable}),
    [](const testing::TestParamInfo<TitleCase>& info) { return info.param.rule; });

zel::DvdTitleModel titleOf(int number, uint64_t seconds, std::vector<uint32_t> firstSectors,
                           DvdTitleFault fault = DvdTitleFault::kNone, int titleSet = 1) {
    zel::DvdTitleModel title;
    title.number = number;
    title.titleSet = titleSet;
    title.ticks = seconds * 90000;
    for (uint32_t first : firstSectors)
        title.cells.push_back({first, first + 9, 0, false, 0, titleSet});
    title.fault = fault;
    return title;
}

struct FeatureCase {
    const char* rule;
    std::vector<zel::DvdTitleModel> titles;
    std::set<uint32_t> notNavigation;  // first sectors that hold no navigation pack
    int firstPlay;                     // the title first play starts; 0: none
    int feature;                       // title number; 0: none
    size_t sectorsRead;
};

void PrintTo(const FeatureCase& shape, std::ostream* out) {
    *out << shape.rule;
}

class DvdFeature : public testing::TestWithParam<FeatureCase> {};

TEST_P(DvdFeature, IsTheLongestTitleWithoutFault) {
    FeatureCase shape = GetParam();
    std::map<uint32_t, int> reads;
    const int chosen = zel::chooseDvdFeature(
        shape.titles,
        [&](int, uint32_t sector) {
            ++reads[sector];
            return shape.notNavigation.count(sector) == 0;
        },
        shape.firstPlay);
    EXPECT_EQ(chosen < 0 ? 0 : shape.titles[size_t(chosen)].number, shape.feature);
    size_t read = 0;
    for (const auto& [sector, times] : reads) read += size_t(times);
    EXPECT_EQ(read, shape.sectorsRead);
}

INSTANTIATE_TEST_SUITE_P(
    Choice, DvdFeature,
    testing::Values(
        FeatureCase{"Longest", {titleOf(1, 6, {0}), titleOf(2, 12, {10, 20})}, {}, 0, 2, 2},
        FeatureCase{"EqualLengthsByTitleNumber",
                    {titleOf(2, 12, {30}), titleOf(1, 12, {0}), titleOf(3, 12, {60})},
                    {},
                    0,
                    1,
                    1},
        FeatureCase{"FaultyTitlesPassedOver",
                    {titleOf(1, 7000, {0}, DvdTitleFault::kReplayed), titleOf(2, 9, {10}),
                     titleOf(3, 6000, {20}, DvdTitleFault::kPastEnd)},
                    {},
                    0,
                    2,
                    1},
        // The longest starts on a zero-filled sector; the next is read only then.
        FeatureCase{"FirstSectorNoNavigationPack",
                    {titleOf(1, 9, {0, 10, 20}), titleOf(2, 6000, {100, 110})},
                    {100},
                    0,
                    1,
                    4},
        FeatureCase{"LaterCellNoNavigationPack",
                    {titleOf(1, 9, {0}), titleOf(2, 6000, {100, 110, 120})},
                    {110},
                    0,
                    1,
                    3},
        FeatureCase{"NoneLeft", {titleOf(1, 9, {0}, DvdTitleFault::kBackwards)}, {}, 0, 0, 0},
        // First play's title at 70 % of the longest or more is the feature; below, a logo
        // or a trailer, it is not; a faulty one never is.
        FeatureCase{
            "FirstPlayPlausible", {titleOf(1, 100, {0}), titleOf(2, 70, {10})}, {}, 2, 2, 2},
        FeatureCase{"FirstPlayTooShort", {titleOf(1, 100, {0}), titleOf(2, 69, {10})}, {}, 2, 1, 1},
        FeatureCase{"FirstPlayFaulty",
                    {titleOf(1, 100, {0}), titleOf(2, 90, {10}, DvdTitleFault::kReplayed)},
                    {},
                    2,
                    1,
                    1},
        FeatureCase{"FirstPlayWithoutNavigationPack",
                    {titleOf(1, 100, {0}), titleOf(2, 90, {10})},
                    {10},
                    2,
                    1,
                    2},
        FeatureCase{
            "FirstPlayTheLongest", {titleOf(1, 100, {0}), titleOf(2, 9, {10})}, {}, 1, 1, 1},
        FeatureCase{"FirstPlayNoSuchTitle", {titleOf(1, 100, {0})}, {}, 7, 1, 1}),
    [](const testing::TestParamInfo<FeatureCase>& info) { return info.param.rule; });

struct JoinCase {
    const char* rule;
    std::vector<zel::DvdTitleModel> titles;
    std::vector<int> played;  // first play's title, then those the navigation goes on into
    int otherVideo;           // the title set whose video is unlike the others'; 0: none
    std::vector<int> joined;  // the titles the first goes on into
    // The first title's cells afterwards, as title set * 1000 + first sector.
    std::vector<uint32_t> cells;
    uint64_t seconds;
};

void PrintTo(const JoinCase& shape, std::ostream* out) {
    *out << shape.rule;
}

class DvdContinuedTitles : public testing::TestWithParam<JoinCase> {};

TEST_P(DvdContinuedTitles, JoinWhereTheNavigationGoesOn) {
    JoinCase shape = GetParam();
    zel::joinContinuedTitles(shape.titles, shape.played, [&](int set, int other) {
        return (set == shape.otherVideo) == (other == shape.otherVideo);
    });
    const zel::DvdTitleModel& first = shape.titles.front();
    EXPECT_EQ(first.continuedInto, shape.joined);
    std::vector<uint32_t> cells;
    for (const zel::DvdCell& cell : first.cells)
        cells.push_back(uint32_t(cell.titleSet) * 1000 + cell.firstSector);
    EXPECT_EQ(cells, shape.cells);
    EXPECT_EQ(first.ticks, shape.seconds * 90000);
    // The titles gone on into stay as they were, each a title of its own.
    for (size_t i = 1; i < shape.titles.size(); ++i)
        EXPECT_TRUE(shape.titles[i].continuedInto.empty()) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Navigation, DvdContinuedTitles,
    testing::Values(
        // Title 1 (set 1) ends where title 2 (set 2) begins; each set counts its own sectors.
        JoinCase{"AcrossTitleSets",
                 {titleOf(1, 4, {0, 10}), titleOf(2, 4, {0}, DvdTitleFault::kNone, 2)},
                 {1, 2},
                 0,
                 {2},
                 {1000, 1010, 2000},
                 8},
        JoinCase{"ThreeParts",
                 {titleOf(1, 4, {0}), titleOf(2, 4, {0}, DvdTitleFault::kNone, 2),
                  titleOf(3, 5, {0}, DvdTitleFault::kNone, 3)},
                 {1, 2, 3},
                 0,
                 {2, 3},
                 {1000, 2000, 3000},
                 13},
        JoinCase{"FirstPlayOnly", {titleOf(1, 4, {0}), titleOf(2, 4, {10})}, {1}, 0, {}, {1000}, 4},
        JoinCase{"IntoAFaultyTitle",
                 {titleOf(1, 4, {0}), titleOf(2, 400, {0}, DvdTitleFault::kPastEnd, 2)},
                 {1, 2},
                 0,
                 {},
                 {1000},
                 4},
        JoinCase{"FromAFaultyTitle",
                 {titleOf(1, 4, {0}, DvdTitleFault::kReplayed),
                  titleOf(2, 4, {0}, DvdTitleFault::kNone, 2)},
                 {1, 2},
                 0,
                 {},
                 {1000},
                 4},
        // Another set's video (a trailer in another standard or aspect) is not the feature's.
        JoinCase{"VideoUnlike",
                 {titleOf(1, 4, {0}), titleOf(2, 4, {0}, DvdTitleFault::kNone, 2)},
                 {1, 2},
                 2,
                 {},
                 {1000},
                 4},
        // A title of the same set that plays the first's cells again is not its sequel.
        JoinCase{"PlaysItsCellsAgain",
                 {titleOf(1, 4, {0, 10}), titleOf(2, 4, {10})},
                 {1, 2},
                 0,
                 {},
                 {1000, 1010},
                 4},
        JoinCase{"StopsAtTheFirstThatIsNot",
                 {titleOf(1, 4, {0}), titleOf(2, 4, {0}, DvdTitleFault::kNone, 2),
                  titleOf(3, 4, {0}, DvdTitleFault::kBackwards, 3),
                  titleOf(4, 4, {0}, DvdTitleFault::kNone, 4)},
                 {1, 2, 3, 4},
                 0,
                 {2},
                 {1000, 2000},
                 8},
        JoinCase{"NoSuchTitle", {titleOf(1, 4, {0})}, {1, 9}, 0, {}, {1000}, 4},
        // The navigation back into the title it started: the title is not played twice.
        JoinCase{"BackIntoItself", {titleOf(1, 4, {0})}, {1, 1}, 0, {}, {1000}, 4}),
    [](const testing::TestParamInfo<JoinCase>& info) { return info.param.rule; });

}  // namespace
