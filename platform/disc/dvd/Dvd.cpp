// DVD services over libdvdread. Only real DVD-Video folders reach the library: libdvdread
// itself accepts any path at all and would treat every media file as a disc.
#include <dirent.h>
#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/DiagnosticSites.h"
#include "base/Run.h"
#include "platform/ChildSignals.h"
#include "platform/LibraryLogs.h"
#include "platform/PathUtil.h"
#include "platform/disc/DiscTitles.h"
#include "platform/disc/dvd/DvdChecks.h"
#include "platform/disc/dvd/DvdTitles.h"
#include "services/Confinement.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

// The VIDEO_TS folder of a DVD-Video folder, or the path itself when it is that folder.
bool findVideoTs(const std::string& path, std::string& videoTs) {
    std::string sub, ifo;
    if (findEntryIgnoringCase(path, "VIDEO_TS", sub) && isDirectory(joinPath(path, sub)) &&
        findEntryIgnoringCase(joinPath(path, sub), "VIDEO_TS.IFO", ifo) &&
        isRegularFile(joinPath(joinPath(path, sub), ifo))) {
        videoTs = joinPath(path, sub);
        return true;
    }
    if (strcasecmp(baseName(path).c_str(), "VIDEO_TS") == 0 &&
        findEntryIgnoringCase(path, "VIDEO_TS.IFO", ifo) && isRegularFile(joinPath(path, ifo))) {
        videoTs = path;
        return true;
    }
    return false;
}

using Reader = std::unique_ptr<dvd_reader_t, void (*)(dvd_reader_t*)>;
using Ifo = std::unique_ptr<ifo_handle_t, void (*)(ifo_handle_t*)>;

// libdvdread finds each file it opens by listing the folder until it meets the name. On a
// mounted image every listing is a round trip to the image's server unless the kernel keeps
// the folder's listing, which it does once a listing has been read to its end: the folder is
// read to its end before the library first opens anything in it. Once is enough: the kernel
// keeps the listing as long as the mount, which a run parks between its sections.
void listToTheEnd(const std::string& folder) {
    static std::string listed;
    if (folder == listed) return;
    listed = folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (dir)
        while (readdir(dir.get()) != nullptr) {
        }
}

// The library is given the VIDEO_TS folder itself: given the disc's root, it lists the root
// before the VIDEO_TS folder for every file it opens, and would read an IFO lying in the root
// rather than the one checked here.
dvd_reader_t* openVideoTs(const std::string& videoTs) {
    listToTheEnd(videoTs);
    return DVDOpen2(nullptr, dvdLogger(), videoTs.c_str());
}

Reader openReader(const std::string& videoTs) {
    return Reader(openVideoTs(videoTs), ::DVDClose);
}

uint32_t bigEndian32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// libdvdread reads a table of the length that its head claims (end address + 1 - 8, in 32-bit
// arithmetic) into a buffer whose size it counts in 32-bit bytes: a claimed length that wraps
// at 4 GiB (an end address below the head's own 8 bytes, or within 2 KiB of 4 GiB) gets one
// sector of buffer for the whole read, and the read runs past it. An end address of 0 means
// "not filled in", as some discs have it.
constexpr uint32_t kTableHead = 8;

bool tableLengthWraps(uint32_t endAddress) {
    if (endAddress == 0) return false;
    const uint32_t length = endAddress + 1 - kTableHead;
    return uint64_t(length) + kTableHead + DVD_VIDEO_LB_LEN > UINT32_MAX;
}

bool readAt(FILE* file, uint64_t offset, unsigned char* out, size_t size) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           fread(out, 1, size, file) == size;
}

// libdvdread frees a chain's commands twice when their table reaches past the end of the file
// (it frees what it read, then the chain's own release frees it again), so the commands of a
// chain must lie inside the file.
constexpr uint64_t kProgramChainHead = 236;
constexpr uint64_t kCommandBytes = 8;

bool chainCommandsInside(FILE* file, uint64_t chain, uint64_t size) {
    unsigned char head[kProgramChainHead];
    if (!readAt(file, chain, head, sizeof head)) return true;
    const uint64_t commands = head[0xE4] << 8 | head[0xE5];
    unsigned char counts[kTableHead];
    if (commands == 0 || !readAt(file, chain + commands, counts, sizeof counts)) return true;
    const uint64_t count =
        (counts[0] << 8 | counts[1]) + (counts[2] << 8 | counts[3]) + (counts[4] << 8 | counts[5]);
    return chain + commands + kTableHead + count * kCommandBytes <= size;
}

// libdvdread reads a program chain that several search pointers of a table share once, and
// when that read fails it hands the other pointers a null chain that it then counts on. A
// shared chain must at least lie after the search pointers, with its 236-byte head inside the
// file. (A chain of one pointer may be bogus, as some discs have it.)
bool chainsSound(FILE* file, uint64_t table, uint64_t size) {
    unsigned char head[kTableHead];
    if (!readAt(file, table, head, sizeof head)) return true;
    const unsigned count = head[0] << 8 | head[1];
    std::vector<unsigned char> pointers(8 * count);
    if (!readAt(file, table + kTableHead, pointers.data(), pointers.size())) return true;
    std::map<uint32_t, int> uses;
    for (unsigned i = 0; i < count; ++i) ++uses[bigEndian32(&pointers[8 * i + 4])];
    for (const auto& [start, users] : uses) {
        if (users > 1 &&
            (start < kTableHead + 8ull * count || table + start + kProgramChainHead > size))
            return false;
        if (!chainCommandsInside(file, table + start, size)) return false;
    }
    return true;
}

// The same for the first-play chain of the video manager, the title set's program chain table
// and every language unit's table of the menus.
bool programChainTablesSound(FILE* file, const unsigned char* header, bool videoManager,
                             uint64_t size) {
    if (videoManager) {
        uint64_t firstPlay = bigEndian32(header + 0x84);
        if (firstPlay != 0 && !chainCommandsInside(file, firstPlay, size)) return false;
    } else {
        uint64_t titles = uint64_t(bigEndian32(header + 0xCC)) * DVD_VIDEO_LB_LEN;
        if (titles != 0 && !chainsSound(file, titles, size)) return false;
    }
    uint64_t menus =
        uint64_t(bigEndian32(header + (videoManager ? 0xC8 : 0xD0))) * DVD_VIDEO_LB_LEN;
    unsigned char head[kTableHead];
    if (menus == 0 || !readAt(file, menus, head, sizeof head)) return true;
    const unsigned units = head[0] << 8 | head[1];
    for (unsigned i = 0; i < units; ++i) {
        unsigned char unit[8];
        if (!readAt(file, menus + kTableHead + 8ull * i, unit, sizeof unit)) return true;
        if (!chainsSound(file, menus + bigEndian32(unit + 4), size)) return false;
    }
    return true;
}

// libdvdread reads whole sectors only, and when the sector of the title table's head is not
// whole in the file (past its end, or cut short by it) it frees that table twice; so every
// table sector of the header must lie whole inside the file, as on any real disc, whose
// information files are whole sectors. No head may claim a length that wraps, nor one that
// reaches past the file: libdvdread allocates the claimed length before it reads the table
// (a title table claiming 2 GB in a 6 KB file made it ask for 2 GB). libdvdread
// reads any information file as the video manager's when it says so in its first bytes,
// whatever its name, so the header is read by that too; and program chains must be safe to
// read (above), and the address tables lie inside the file (platform/DvdChecks.cpp). The
// address maps (0xDC, and 0xE4 of a title set) keep their end address in their first 4 bytes,
// not in the head read here; the text data of the video manager (0xD4) has no end address there.
bool tablesSafeToRead(const std::string& ifoPath) {
    if (!isRegularFile(ifoPath)) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(ifoPath.c_str(), "rb"), fclose);
    unsigned char header[0xE8] = {0};
    if (!file || fread(header, 1, sizeof header, file.get()) != sizeof header) return false;
    const bool videoManager = std::memcmp(header, "DVDVIDEO-VMG", 12) == 0;
    if (fseeko(file.get(), 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file.get());
    if (end < 0) return false;
    const uint64_t size = static_cast<uint64_t>(end);
    const unsigned first = videoManager ? 0xC4 : 0xC8;
    const unsigned last = videoManager ? 0xDC : 0xE4;
    for (unsigned offset = first; offset <= last; offset += 4) {
        uint64_t sector = bigEndian32(header + offset);
        if (sector == 0) continue;
        if ((sector + 1) * DVD_VIDEO_LB_LEN > size) return false;
        const bool noEndAddress =
            offset == 0xDC || offset == 0xE4 || (videoManager && offset == 0xD4);
        unsigned char head[kTableHead];
        if (noEndAddress || !readAt(file.get(), sector * DVD_VIDEO_LB_LEN, head, sizeof head))
            continue;
        const uint64_t length = uint64_t(bigEndian32(head + 4)) + 1;
        if (tableLengthWraps(bigEndian32(head + 4)) || sector * DVD_VIDEO_LB_LEN + length > size)
            return false;
    }
    return addressTablesInside(file.get(), header, videoManager, size) &&
           programChainTablesSound(file.get(), header, videoManager, size);
}

// The information file of a title set, or of the video manager for 0.
std::string infoFileName(int titleSet) {
    if (titleSet == 0) return "VIDEO_TS.IFO";
    char name[32] = {0};
    snprintf(name, sizeof name, "VTS_%02d_0.IFO", titleSet);
    return name;
}

Ifo openIfo(dvd_reader_t* dvd, const std::string& videoTs, int titleSet) {
    const std::string name = infoFileName(titleSet);
    std::string found, backup;
    if (!findEntryIgnoringCase(videoTs, name, found) || !tablesSafeToRead(joinPath(videoTs, found)))
        return Ifo(nullptr, ifoClose);
    // libdvdread falls back to the backup copy: one that is not a regular file would block.
    std::string backupName = std::string(name).replace(name.size() - 3, 3, "BUP");
    if (findEntryIgnoringCase(videoTs, backupName, backup) &&
        !isRegularFile(joinPath(videoTs, backup)))
        return Ifo(nullptr, ifoClose);
    return Ifo(ifoOpen(dvd, titleSet), ifoClose);
}

struct MainTitle {
    int titleSet = 0;
    int ttn = 0;
    int64_t length = -1;  // ms
    DvdTitleModel model;
};

using VobFile = std::unique_ptr<dvd_file_t, void (*)(dvd_file_t*)>;

VobFile openVobs(dvd_reader_t* dvd, int titleSet) {
    return VobFile(DVDOpenFile(dvd, titleSet, DVD_READ_TITLE_VOBS), DVDCloseFile);
}

// The title set's VOB files, opened when the feature's choice first reads one of their
// sectors, and each sector read once.
class TitleSetVobs {
  public:
    explicit TitleSetVobs(dvd_reader_t* dvd) : mDvd(dvd) {}

    uint64_t sectors(int titleSet) {
        dvd_file_t* file = open(titleSet);
        const ssize_t size = file ? DVDFileSize(file) : -1;
        return size > 0 ? static_cast<uint64_t>(size) : 0;
    }

    bool navigationPack(int titleSet, uint32_t sector) {
        auto known = mPacks.find({titleSet, sector});
        if (known != mPacks.end()) return known->second;
        unsigned char bytes[DVD_VIDEO_LB_LEN];
        dvd_file_t* file = open(titleSet);
        const bool pack = file != nullptr &&
                          DVDReadBlocks(file, static_cast<int>(sector), 1, bytes) == 1 &&
                          isDvdNavigationPack(bytes);
        mPacks.emplace(std::make_pair(titleSet, sector), pack);
        return pack;
    }

  private:
    dvd_file_t* open(int titleSet) {
        auto it = mFiles.find(titleSet);
        if (it == mFiles.end()) it = mFiles.emplace(titleSet, openVobs(mDvd, titleSet)).first;
        return it->second.get();
    }

    dvd_reader_t* mDvd;
    std::map<int, VobFile> mFiles;
    std::map<std::pair<int, uint32_t>, bool> mPacks;
};

// The blocks libdvdnav may read while it plays the disc's first play towards a title: menus'
// stills and short commands, not a warning or a logo played in full, and far below the bytes a
// report may read.
constexpr int kFirstPlayBlocks = 64;
// Past that title, the steps (each reads a block at most) the play may take to follow it to its
// end and on into the titles the navigation plays next.
constexpr int kFollowSteps = 128;
// The titles the play is followed through, the first included.
constexpr size_t kMostPlayed = 4;

// What the play past a title needs from the title model. A title is followed past its end only
// when the commands at the end of its last chain may lead on (most titles end the play or
// have no such command); it is skipped to the last program of each chain it plays, so that
// only that program's first unit is read before the chain's end commands run.
struct FollowPlan {
    std::set<int> leadOn;                            // title numbers
    std::map<std::pair<int, int>, int> lastProgram;  // (title, chain) to its last program
};

void quietNavigation(void*, dvdnav_logger_level_t, const char*, va_list) {}

// From a navigation pack of a title followed past its end: on to its chain's last program, or
// from there on through the chain's end commands (libdvdnav's next-program key, which reads the
// title set's information file again, so it runs once a chain).
bool skipToChainEnd(dvdnav_t* nav, const FollowPlan& plan) {
    int32_t title = 0, chain = 0, program = 0;
    if (dvdnav_current_title_program(nav, &title, &chain, &program) == DVDNAV_STATUS_OK) {
        auto last = plan.lastProgram.find({title, chain});
        if (last != plan.lastProgram.end() && program < last->second)
            return dvdnav_program_play(nav, title, chain, last->second) == DVDNAV_STATUS_OK;
    }
    return dvdnav_next_pg_search(nav) == DVDNAV_STATUS_OK;
}

// The titles the disc's own first-play navigation plays, as libdvdnav's virtual machine plays
// it (stills and waits skipped, no button pressed), each handed to `reached` as it is met: the
// title it starts within kFirstPlayBlocks blocks, then, while a title may lead on (`plan`),
// each title the navigation goes on into when the one before ends. A title is skipped to its
// end (skipToChainEnd) without reading its cells, and its chains' end commands say where the
// play goes. A title met again ends the play, as the end of the disc's play does. Its messages
// are dropped: the disc's files were read and reported on by the title model already.
void playFirstPlay(const std::string& videoTs, const FollowPlan& plan,
                   const std::function<void(int32_t)>& reached) {
    dvdnav_logger_cb logger = {quietNavigation};
    dvdnav_t* opened = nullptr;
    if (dvdnav_open2(&opened, nullptr, &logger, videoTs.c_str()) != DVDNAV_STATUS_OK) {
        if (opened != nullptr) dvdnav_close(opened);
        return;
    }
    std::unique_ptr<dvdnav_t, dvdnav_status_t (*)(dvdnav_t*)> nav(opened, dvdnav_close);
    dvdnav_set_readahead_flag(nav.get(), 0);
    uint8_t block[DVD_VIDEO_LB_LEN];
    std::vector<int32_t> played;
    for (int step = 0, steps = kFirstPlayBlocks; step < steps; ++step) {
        int32_t event = 0, length = 0;
        if (dvdnav_get_next_block(nav.get(), block, &event, &length) != DVDNAV_STATUS_OK) return;
        int32_t title = 0, part = 0;
        if (dvdnav_current_title_info(nav.get(), &title, &part) != DVDNAV_STATUS_OK) title = 0;
        if (title > 0 && (played.empty() || title != played.back())) {
            if (std::find(played.begin(), played.end(), title) != played.end()) return;
            if (played.empty()) steps = step + 1 + kFollowSteps;
            played.push_back(title);
            reached(title);
            if (played.size() == kMostPlayed || plan.leadOn.count(title) == 0) return;
        }
        if (event == DVDNAV_STOP) return;
        if (event == DVDNAV_STILL_FRAME) dvdnav_still_skip(nav.get());
        if (event == DVDNAV_WAIT) dvdnav_wait_skip(nav.get());
        if (!played.empty() && event == DVDNAV_NAV_PACKET && dvdnav_is_domain_vts(nav.get()) &&
            !skipToChainEnd(nav.get(), plan))
            return;
    }
}

// libdvdnav's virtual machine takes for granted what libdvdread leaves out of a damaged disc
// (a title set whose chain table fails part-way makes it read through a null chain), so it
// plays in a child of its own, confined to the disc and bounded in time, whose fault or
// silence means no further title. The child writes each title's number (4 bytes) as it reaches
// it, so what it reached before a fault still counts.
constexpr int kFirstPlayMs = 2000;

// The titles the child wrote until it ended or the time ran out: each a title number, each
// once, at most kMostPlayed; the first that is not ends them.
std::vector<int> readPlayedTitles(int fd) {
    std::vector<int> played;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstPlayMs);
    int32_t title = 0;
    size_t have = 0;
    while (played.size() < kMostPlayed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd watch{fd, POLLIN, 0};
        if (left <= 0 || poll(&watch, 1, static_cast<int>(left)) != 1) break;
        const ssize_t got = read(fd, reinterpret_cast<char*>(&title) + have, sizeof title - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
        if (have < sizeof title) continue;
        have = 0;
        if (title < 1 || title > 99 ||
            std::find(played.begin(), played.end(), title) != played.end())
            break;
        played.push_back(title);
    }
    return played;
}

std::vector<int> firstPlayTitles(const std::string& videoTs, const FollowPlan& plan) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = forkWithDefaultSignals();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        close(pipeFds[0]);
        endAfter(kFirstPlayMs + 1000);
        quietStandardOutputs();
        confineProcess(ParserProcess::kTitleQuery, videoTs.c_str());
        bool written = true;
        playFirstPlay(videoTs, plan, [&](int32_t title) {
            written = written && write(pipeFds[1], &title, sizeof title) == sizeof title;
        });
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    std::vector<int> played;
    if (child > 0) played = readPlayedTitles(pipeFds[0]);
    close(pipeFds[0]);
    if (child < 0) return {};
    // A confined run may signal only itself: the child then ends by its own timer.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return played;
}

const char* faultName(DvdTitleFault fault) {
    switch (fault) {
        case DvdTitleFault::kNone:
            break;
        case DvdTitleFault::kUnreadable:
            return "no readable program chain or cell";
        case DvdTitleFault::kPastEnd:
            return "a cell past the end of the VOB files";
        case DvdTitleFault::kReplayed:
            return "a cell played twice";
        case DvdTitleFault::kBackwards:
            return "a cell before the one played before it";
        case DvdTitleFault::kNotNavigation:
            return "a cell not beginning with a navigation pack";
    }
    return "";
}

// The rule that took the feature, as -debug names it.
std::string featureRule(const std::vector<DvdTitleModel>& titles, const DvdTitleModel& feature,
                        int firstPlay) {
    if (feature.fault != DvdTitleFault::kNone)
        return "no title is without fault: the longest that plays a cell";
    if (firstPlay != 0 && feature.number == firstPlay) {
        std::string rule = "the disc's first play starts it";
        for (size_t i = 0; i < feature.continuedInto.size(); ++i)
            rule += (i == 0 ? " and goes on into title " : ", then title ") +
                    std::to_string(feature.continuedInto[i]);
        return rule;
    }
    std::string rule = "the longest title without fault, the lowest number of equals";
    if (firstPlay == 0) return rule + " (first play starts none)";
    rule += " (first play starts title " + std::to_string(firstPlay);
    for (const DvdTitleModel& title : titles)
        if (title.number == firstPlay && title.fault == DvdTitleFault::kNone)
            return rule + ", under " + std::to_string(kFirstPlayPercent) + " % of it)";
    return rule + ")";
}

// A disc may carry hundreds of decoys: the first few are named.
constexpr int kNamedDecoys = 8;

std::string passedOver(const std::vector<DvdTitleModel>& titles) {
    std::string named;
    int count = 0;
    for (const DvdTitleModel& title : titles) {
        if (title.fault == DvdTitleFault::kNone || title.fault == DvdTitleFault::kUnreadable)
            continue;
        if (++count <= kNamedDecoys)
            named += std::string(count > 1 ? ", " : "; passed over: ") + "title " +
                     std::to_string(title.number) + " (" + faultName(title.fault) + ")";
    }
    if (count > kNamedDecoys) named += " and " + std::to_string(count - kNamedDecoys) + " more";
    return named;
}

void logFeatureTitle(const std::vector<DvdTitleModel>& titles, const DvdTitleModel& feature,
                     int firstPlay) {
    char length[32] = {0};
    snprintf(length, sizeof length, "%.3f", feature.ticks / 90000.0);
    zelDebugUtilWrapperPrint(
        5, 0, site::kDvdFeatureTitle.source, site::kDvdFeatureTitle.line, "findMainTitle",
        "feature title %d (title set %d, %s s): %s%s\n", feature.number, feature.titleSet, length,
        featureRule(titles, feature, firstPlay).c_str(), passedOver(titles).c_str());
}

bool sameVideo(const std::map<int, Ifo>& titleSets, int set, int other) {
    auto first = titleSets.find(set);
    auto second = titleSets.find(other);
    if (first == titleSets.end() || second == titleSets.end() || !first->second ||
        !second->second || first->second->vtsi_mat == nullptr ||
        second->second->vtsi_mat == nullptr)
        return false;
    return std::memcmp(&first->second->vtsi_mat->vts_video_attr,
                       &second->second->vtsi_mat->vts_video_attr, sizeof(video_attr_t)) == 0;
}

// Whether a chain's end commands may lead on: any command but Exit and the empty one.
bool endLeadsOn(const pgc_t& chain) {
    if (chain.command_tbl == nullptr || chain.command_tbl->post_cmds == nullptr) return false;
    for (int i = 0; i < chain.command_tbl->nr_of_post; ++i) {
        const uint8_t* bytes = chain.command_tbl->post_cmds[i].bytes;
        const bool exit = bytes[0] == 0x30 && (bytes[1] & 0x0f) == 0x01;
        const bool empty = std::all_of(bytes, bytes + 8, [](uint8_t byte) { return byte == 0; });
        if (!exit && !empty) return true;
    }
    return false;
}

FollowPlan followPlan(const std::vector<DvdTitleModel>& titles,
                      const std::map<int, Ifo>& titleSets) {
    FollowPlan plan;
    for (const DvdTitleModel& title : titles) {
        auto set = titleSets.find(title.titleSet);
        if (set == titleSets.end() || !set->second) continue;
        const pgc_t* last = nullptr;
        for (int pgcn : title.chains) {
            last = dvdChain(*set->second, pgcn);
            if (last != nullptr) plan.lastProgram[{title.number, pgcn}] = last->nr_of_programs;
        }
        if (last != nullptr && endLeadsOn(*last)) plan.leadOn.insert(title.number);
    }
    return plan;
}

// The feature (see chooseDvdFeature) of the whole disc or, when `onlySet` is not 0, of that
// title set. The titles the disc's first play goes on into are joined to the one it starts
// (joinContinuedTitles) before the choice. A disc none of whose titles passes is answered by its
// longest title that plays any cell, as it was before decoys were looked for.
bool findMainTitle(dvd_reader_t* dvd, const std::string& videoTs, MainTitle& main,
                   int onlySet = 0) {
    Ifo vmg = openIfo(dvd, videoTs, 0);
    if (!vmg || !vmg->tt_srpt) return false;
    std::map<int, Ifo> titleSets;
    TitleSetVobs vobs(dvd);
    std::vector<DvdTitleModel> titles;
    bool everySetSound = true;
    for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i) {
        const title_info_t& title = vmg->tt_srpt->title[i];
        if (onlySet != 0 && title.title_set_nr != onlySet) continue;
        auto it = titleSets.find(title.title_set_nr);
        if (it == titleSets.end())
            it = titleSets.emplace(title.title_set_nr, openIfo(dvd, videoTs, title.title_set_nr))
                     .first;
        if (!it->second) {
            everySetSound = false;
            continue;
        }
        titles.push_back(describeDvdTitle(*it->second, i + 1, title.title_set_nr, title.vts_ttn,
                                          vobs.sectors(title.title_set_nr)));
    }
    // libdvdnav opens the information files of whatever title set the navigation jumps to, its
    // menus' too: every one must have passed its checks.
    const int sets = vmg->vmgi_mat != nullptr ? vmg->vmgi_mat->vmg_nr_of_title_sets : 0;
    for (int set = 1; onlySet == 0 && everySetSound && set <= sets; ++set) {
        auto it = titleSets.find(set);
        if (it == titleSets.end()) it = titleSets.emplace(set, openIfo(dvd, videoTs, set)).first;
        everySetSound = it->second != nullptr;
    }
    const std::vector<int> played = onlySet == 0 && everySetSound
                                        ? firstPlayTitles(videoTs, followPlan(titles, titleSets))
                                        : std::vector<int>{};
    const int firstPlay = played.empty() ? 0 : played.front();
    joinContinuedTitles(titles, played,
                        [&](int set, int other) { return sameVideo(titleSets, set, other); });
    int chosen = chooseDvdFeature(
        titles,
        [&](int titleSet, uint32_t sector) { return vobs.navigationPack(titleSet, sector); },
        firstPlay);
    for (size_t i = 0; chosen < 0 && i < titles.size(); ++i) {
        if (titles[i].cells.empty()) continue;
        if (chosen < 0 || titles[i].ticks > titles[chosen].ticks) chosen = static_cast<int>(i);
    }
    if (chosen < 0) return false;
    if (onlySet == 0) logFeatureTitle(titles, titles[chosen], firstPlay);
    DvdTitleModel& title = titles[chosen];
    main = {title.titleSet, title.ttn, static_cast<int64_t>(title.ticks / 90), std::move(title)};
    return true;
}

// The id that audio stream `k` of a title carries in its VOB: the coding's first id plus the
// stream number that the title's program chain gives it; -1 when the chain plays no stream
// for it or the coding has no id of its own.
int32_t audioStreamId(const audio_attr_t& audio, const pgc_t* chain, int k) {
    if (chain == nullptr || (chain->audio_control[k] & 0x8000) == 0) return -1;
    int number = (chain->audio_control[k] >> 8) & 0x07;
    switch (audio.audio_format) {
        case 0:  // AC-3
            return 0x80 + number;
        case 2:  // MPEG-1 audio
        case 3:  // MPEG-2 audio
            return 0xC0 + number;
        case 4:  // LPCM
            return 0xA0 + number;
        case 6:  // DTS
            return 0x88 + number;
        default:
            return -1;
    }
}

// The program chain that plays the main title of title set `vtsNo`.
const pgc_t* mainTitleChain(dvd_reader_t* dvd, const std::string& videoTs, const ifo_handle_t* vts,
                            int vtsNo) {
    MainTitle main;
    if (!findMainTitle(dvd, videoTs, main, vtsNo)) return nullptr;
    return firstTitleChain(*vts, main.model);
}

void copyLanguage(char (&text)[4], bool hasLanguage, uint16_t code) {
    std::memset(text, 0, sizeof text);
    if (!hasLanguage) return;
    text[0] = static_cast<char>(code >> 8);
    text[1] = static_cast<char>(code & 0xff);
}

// An information file as it was read (FileIdentity), looked up in `folder` ignoring case.
FileIdentity infoFileIdentity(const std::string& folder, const std::string& name) {
    std::string found;
    if (!findEntryIgnoringCase(folder, name, found)) return FileIdentity{};
    return FileIdentity::of(joinPath(folder, found));
}

// What a run has worked out about one DVD. A track report asks for the main title once per
// section and for the title set's attributes once per audio stream and once for its subtitles,
// and each answer takes a reader and a search of the title sets; so every answer is worked
// out once and held for the run (as a mounted image is), for as long as the information files
// it came from are unchanged.
struct TitleSetFacts {
    FileIdentity file;
    int result = -1;
    DvdAttributes attributes{};
};

struct DiscFacts {
    std::string videoTs;
    FileIdentity manager;
    bool mainKnown = false;
    bool mainFound = false;
    MainTitle main;
    std::string mainVob;
    int64_t mainStart = 0;  // the main title's first byte in mainVob
    std::map<int, TitleSetFacts> titleSets;
};

DiscFacts& heldFacts() {
    return Run::held<DiscFacts>(RunHolding::kDvdDisc);
}

DiscFacts& factsOf(const std::string& videoTs) {
    DiscFacts& facts = heldFacts();
    const FileIdentity manager = infoFileIdentity(videoTs, infoFileName(0));
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzer rewrites the same files many times within a tick of the file times.
    const bool held = false;
#else
    const bool held = facts.videoTs == videoTs && facts.manager == manager;
#endif
    if (!held) facts = DiscFacts{videoTs, manager, false, false, {}, {}, 0, {}};
    return facts;
}

// Whether the title's program chain makes subpicture stream `k` available; a title that cannot
// say makes every stream of its set available.
bool subpictureAvailable(const pgc_t* chain, int k) {
    return chain == nullptr || (chain->subp_control[k] & 0x80000000u) != 0;
}

// `main`, when not null, is the title of the set that findMainTitle already chose: the feature
// of the disc is the feature of its own set, so the set need not be searched again. The
// attributes are the set's; the streams those of the title's first program chain.
int readAttributes(DvdAttributes* attributes, const std::string& videoTs, int vtsNo,
                   const DvdTitleModel* main) {
    Reader dvd = openReader(videoTs);
    if (!dvd) return -1;
    Ifo vts = openIfo(dvd.get(), videoTs, vtsNo);
    if (!vts || !vts->vtsi_mat) return -1;
    const vtsi_mat_t& mat = *vts->vtsi_mat;
    const pgc_t* chain = main != nullptr ? firstTitleChain(*vts, *main)
                                         : mainTitleChain(dvd.get(), videoTs, vts.get(), vtsNo);
    std::memset(attributes, 0, sizeof *attributes);
    attributes->audioCount = mat.nr_of_vts_audio_streams < 8 ? mat.nr_of_vts_audio_streams : 8;
    const int subpictures = mat.nr_of_vts_subp_streams < 32 ? mat.nr_of_vts_subp_streams : 32;
    for (int i = 0; i < attributes->audioCount; ++i) {
        attributes->audio[i].number = audioStreamId(mat.vts_audio_attr[i], chain, i);
        const audio_attr_t& audio = mat.vts_audio_attr[i];
        copyLanguage(attributes->audio[i].languageText, audio.lang_type == 1, audio.lang_code);
    }
    for (int i = 0; i < subpictures; ++i) {
        if (!subpictureAvailable(chain, i)) continue;
        DvdStreamEntry& entry = attributes->subtitles[attributes->subtitleCount++];
        entry.number = i + 1;
        const subp_attr_t& subp = mat.vts_subp_attr[i];
        copyLanguage(entry.languageText, subp.type == 1, subp.lang_code);
    }
    return 0;
}

const TitleSetFacts& titleSetFacts(DiscFacts& facts, int vtsNo) {
    const FileIdentity file = infoFileIdentity(facts.videoTs, infoFileName(vtsNo));
    auto held = facts.titleSets.find(vtsNo);
    if (held == facts.titleSets.end() || !(held->second.file == file)) {
        TitleSetFacts set;
        set.file = file;
        const bool mainSet = facts.mainFound && facts.main.titleSet == vtsNo;
        set.result = readAttributes(&set.attributes, facts.videoTs, vtsNo,
                                    mainSet ? &facts.main.model : nullptr);
        held = facts.titleSets.insert_or_assign(vtsNo, set).first;
    }
    return held->second;
}

// libavformat names a private-stream substream (AC-3, DTS, LPCM) by its substream id, as the
// disc does, and an MPEG audio stream by its whole start code.
int32_t containerStreamId(int32_t vobStreamId) {
    return vobStreamId >= 0xC0 && vobStreamId <= 0xC7 ? 0x100 + vobStreamId : vobStreamId;
}

// The VOB file of the title set that holds the title's first cell, and where the cell begins
// in it: the files count the set's sectors one after the other, as libdvdread reads them.
bool firstCellFile(const std::string& videoTs, const MainTitle& main, std::string& vob,
                   int64_t& start) {
    const uint64_t sector = main.model.cells.empty() ? 0 : main.model.cells.front().firstSector;
    uint64_t before = 0;
    for (int part = 1; part <= 9; ++part) {
        char name[32] = {0};
        snprintf(name, sizeof name, "VTS_%02d_%d.VOB", main.titleSet, part);
        std::string found;
        if (!findEntryIgnoringCase(videoTs, name, found)) break;
        struct stat info;
        if (stat(joinPath(videoTs, found).c_str(), &info) != 0) break;
        const uint64_t sectors = static_cast<uint64_t>(info.st_size) / DVD_VIDEO_LB_LEN;
        if (part == 1 || sector >= before) {
            vob = found;
            start = static_cast<int64_t>((sector - before) * DVD_VIDEO_LB_LEN);
        }
        if (sector < before + sectors) return true;
        before += sectors;
    }
    // Past the files' end: the first file from its start, as a disc without cells is read.
    if (vob.empty()) return false;
    char name[32] = {0};
    snprintf(name, sizeof name, "VTS_%02d_1.VOB", main.titleSet);
    start = 0;
    return findEntryIgnoringCase(videoTs, name, vob);
}

}  // namespace

void* DVDOpen(const char* path) {
    std::string videoTs;
    if (path == nullptr || !isDirectory(path) || !findVideoTs(path, videoTs)) return nullptr;
    return openVideoTs(videoTs);
}

int DVDGetMainVTSNo(const char* path, char* vobPath, int size, int* vtsNo, int64_t* length,
                    int* titleInSet) {
    std::string videoTs, vob;
    if (path == nullptr || !findVideoTs(path, videoTs)) return -1;
    DiscFacts& facts = factsOf(videoTs);
    if (!facts.mainKnown) {
        Reader dvd = openReader(videoTs);
        facts.mainFound = dvd && findMainTitle(dvd.get(), videoTs, facts.main);
        facts.mainKnown = true;
    }
    if (!facts.mainFound) return -1;
    const MainTitle& main = facts.main;
    if (!firstCellFile(videoTs, main, vob, facts.mainStart)) return -1;
    facts.mainVob = joinPath(videoTs, vob);
    if (writePath(facts.mainVob, vobPath, size) != 0) return -1;
    if (vtsNo) *vtsNo = main.titleSet;
    if (length) *length = main.length;
    if (titleInSet) *titleInSet = main.ttn;
    return 0;
}

int getAttrByPath(DvdAttributes* attributes, const char* directory, int vtsNo) {
    std::string videoTs;
    if (attributes == nullptr || vtsNo < 1 || directory == nullptr ||
        !findVideoTs(directory, videoTs))
        return -1;
    const TitleSetFacts& set = titleSetFacts(factsOf(videoTs), vtsNo);
    if (set.result != 0) return set.result;
    std::memcpy(attributes, &set.attributes, sizeof *attributes);
    return 0;
}

// The audio streams of the main title's VOB as its title set lists them. Its subpictures are
// left out: a DVD's subtitle tracks come from the title set, never from the VOB, and a
// subpicture stream first shows where its first subtitle does, often minutes in.
int dvdListedStreams(const std::string& mediaPath, int32_t* ids, int capacity) {
    DiscFacts& held = heldFacts();
    if (held.videoTs.empty() || !held.mainFound || held.mainVob != mediaPath) return -1;
    DiscFacts& facts = factsOf(held.videoTs);
    if (!facts.mainFound || facts.mainVob != mediaPath) return -1;
    const TitleSetFacts& set = titleSetFacts(facts, facts.main.titleSet);
    const int count = set.attributes.audioCount;
    if (set.result != 0 || count < 1 || count > capacity) return -1;
    for (int k = 0; k < count; ++k) {
        // A stream the title does not say how to find cannot be waited for.
        if (set.attributes.audio[k].number < 0) return -1;
        ids[k] = containerStreamId(set.attributes.audio[k].number);
    }
    return count;
}

int64_t dvdMediaStartOffset(const std::string& mediaPath) {
    const DiscFacts& held = heldFacts();
    if (held.videoTs.empty() || !held.mainFound || held.mainVob != mediaPath) return 0;
    return held.mainStart;
}

DvdTitle::~DvdTitle() {
    for (auto& [set, files] : vobs)
        if (files != nullptr) DVDCloseFile(files);
    if (reader != nullptr) ::DVDClose(reader);
}

dvd_file_t* DvdTitle::vobsOf(const DvdCell& cell) const {
    auto files = vobs.find(cell.titleSet);
    return files != vobs.end() ? files->second : nullptr;
}

std::unique_ptr<DvdTitle> openDvdMainTitle(const std::string& path) {
    std::string videoTs;
    if (!findVideoTs(path, videoTs)) return nullptr;
    auto title = std::make_unique<DvdTitle>();
    title->reader = openVideoTs(videoTs);
    if (title->reader == nullptr) return nullptr;
    DiscFacts& facts = factsOf(videoTs);
    if (!facts.mainKnown) {
        facts.mainFound = findMainTitle(title->reader, videoTs, facts.main);
        facts.mainKnown = true;
    }
    if (!facts.mainFound) return nullptr;
    const MainTitle& main = facts.main;
    for (const DvdCell& cell : main.model.cells) {
        if (cell.firstSector > cell.lastSector) continue;
        title->cells.push_back(cell);
        auto& files = title->vobs[cell.titleSet];
        if (files == nullptr)
            files = DVDOpenFile(title->reader, cell.titleSet, DVD_READ_TITLE_VOBS);
        if (files == nullptr) return nullptr;
    }
    if (title->cells.empty()) return nullptr;
    return title;
}

int DVDClose(void* dvd) {
    if (dvd == nullptr) return -1;
    ::DVDClose(static_cast<dvd_reader_t*>(dvd));
    return 0;
}

}  // namespace zel
