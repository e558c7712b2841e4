// Disc, clip, DVD-attribute and ISO services of the appliance, as this tool sees them.
#pragma once

#include <cstdint>

namespace zel {

struct DvdStreamEntry {
    // Audio: the stream's id in the main title's VOB (AC-3 0x80 + n, DTS 0x88 + n, LPCM
    // 0xA0 + n, MPEG audio 0xC0 + n), -1 when the title plays none. Subtitles: the stream's
    // number, from 1.
    int32_t number;
    char languageText[4];
};

struct DvdAttributes {
    int32_t audioCount;
    int32_t subtitleCount;
    DvdStreamEntry audio[8];
    DvdStreamEntry subtitles[32];
};

constexpr int kDvdAttributesStorage = 332;
static_assert(sizeof(DvdAttributes) == 328, "DvdAttributes layout");

// Every path-writing call takes a caller buffer and its capacity; 0 means success.
int mountIso(const char* folder, const char* file, char* mountPoint, int size);
int umountIso(const char* mountPoint);

void* BDOpen(const char* path);
int BDGetMainVideo(void* disc, char* path, int size);
int BDGetClipFile(void* disc, char* path, int size);
void* openClip(const char* clipPath);
const char* getLanguageFromClip(void* clip, uint16_t streamId);
int BDClose(void* disc);
int closeClip(void* clip);

void* DVDOpen(const char* path);
int DVDGetMainVTSNo(const char* path, char* vobPath, int size, int* vtsNo, int64_t* lengthMs,
                    int* titleInSet);
int getAttrByPath(DvdAttributes* attributes, const char* directory, int vtsNo);
int DVDClose(void* dvd);

// The streams that a disc's navigation lists for the media file that DVDGetMainVTSNo or
// BDGetMainVideo named earlier in the run, by the ids libavformat gives them (a program
// stream's substream id, 0x100 + the stream id of MPEG audio; a transport stream's PID): at
// most `capacity` ids are written, and their count returned. -1 when the file is no such file,
// or its disc does not say how to find every stream it lists.
int getListedStreamIds(const char* mediaPath, int32_t* ids, int capacity);
// Where in that media file its main title begins, in bytes: a DVD title set's VOB file may
// begin with other titles' cells (an intro before the feature). 0 for any other file.
int64_t getMediaStartOffset(const char* mediaPath);

}  // namespace zel
