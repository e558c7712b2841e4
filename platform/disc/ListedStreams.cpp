/*
 * Answers stream-list questions by asking the DVD side first and the Blu-ray side only when DVD
 * returns -1; start offsets come from DVD alone.
 */
#include <string>

#include "platform/disc/DiscTitles.h"
#include "services/DiscServices.h"

namespace zel {

int getListedStreamIds(const char* mediaPath, int32_t* ids, int capacity) {
    if (mediaPath == nullptr || ids == nullptr || capacity < 1) return -1;
    int count = dvdListedStreams(mediaPath, ids, capacity);
    return count >= 0 ? count : bluRayListedStreams(mediaPath, ids, capacity);
}

int64_t getMediaStartOffset(const char* mediaPath) {
    // Blu-ray files and null paths both yield 0, since only a DVD main title's VOB file has a
    // nonzero start.
    return mediaPath == nullptr ? 0 : dvdMediaStartOffset(mediaPath);
}

}  // namespace zel
