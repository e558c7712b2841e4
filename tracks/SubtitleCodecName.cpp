/*
 * Turns a subtitle codec of the linked libavcodec into a short report name in two steps over one
 * table: toLibavcodec57SubtitleId finds the row by enumerator and yields its libavcodec-57 number,
 * then getSubtitleCodecName finds the row by that number and yields its name. Each row ties the
 * three together.
 */
#include "tracks/SubtitleCodecName.h"

#include <iterator>

// libavcodec 57 numbered the newer subtitle codecs from 0x17800; later versions renumbered
// them to follow the first block, so names are bound to the old numbers.
const SubtitleCodecRow SubtitleCodecTable[] = {
    {AV_CODEC_ID_DVD_SUBTITLE, 0x17000, "DVD_SUB"},
    {AV_CODEC_ID_DVB_SUBTITLE, 0x17001, "DVB_SUB"},
    {AV_CODEC_ID_TEXT, 0x17002, "TEXT"},
    {AV_CODEC_ID_XSUB, 0x17003, "XSUB"},
    {AV_CODEC_ID_SSA, 0x17004, "SSA"},
    {AV_CODEC_ID_MOV_TEXT, 0x17005, "MOV_TEXT"},
    {AV_CODEC_ID_HDMV_PGS_SUBTITLE, 0x17006, "PGS"},
    {AV_CODEC_ID_DVB_TELETEXT, 0x17007, "DVB_TEL"},
    {AV_CODEC_ID_SRT, 0x17008, "SRT"},
    {AV_CODEC_ID_MICRODVD, 0x17800, "mDVD"},
    {AV_CODEC_ID_EIA_608, 0x17801, "c608"},
    {AV_CODEC_ID_JACOSUB, 0x17802, "JSUB"},
    {AV_CODEC_ID_SAMI, 0x17803, "SAMI"},
    {AV_CODEC_ID_REALTEXT, 0x17804, "RTXT"},
    {AV_CODEC_ID_STL, 0x17805, nullptr},
    {AV_CODEC_ID_SUBVIEWER1, 0x17806, "SbV1"},
    {AV_CODEC_ID_SUBVIEWER, 0x17807, "SubV"},
    {AV_CODEC_ID_SUBRIP, 0x17808, "SRip"},
    {AV_CODEC_ID_WEBVTT, 0x17809, "WVTT"},
    {AV_CODEC_ID_MPL2, 0x1780a, "MPL2"},
    {AV_CODEC_ID_VPLAYER, 0x1780b, "VPlr"},
    {AV_CODEC_ID_PJS, 0x1780c, "PhJS"},
    {AV_CODEC_ID_ASS, 0x1780d, "ASS"},
    {AV_CODEC_ID_HDMV_TEXT_SUBTITLE, 0x1780e, nullptr},
};

// Derived from the array, so it stays right when rows are added; the table has 24.
const int kSubtitleCodecRows = static_cast<int>(std::size(SubtitleCodecTable));

std::string getSubtitleCodecName(int codecId) {
    for (const SubtitleCodecRow& row : SubtitleCodecTable) {
        // A row with a null name is passed over, so STL, HDMV text and any number no row carries,
        // such as -1, all give "UNKNOWN".
        if (row.libavcodec57 == codecId && row.name != nullptr) return row.name;
    }
    return "UNKNOWN";
}

int toLibavcodec57SubtitleId(int linkedCodecId) {
    for (const SubtitleCodecRow& row : SubtitleCodecTable) {
        // AV_CODEC_ID_SUBRIP gives 0x17808, which getSubtitleCodecName turns into "SRip".
        if (row.enumerator == linkedCodecId) return row.libavcodec57;
    }
    return -1;
}
