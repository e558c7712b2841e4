// Audio codec naming: FFmpeg's identifiers map onto a stable numbering of our own, so the
// names never move when the linked FFmpeg renumbers its enumerators. Codecs without a row
// of their own are still named, after libavcodec's own short name (see derivedName).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavcodec/codec_id.h>
}

#include "services/MediaServices.h"

namespace zel {
namespace {

struct AudioCodecRow {
    AVCodecID ffmpegId;
    int applianceId;
    const char* name;
};

constexpr int kUnknownCodec = 0;
// Identifiers of codecs without a row: this base plus libavcodec's identifier, far above
// every row's identifier.
constexpr int kDerivedBase = 0x1000000;
constexpr size_t kMaxName = 15;

// Appliance identifiers are part of the contract: append rows, never renumber.
const AudioCodecRow kAudioCodecs[] = {
    {AV_CODEC_ID_AAC, 1, "AAC"},
    {AV_CODEC_ID_AAC_LATM, 2, "AAC_LATM"},
    {AV_CODEC_ID_AC3, 3, "AC3"},
    {AV_CODEC_ID_EAC3, 4, "EAC3"},
    {AV_CODEC_ID_DTS, 5, "DTS"},
    {AV_CODEC_ID_TRUEHD, 6, "TRUEHD"},
    {AV_CODEC_ID_MLP, 7, "MLP"},
    {AV_CODEC_ID_MP1, 8, "MP1"},
    {AV_CODEC_ID_MP2, 9, "MP2"},
    {AV_CODEC_ID_MP3, 10, "MP3"},
    {AV_CODEC_ID_FLAC, 11, "FLAC"},
    {AV_CODEC_ID_ALAC, 12, "ALAC"},
    {AV_CODEC_ID_VORBIS, 13, "VORBIS"},
    {AV_CODEC_ID_OPUS, 14, "OPUS"},
    {AV_CODEC_ID_PCM_S16LE, 15, "PCM_S16LE"},
    {AV_CODEC_ID_PCM_S16BE, 16, "PCM_S16BE"},
    {AV_CODEC_ID_PCM_U8, 17, "PCM_U8"},
    {AV_CODEC_ID_PCM_S24LE, 18, "PCM_S24LE"},
    {AV_CODEC_ID_PCM_S24BE, 19, "PCM_S24BE"},
    {AV_CODEC_ID_PCM_S32LE, 20, "PCM_S32LE"},
    {AV_CODEC_ID_PCM_S32BE, 21, "PCM_S32BE"},
    {AV_CODEC_ID_PCM_F32LE, 22, "PCM_F32LE"},
    {AV_CODEC_ID_PCM_F32BE, 23, "PCM_F32BE"},
    {AV_CODEC_ID_PCM_F64LE, 24, "PCM_F64LE"},
    {AV_CODEC_ID_PCM_ALAW, 25, "PCM_ALAW"},
    {AV_CODEC_ID_PCM_MULAW, 26, "PCM_MULAW"},
    {AV_CODEC_ID_PCM_BLURAY, 27, "LPCM_BD"},
    {AV_CODEC_ID_PCM_DVD, 28, "LPCM_DVD"},
    {AV_CODEC_ID_WMAV1, 29, "WMAV1"},
    {AV_CODEC_ID_WMAV2, 30, "WMAV2"},
    {AV_CODEC_ID_WMAPRO, 31, "WMAPRO"},
    {AV_CODEC_ID_WMALOSSLESS, 32, "WMALOSSLESS"},
    {AV_CODEC_ID_AMR_NB, 33, "AMR_NB"},
    {AV_CODEC_ID_AMR_WB, 34, "AMR_WB"},
    {AV_CODEC_ID_COOK, 35, "COOK"},
    {AV_CODEC_ID_APE, 36, "APE"},
    {AV_CODEC_ID_WAVPACK, 37, "WAVPACK"},
    {AV_CODEC_ID_TTA, 38, "TTA"},
    {AV_CODEC_ID_SPEEX, 39, "SPEEX"},
    {AV_CODEC_ID_ADPCM_IMA_WAV, 40, "ADPCM_IMA_WAV"},
    {AV_CODEC_ID_ADPCM_MS, 41, "ADPCM_MS"},
    {AV_CODEC_ID_DSD_LSBF, 42, "DSD"},
    {AV_CODEC_ID_DSD_MSBF, 43, "DSD"},
    {AV_CODEC_ID_GSM, 44, "GSM"},
    {AV_CODEC_ID_QCELP, 45, "QCELP"},
    {AV_CODEC_ID_RA_144, 46, "RA_144"},
    {AV_CODEC_ID_RA_288, 47, "RA_288"},
    {AV_CODEC_ID_ATRAC3, 48, "ATRAC3"},
    {AV_CODEC_ID_PCM_S8, 49, "PCM_S8"},
    {AV_CODEC_ID_PCM_S24DAUD, 50, "PCM_S24DAUD"},
};

const AVCodecDescriptor* audioDescriptor(int avCodecId) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(static_cast<AVCodecID>(avCodecId));
    return descriptor && descriptor->type == AVMEDIA_TYPE_AUDIO && descriptor->name ? descriptor
                                                                                    : nullptr;
}

// libavcodec's short name in capitals, with "_" for any other sign than a letter or digit;
// a longer one than the name field holds loses its underscores, and what is still too long
// is cut.
void derivedName(const char* libraryName, char* name) {
    std::string upper;
    for (const char* c = libraryName; *c; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        upper += std::isalnum(byte) ? static_cast<char>(std::toupper(byte)) : '_';
    }
    if (upper.size() > kMaxName)
        upper.erase(std::remove(upper.begin(), upper.end(), '_'), upper.end());
    upper.resize(std::min(upper.size(), kMaxName));
    std::memcpy(name, upper.c_str(), upper.size() + 1);
}

}  // namespace

int ffmpegCodecIdConvert(int avCodecId) {
    for (const AudioCodecRow& row : kAudioCodecs) {
        if (row.ffmpegId == avCodecId) return row.applianceId;
    }
    if (audioDescriptor(avCodecId) != nullptr) return kDerivedBase + avCodecId;
    return kUnknownCodec;
}

int CodecIDToName(char* name, int codecId) {
    if (name == nullptr || codecId == kUnknownCodec) return -1;
    for (const AudioCodecRow& row : kAudioCodecs) {
        if (row.applianceId != codecId) continue;
        std::strncpy(name, row.name, kMaxName);
        name[kMaxName] = '\0';
        return 0;
    }
    if (codecId <= kDerivedBase) return -1;
    const AVCodecDescriptor* descriptor = audioDescriptor(codecId - kDerivedBase);
    if (descriptor == nullptr) return -1;
    derivedName(descriptor->name, name);
    return 0;
}

}  // namespace zel
