// A DVD's titles as its navigation plays them: which program chains a title runs through,
// which cells it plays, in which order and for how long. Built once from the information files
// and used alike by the choice of the feature, the track reports and -ss.
#pragma once

#include <dvdread/ifo_types.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/disc/DiscTitles.h"

namespace zel {

// Why a title cannot be the feature, whatever its length.
enum class DvdTitleFault {
    kNone,
    kUnreadable,     // its parts name no readable program chain, or it plays no cell
    kPastEnd,        // a cell lies past the end of its title set's VOB files
    kReplayed,       // a cell is played twice
    kBackwards,      // a cell lies before the one played just before it
    kNotNavigation,  // a cell's first sector is not a navigation pack
};

struct DvdTitleModel {
    int number = 0;    // on the disc, from 1
    int titleSet = 0;  // from 1
    int ttn = 0;       // within its title set, from 1
    // Program chain numbers of the title set, in play order: those its parts name, in part
    // order, each followed by the chains it links to by its next-chain number, each once.
    std::vector<int> chains;
    // The chains' cells in play order; of an angle block its first angle only. A title the
    // navigation goes on into when this one ends (continuedInto) adds its cells after these.
    std::vector<DvdCell> cells;
    uint64_t ticks = 0;  // the cells' playback times added up, 90 kHz
    DvdTitleFault fault = DvdTitleFault::kUnreadable;
    std::vector<int> continuedInto;  // title numbers, in play order
};

// A navigation pack: its pack header, then the presentation control packet (private stream
// 2, substream 0) and at byte 0x400 the data search packet (substream 1).
bool isDvdNavigationPack(const unsigned char* sector);

// 90 kHz ticks of a playback time as libdvdnav counts them (25 frames a second, or 30 a
// second counted as 3000 ticks each).
uint64_t dvdTimeTicks(const dvd_time_t& time);

// Title `ttn` of title set `vts`; `vobSectors` is the length of the set's VOB files (0 when
// unknown). Its fault is worked out from the navigation alone.
DvdTitleModel describeDvdTitle(const ifo_handle_t& vts, int number, int titleSet, int ttn,
                               uint64_t vobSectors);

// Whether two title sets' video is alike (coding, standard, aspect, resolution).
using SameVideo = std::function<bool(int titleSet, int otherSet)>;

// The titles the disc's navigation plays one after the other from first play (`played`: the
// title it starts, then each title it goes on into when the one before ends) are one feature,
// split as an authoring tool splits a feature across title sets: the first of them takes the
// cells of those that follow it, each without fault, none played already, its video alike.
// The chain stops at the first title that is not.
void joinContinuedTitles(std::vector<DvdTitleModel>& titles, const std::vector<int>& played,
                         const SameVideo& sameVideo);

// Program chain `pgcn` of a title set; null if it has none such.
const pgc_t* dvdChain(const ifo_handle_t& vts, int pgcn);

// The chain of a title's first part (the one its track reports follow); null if unreadable.
const pgc_t* firstTitleChain(const ifo_handle_t& vts, const DvdTitleModel& title);

// Whether sector `sector` of the title set's VOB files begins with a navigation pack; false
// when it cannot be read.
using NavigationPackAt = std::function<bool(int titleSet, uint32_t sector)>;

// A title the disc's first play starts is its feature when it is at least this share of the
// longest title without fault (a studio logo or a trailer is not).
constexpr uint64_t kFirstPlayPercent = 70;

// The feature: title `firstPlay` (the one the disc's first play starts, 0 for none) when it is
// without fault and a plausible feature (kFirstPlayPercent), else the longest title without
// fault, equal lengths by title number. A title whose cells its navigation alone passes has
// its cells' first sectors read (one each) before it is taken. -1 when no title is without
// fault.
int chooseDvdFeature(std::vector<DvdTitleModel>& titles, const NavigationPackAt& navigationPack,
                     int firstPlay = 0);

}  // namespace zel
