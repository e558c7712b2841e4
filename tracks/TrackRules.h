// The rules that describe an opened input's audio and subtitle tracks, shared by both
// report formats.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;
class ZelMediaFileHandle;

namespace zel {
struct DvdAttributes;
}

struct TrackEntry {
    std::optional<int> index;
    std::vector<std::string> languages;
    std::optional<std::string> codec;
};

// Every entry counts, also one with nothing set, so a section's count is its size.
using TrackList = std::vector<TrackEntry>;

// Where a failed clip-language query is reported from: each report names itself.
struct DebugSite {
    const char* source;
    int line;
};

TrackList describeAudioTracks(const ZelMediaFileHandle& handle, const AVFormatContext* context,
                              DebugSite clipFailure);
TrackList describeSubtitleTracks(const ZelMediaFileHandle& handle, const AVFormatContext* context,
                                 DebugSite clipFailure);

// A DVD attribute record read within its bounds, whatever its counts say: at most 8 audio
// and 32 subtitle entries, at most 4 bytes of each language text.
std::optional<std::string> dvdAudioLanguage(const zel::DvdAttributes& attributes, int ordinal);
TrackList dvdSubtitleTracks(const zel::DvdAttributes& attributes);
