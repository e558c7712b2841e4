#include "tracks/TrackRules.h"

#include <strings.h>

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/ZelMediaFileHandle.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"
#include "tracks/LanguageTable.h"
#include "tracks/SubtitleCodecName.h"

namespace {

constexpr int kMaxAudioEntries = 8;
constexpr int kMaxSubtitleEntries = 32;

// The caller-supplied storage of the attribute service is larger than the record.
struct DvdAttributeStorage {
    zel::DvdAttributes record;
    char tail[zel::kDvdAttributesStorage - sizeof(zel::DvdAttributes)];
};

std::string boundedText(const char (&text)[4]) {
    return std::string(text, strnlen(text, 4));
}

int boundedCount(int32_t count, int capacity) {
    if (count < 0) return 0;
    return count < capacity ? count : capacity;
}

bool readDvdAttributes(const ZelMediaFileHandle& handle, DvdAttributeStorage& storage) {
    std::string directory = discDirectory(handle.getPath());
    return zel::getAttrByPath(&storage.record, directory.c_str(), handle.getMainVTSNo()) == 0;
}

void addClipLanguage(const ZelMediaFileHandle& handle, const AVStream* stream, TrackEntry& entry,
                     DebugSite site, const char* function, const char* message) {
    auto streamId = static_cast<uint16_t>(stream->id & 0xffff);
    const char* code = zel::getLanguageFromClip(handle.getClipHandle(), streamId);
    if (code == nullptr) {
        zel::zelDebugUtilWrapperPrint(5, 0, site.source, site.line, function, "%s", message);
        return;
    }
    if (const char* name = lookupLanguageName(code)) entry.languages.emplace_back(name);
}

void addMetadataLanguages(const AVStream* stream, TrackEntry& entry) {
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(stream->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (strcasecmp(tag->key, "language") == 0) entry.languages.emplace_back(tag->value);
    }
}

void addDvdAudioLanguage(const ZelMediaFileHandle& handle, int ordinal, TrackEntry& entry) {
    DvdAttributeStorage storage;
    if (!readDvdAttributes(handle, storage)) return;
    if (auto language = dvdAudioLanguage(storage.record, ordinal))
        entry.languages.push_back(*language);
}

std::optional<std::string> audioCodecName(const AVStream* stream) {
    int applianceId = zel::ffmpegCodecIdConvert(stream->codecpar->codec_id);
    char name[16] = {0};
    if (zel::CodecIDToName(name, applianceId) != 0) return std::nullopt;
    return std::string(name, strnlen(name, 15));
}

TrackEntry describeAudioStream(const ZelMediaFileHandle& handle, const AVStream* stream,
                               int ordinal, DebugSite site) {
    TrackEntry entry;
    entry.index = ordinal;
    if (handle.isBD()) {
        addClipLanguage(handle, stream, entry, site, "genAudioTracks",
                        "getLanguageFromClip() failed.\n");
    } else if (handle.isDVD()) {
        addDvdAudioLanguage(handle, ordinal, entry);
    } else {
        addMetadataLanguages(stream, entry);
    }
    entry.codec = audioCodecName(stream);
    return entry;
}

TrackEntry describeSubtitleStream(const ZelMediaFileHandle& handle, const AVStream* stream,
                                  int ordinal, DebugSite site) {
    TrackEntry entry;
    if (handle.isBD()) {
        entry.index = ordinal;
        addClipLanguage(handle, stream, entry, site, "genSubtitleTracks",
                        "getLanguageFromClip failed\n");
        return entry;
    }
    int codecId = stream->codecpar->codec_id;
    if (codecId == AV_CODEC_ID_NONE) return entry;
    entry.index = ordinal;
    addMetadataLanguages(stream, entry);
    entry.codec = getSubtitleCodecName(toLibavcodec57SubtitleId(codecId));
    return entry;
}

// One entry per stream of `type`, in stream order; the ordinal counts within that type.
template <typename Describe>
TrackList describeStreams(const AVFormatContext* context, AVMediaType type, Describe describe) {
    TrackList tracks;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == type)
            tracks.push_back(describe(stream, static_cast<int>(tracks.size())));
    }
    return tracks;
}

TrackList describeDvdSubtitles(const ZelMediaFileHandle& handle) {
    DvdAttributeStorage storage;
    if (!readDvdAttributes(handle, storage)) return {};
    return dvdSubtitleTracks(storage.record);
}

}  // namespace

std::optional<std::string> dvdAudioLanguage(const zel::DvdAttributes& attributes, int ordinal) {
    if (ordinal < 0 || ordinal >= boundedCount(attributes.audioCount, kMaxAudioEntries))
        return std::nullopt;
    return boundedText(attributes.audio[ordinal].languageText);
}

TrackList dvdSubtitleTracks(const zel::DvdAttributes& attributes) {
    TrackList tracks;
    int count = boundedCount(attributes.subtitleCount, kMaxSubtitleEntries);
    for (int k = 0; k < count; ++k) {
        const zel::DvdStreamEntry& subtitle = attributes.subtitles[k];
        tracks.push_back(TrackEntry{subtitle.number, {boundedText(subtitle.languageText)}, {}});
    }
    return tracks;
}

TrackList describeAudioTracks(const ZelMediaFileHandle& handle, const AVFormatContext* context,
                              DebugSite clipFailure) {
    return describeStreams(context, AVMEDIA_TYPE_AUDIO, [&](const AVStream* stream, int ordinal) {
        return describeAudioStream(handle, stream, ordinal, clipFailure);
    });
}

TrackList describeSubtitleTracks(const ZelMediaFileHandle& handle, const AVFormatContext* context,
                                 DebugSite clipFailure) {
    if (handle.isDVD()) return describeDvdSubtitles(handle);
    return describeStreams(context, AVMEDIA_TYPE_SUBTITLE,
                           [&](const AVStream* stream, int ordinal) {
                               return describeSubtitleStream(handle, stream, ordinal, clipFailure);
                           });
}
