// Short names of subtitle codecs, keyed by the identifiers of libavcodec 57.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct SubtitleCodecRow {
    AVCodecID enumerator;
    int libavcodec57;
    const char* name;  // null: reported as unknown
};

// One row per subtitle codec libavcodec 57 knew, in its numbering.
extern const SubtitleCodecRow SubtitleCodecTable[];
extern const int kSubtitleCodecRows;

std::string getSubtitleCodecName(int codecId);

// The libavcodec-57 number of the linked library's identifier, matched by enumerator;
// -1 for an enumerator that libavcodec 57 did not have.
int toLibavcodec57SubtitleId(int linkedCodecId);
