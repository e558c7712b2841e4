// Reading a DVD attribute record whose counts and texts are arbitrary.
#include <cstdint>
#include <cstring>

#include "services/DiscServices.h"
#include "tracks/TrackRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::DvdAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    std::memcpy(&attributes, data, size < sizeof attributes ? size : sizeof attributes);
    TrackList tracks = dvdSubtitleTracks(attributes);
    if (tracks.size() > 32) __builtin_trap();
    for (const TrackEntry& track : tracks) {
        if (track.languages.size() != 1 || track.languages[0].size() > 4) __builtin_trap();
    }
    for (int ordinal = -1; ordinal < 12; ++ordinal) {
        auto language = dvdAudioLanguage(attributes, ordinal);
        if (language && (ordinal < 0 || ordinal >= 8 || language->size() > 4)) __builtin_trap();
    }
    return 0;
}
