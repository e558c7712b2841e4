// The rules that describe an opened input's audio and subtitle tracks, shared by both
// report formats.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;
class ZelMediaFileHandle;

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
