// Short names of subtitle codecs, keyed by the identifiers of libavcodec 57.
#pragma once

#include <string>

std::string getSubtitleCodecName(int codecId);

// The libavcodec-57 number of the linked library's identifier, matched by enumerator;
// -1 for an enumerator that libavcodec 57 did not have.
int toLibavcodec57SubtitleId(int linkedCodecId);
