// The main titles of discs as the -ss query walks them: a DVD title's cells over its title
// set's VOB files, a Blu-ray title's clips and the stretch of each that plays.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct dvd_reader_s;
struct dvd_file_s;

namespace zel {

// Sectors counted over all VOB files of a title set, as its information file counts them;
// both ends included.
struct DvdCell {
    uint32_t firstSector;
    uint32_t lastSector;
    uint64_t ticks = 0;  // its playback time, 90 kHz
    // A cell of an interleaved block holds its units between other cells' units: it plays
    // from firstSector to firstUnitEnd, then on through the units each unit's navigation pack
    // names.
    bool interleaved = false;
    uint32_t firstUnitEnd = 0;
    // The title set whose VOB files hold it: a feature the navigation plays on from one title
    // set into another plays cells of both.
    int titleSet = 0;
};

// The main title of a DVD folder (the one DVDGetMainVTSNo names): the VOB files of each title
// set it plays from, each set's files opened as one, and its cells in playback order.
struct DvdTitle {
    DvdTitle() = default;
    DvdTitle(const DvdTitle&) = delete;
    DvdTitle& operator=(const DvdTitle&) = delete;
    ~DvdTitle();

    // The VOB files that hold `cell`; null when they could not be opened.
    dvd_file_s* vobsOf(const DvdCell& cell) const;

    dvd_reader_s* reader = nullptr;
    std::map<int, dvd_file_s*> vobs;  // by title set
    std::vector<DvdCell> cells;
};

std::unique_ptr<DvdTitle> openDvdMainTitle(const std::string& path);

// One play item of a Blu-ray title: the clip, the stretch of it that plays (in and out time,
// on the clip's own clock), and where in the title that stretch begins. 90 kHz ticks.
struct TitleClip {
    std::string id;
    uint64_t inTime = 0;
    uint64_t outTime = 0;
    uint64_t startTime = 0;
};

// The main title's play items, in play order, for a disc from BDOpen; false when the title
// cannot be described.
bool bluRayMainTitle(void* disc, std::vector<TitleClip>& clips);
// The streams a disc lists for the media file that DVDGetMainVTSNo or BDGetMainVideo named,
// as getListedStreamIds gives them; -1 when `mediaPath` is not that file of a disc of this
// kind, or its list is not complete.
int dvdListedStreams(const std::string& mediaPath, int32_t* ids, int capacity);
int bluRayListedStreams(const std::string& mediaPath, int32_t* ids, int capacity);
// Where the main title's first cell lies in the VOB file DVDGetMainVTSNo named, in bytes; 0
// for any other file.
int64_t dvdMediaStartOffset(const std::string& mediaPath);

// BDMV/<folder>/<file> of a disc from BDOpen, spelled as the disc spells it; empty when absent.
std::string bluRayFile(void* disc, const char* folder, const std::string& file);

}  // namespace zel
