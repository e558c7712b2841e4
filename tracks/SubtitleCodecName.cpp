#include "tracks/SubtitleCodecName.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

std::string getSubtitleCodecName(int codecId) {
    switch (codecId) {
        case 0x17000:
            return "DVD_SUB";
        case 0x17001:
            return "DVB_SUB";
        case 0x17002:
            return "TEXT";
        case 0x17003:
            return "XSUB";
        case 0x17004:
            return "SSA";
        case 0x17005:
            return "MOV_TEXT";
        case 0x17006:
            return "PGS";
        case 0x17007:
            return "DVB_TEL";
        case 0x17008:
            return "SRT";
        case 0x17800:
            return "mDVD";
        case 0x17801:
            return "c608";
        case 0x17802:
            return "JSUB";
        case 0x17803:
            return "SAMI";
        case 0x17804:
            return "RTXT";
        case 0x17806:
            return "SbV1";
        case 0x17807:
            return "SubV";
        case 0x17808:
            return "SRip";
        case 0x17809:
            return "WVTT";
        case 0x1780a:
            return "MPL2";
        case 0x1780b:
            return "VPlr";
        case 0x1780c:
            return "PhJS";
        case 0x1780d:
            return "ASS";
        default:
            return "UNKNOWN";
    }
}

namespace {

struct SubtitleIdRow {
    AVCodecID linked;
    int libavcodec57;
};

// libavcodec 57 numbered the newer subtitle codecs from 0x17800; later versions renumbered
// them to follow the first block.
const SubtitleIdRow kSubtitleIds[] = {
    {AV_CODEC_ID_DVD_SUBTITLE, 0x17000},
    {AV_CODEC_ID_DVB_SUBTITLE, 0x17001},
    {AV_CODEC_ID_TEXT, 0x17002},
    {AV_CODEC_ID_XSUB, 0x17003},
    {AV_CODEC_ID_SSA, 0x17004},
    {AV_CODEC_ID_MOV_TEXT, 0x17005},
    {AV_CODEC_ID_HDMV_PGS_SUBTITLE, 0x17006},
    {AV_CODEC_ID_DVB_TELETEXT, 0x17007},
    {AV_CODEC_ID_SRT, 0x17008},
    {AV_CODEC_ID_MICRODVD, 0x17800},
    {AV_CODEC_ID_EIA_608, 0x17801},
    {AV_CODEC_ID_JACOSUB, 0x17802},
    {AV_CODEC_ID_SAMI, 0x17803},
    {AV_CODEC_ID_REALTEXT, 0x17804},
    {AV_CODEC_ID_STL, 0x17805},
    {AV_CODEC_ID_SUBVIEWER1, 0x17806},
    {AV_CODEC_ID_SUBVIEWER, 0x17807},
    {AV_CODEC_ID_SUBRIP, 0x17808},
    {AV_CODEC_ID_WEBVTT, 0x17809},
    {AV_CODEC_ID_MPL2, 0x1780a},
    {AV_CODEC_ID_VPLAYER, 0x1780b},
    {AV_CODEC_ID_PJS, 0x1780c},
    {AV_CODEC_ID_ASS, 0x1780d},
    {AV_CODEC_ID_HDMV_TEXT_SUBTITLE, 0x1780e},
};

}  // namespace

int toLibavcodec57SubtitleId(int linkedCodecId) {
    for (const SubtitleIdRow& row : kSubtitleIds) {
        if (row.linked == linkedCodecId) return row.libavcodec57;
    }
    return -1;
}
