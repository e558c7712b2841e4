// Commercial discs often play a title through several program chains (one per chapter,
// linked by their next-chain numbers), so a title's length is that of every cell it plays, not
// the playback time of its first chain. Discs protected against copying, and rips of them,
// carry decoy titles that claim more time than the feature: they play the feature's cells
// again or out of order, or name cells past the end of the VOB files or on sectors a rip left
// empty. Such a title is not the feature however long it claims to be.
#include "platform/disc/dvd/DvdTitles.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace zel {
namespace {

int bcd(uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0f);
}

const pgc_t* chainOf(const ifo_handle_t& vts, int pgcn) {
    if (vts.vts_pgcit == nullptr || pgcn < 1 || pgcn > vts.vts_pgcit->nr_of_pgci_srp ||
        vts.vts_pgcit->pgci_srp == nullptr)
        return nullptr;
    return vts.vts_pgcit->pgci_srp[pgcn - 1].pgc;
}

const ttu_t* partsOf(const ifo_handle_t& vts, int ttn) {
    if (vts.vts_ptt_srpt == nullptr || vts.vts_ptt_srpt->title == nullptr || ttn < 1 ||
        ttn > vts.vts_ptt_srpt->nr_of_srpts)
        return nullptr;
    const ttu_t* parts = &vts.vts_ptt_srpt->title[ttn - 1];
    return parts->nr_of_ptts > 0 && parts->ptt != nullptr ? parts : nullptr;
}

// Cells of an angle block after its first hold the other angles of the same stretch.
bool firstAngle(const cell_playback_t& cell) {
    return cell.block_type != BLOCK_TYPE_ANGLE_BLOCK || cell.block_mode == BLOCK_MODE_FIRST_CELL;
}

// The first cell (from 0) of program `pgn` of a chain; 0 when the chain does not say.
int programStart(const pgc_t& chain, int pgn) {
    if (chain.program_map == nullptr || pgn < 1 || pgn > chain.nr_of_programs) return 0;
    const int cell = chain.program_map[pgn - 1] - 1;
    return cell >= 0 && cell < chain.nr_of_cells ? cell : 0;
}

void addCells(const pgc_t& chain, int from, DvdTitleModel& title) {
    if (chain.cell_playback == nullptr) return;
    for (int i = from; i < chain.nr_of_cells; ++i) {
        const cell_playback_t& cell = chain.cell_playback[i];
        if (!firstAngle(cell)) continue;
        DvdCell played{
            cell.first_sector,     cell.last_sector,           dvdTimeTicks(cell.playback_time),
            cell.interleaved != 0, cell.first_ilvu_end_sector, title.titleSet};
        title.cells.push_back(played);
        title.ticks += played.ticks;
    }
}

DvdTitleFault navigationFault(const DvdTitleModel& title, uint64_t vobSectors) {
    if (title.cells.empty()) return DvdTitleFault::kUnreadable;
    std::set<uint32_t> played;
    for (size_t i = 0; i < title.cells.size(); ++i) {
        const DvdCell& cell = title.cells[i];
        if (cell.lastSector < cell.firstSector || (vobSectors > 0 && cell.lastSector >= vobSectors))
            return DvdTitleFault::kPastEnd;
        if (!played.insert(cell.firstSector).second) return DvdTitleFault::kReplayed;
        if (i > 0 && cell.firstSector < title.cells[i - 1].firstSector)
            return DvdTitleFault::kBackwards;
    }
    return DvdTitleFault::kNone;
}

}  // namespace

bool isDvdNavigationPack(const unsigned char* sector) {
    static const unsigned char kPack[] = {0, 0, 1, 0xBA};
    static const unsigned char kPrivate2[] = {0, 0, 1, 0xBF};
    return std::memcmp(sector, kPack, 4) == 0 && std::memcmp(sector + 0x26, kPrivate2, 4) == 0 &&
           sector[0x2C] == 0x00 && std::memcmp(sector + 0x400, kPrivate2, 4) == 0 &&
           sector[0x406] == 0x01;
}

uint64_t dvdTimeTicks(const dvd_time_t& time) {
    const uint64_t seconds = bcd(time.hour) * 3600ULL + bcd(time.minute) * 60ULL + bcd(time.second);
    const int rate = time.frame_u >> 6;
    const uint64_t frameTicks = rate == 1 ? 3600 : rate == 3 ? 3000 : 0;
    return seconds * 90000 + bcd(time.frame_u & 0x3f) * frameTicks;
}

DvdTitleModel describeDvdTitle(const ifo_handle_t& vts, int number, int titleSet, int ttn,
                               uint64_t vobSectors) {
    DvdTitleModel title;
    title.number = number;
    title.titleSet = titleSet;
    title.ttn = ttn;
    const ttu_t* parts = partsOf(vts, ttn);
    if (parts == nullptr) return title;
    std::set<int> visited;
    for (int part = 0; part < parts->nr_of_ptts; ++part) {
        int pgcn = parts->ptt[part].pgcn;
        int pgn = parts->ptt[part].pgn;
        // A chain is followed through its links until one leads nowhere or back.
        for (const pgc_t* chain = chainOf(vts, pgcn);
             chain != nullptr && visited.insert(pgcn).second; chain = chainOf(vts, pgcn)) {
            title.chains.push_back(pgcn);
            addCells(*chain, programStart(*chain, pgn), title);
            pgcn = chain->next_pgc_nr;
            pgn = 1;
        }
    }
    title.fault = navigationFault(title, vobSectors);
    return title;
}

namespace {

DvdTitleModel* titleNumbered(std::vector<DvdTitleModel>& titles, int number) {
    for (DvdTitleModel& title : titles)
        if (title.number == number) return &title;
    return nullptr;
}

bool playsAgain(const DvdTitleModel& title, const DvdTitleModel& next) {
    std::set<std::pair<int, uint32_t>> played;
    for (const DvdCell& cell : title.cells) played.insert({cell.titleSet, cell.firstSector});
    for (const DvdCell& cell : next.cells)
        if (played.count({cell.titleSet, cell.firstSector}) != 0) return true;
    return false;
}

}  // namespace

void joinContinuedTitles(std::vector<DvdTitleModel>& titles, const std::vector<int>& played,
                         const SameVideo& sameVideo) {
    DvdTitleModel* first = played.empty() ? nullptr : titleNumbered(titles, played.front());
    if (first == nullptr || first->fault != DvdTitleFault::kNone) return;
    for (size_t i = 1; i < played.size(); ++i) {
        const DvdTitleModel* next = titleNumbered(titles, played[i]);
        if (next == nullptr || next == first || next->fault != DvdTitleFault::kNone ||
            !sameVideo(first->titleSet, next->titleSet) || playsAgain(*first, *next))
            return;
        first->cells.insert(first->cells.end(), next->cells.begin(), next->cells.end());
        first->ticks += next->ticks;
        first->continuedInto.push_back(next->number);
    }
}

const pgc_t* dvdChain(const ifo_handle_t& vts, int pgcn) {
    return chainOf(vts, pgcn);
}

const pgc_t* firstTitleChain(const ifo_handle_t& vts, const DvdTitleModel& title) {
    return title.chains.empty() ? nullptr : chainOf(vts, title.chains.front());
}

namespace {

// Whether every cell of a title without fault begins with a navigation pack; a title whose
// cell does not is given that fault.
bool cellsNavigable(DvdTitleModel& title, const NavigationPackAt& navigationPack) {
    if (title.fault != DvdTitleFault::kNone) return false;
    for (const DvdCell& cell : title.cells) {
        if (!navigationPack(cell.titleSet, cell.firstSector)) {
            title.fault = DvdTitleFault::kNotNavigation;
            return false;
        }
    }
    return true;
}

int longestTitle(std::vector<DvdTitleModel>& titles, const NavigationPackAt& navigationPack) {
    std::vector<size_t> order;
    for (size_t i = 0; i < titles.size(); ++i)
        if (titles[i].fault == DvdTitleFault::kNone) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (titles[a].ticks != titles[b].ticks) return titles[a].ticks > titles[b].ticks;
        return titles[a].number < titles[b].number;
    });
    for (size_t i : order)
        if (cellsNavigable(titles[i], navigationPack)) return static_cast<int>(i);
    return -1;
}

}  // namespace

int chooseDvdFeature(std::vector<DvdTitleModel>& titles, const NavigationPackAt& navigationPack,
                     int firstPlay) {
    const int longest = longestTitle(titles, navigationPack);
    if (longest < 0 || firstPlay == 0) return longest;
    for (size_t i = 0; i < titles.size(); ++i) {
        DvdTitleModel& title = titles[i];
        if (title.number != firstPlay) continue;
        if (static_cast<int>(i) == longest) return longest;
        if (title.ticks * 100 >= titles[longest].ticks * kFirstPlayPercent &&
            cellsNavigable(title, navigationPack))
            return static_cast<int>(i);
        break;
    }
    return longest;
}

}  // namespace zel
