// The rules that describe an opened input's audio and subtitle tracks, shared by both
// report formats.
#pragma once

#include <cstdint>
#include <functional>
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
    // The clip had no language for this stream; the report says so in its diagnostics.
    bool clipLanguageMissing = false;
};

// Every entry counts, also one with nothing set, so a section's count is its size.
using TrackList = std::vector<TrackEntry>;

// What the rules learn of an input besides its streams. The report fills it from the
// prepared input; the lookups run once per stream (or section) that needs them.
struct TrackSource {
    enum Kind { kMediaFile, kBluRay, kDvd };
    Kind kind = kMediaFile;
    // Blu-ray: the clip's language code of a stream id, null when the clip has none.
    std::function<const char*(uint16_t streamId)> clipLanguage;
    // DVD: the main title set's attribute record; false when it cannot be read.
    std::function<bool(zel::DvdAttributes& attributes)> dvdAttributes;
};

// The lookups of a prepared input, through the disc services.
TrackSource trackSourceOf(const ZelMediaFileHandle& handle);

TrackList describeAudioTracks(const TrackSource& source, const AVFormatContext* context);
TrackList describeSubtitleTracks(const TrackSource& source, const AVFormatContext* context);

// A DVD attribute record read within its bounds, whatever its counts say: at most 8 audio
// and 32 subtitle entries, at most 4 bytes of each language text. An audio stream takes the
// language of the entry that carries its VOB stream id; the first such entry counts.
std::optional<std::string> dvdAudioLanguage(const zel::DvdAttributes& attributes, int streamId);
TrackList dvdSubtitleTracks(const zel::DvdAttributes& attributes);
