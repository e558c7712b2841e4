// Reading a DVD attribute record whose counts and texts are arbitrary.
#include <cstdint>
#include <cstring>

#include "services/DiscServices.h"
#include "tracks/TrackRules.h"

// A short input leaves the rest of the record zero and a long one is cut to the record's size, so
// every field, counts included, can take any value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::DvdAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    std::memcpy(&attributes, data, size < sizeof attributes ? size : sizeof attributes);
    TrackList tracks = dvdSubtitleTracks(attributes);
    if (tracks.size() > 32) __builtin_trap();
    for (const TrackEntry& track : tracks) {
        if (track.languages.size() != 1 || track.languages[0].size() > 4) __builtin_trap();
    }
    // Clamps the audio count to the first eight entries the scan below may read; for example, -5
    // gives 0 and 12 gives 8.
    int audioEntries = attributes.audioCount < 0   ? 0
                       : attributes.audioCount < 8 ? attributes.audioCount
                                                   : 8;
    // Starting at -1 also probes a negative stream id; any language found must belong to a scanned
    // audio entry with that number.
    for (int streamId = -1; streamId < 0x100; ++streamId) {
        auto language = dvdAudioLanguage(attributes, streamId);
        if (!language) continue;
        bool described = false;
        for (int k = 0; k < audioEntries; ++k) described |= attributes.audio[k].number == streamId;
        if (!described || streamId < 0 || language->size() > 4) __builtin_trap();
    }
    return 0;
}
