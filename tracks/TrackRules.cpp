/*
 * Builds the audio and subtitle track lists of an opened input from its libavformat streams,
 * taking languages from the source its kind selects. trackSourceOf captures disc lookups in a
 * TrackSource (a Blu-ray clip handle, or a DVD's directory and main title set), which run later
 * per stream or section. Audio always comes from the streams; DVD subtitles come from the
 * attribute record alone, other subtitles from the streams. Record counts are clamped and language
 * texts bounded, so a malformed record is read within its arrays.
 */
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

// Caps on the record's audio and subtitle counts, whatever the record claims.
constexpr int kMaxAudioEntries = 8;
constexpr int kMaxSubtitleEntries = 32;

// The caller-supplied storage of the attribute service is larger than the record.
struct DvdAttributeStorage {
    zel::DvdAttributes record;
    // Pads the storage to the size the service may write, beyond the record itself.
    char tail[zel::kDvdAttributesStorage - sizeof(zel::DvdAttributes)];
};

// The text need not be terminated: "eng" then a null gives "eng", four non-null bytes give all
// four.
std::string boundedText(const char (&text)[4]) {
    return std::string(text, strnlen(text, 4));
}

// The service fills its own, larger storage; the record is its head.
bool readDvdAttributes(const std::string& directory, int titleSet, zel::DvdAttributes& attributes) {
    // Zeroed first; on failure the caller's record is left as it was.
    DvdAttributeStorage storage{};
    if (zel::getAttrByPath(&storage.record, directory.c_str(), titleSet) != 0) return false;
    attributes = storage.record;
    return true;
}

// A negative count gives 0, and 40 against a capacity of 32 gives 32.
int boundedCount(int32_t count, int capacity) {
    if (count < 0) return 0;
    return count < capacity ? count : capacity;
}

void addClipLanguage(const TrackSource& source, const AVStream* stream, TrackEntry& entry) {
    // The clip is asked by the low 16 bits of the stream id.
    auto streamId = static_cast<uint16_t>(stream->id & 0xffff);
    const char* code = source.clipLanguage(streamId);
    // Only a missing code is flagged; a code the table lacks adds no language and no flag.
    if (code == nullptr) {
        entry.clipLanguageMissing = true;
        return;
    }
    if (const char* name = lookupLanguageName(code)) entry.languages.emplace_back(name);
}

void addMetadataLanguages(const AVStream* stream, TrackEntry& entry) {
    const AVDictionaryEntry* tag = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX walks every tag; each key equal to "language" in any
    // case adds a language.
    while ((tag = av_dict_get(stream->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (strcasecmp(tag->key, "language") == 0) entry.languages.emplace_back(tag->value);
    }
}

// libavformat names a private-stream substream (AC-3, DTS, LPCM) by its substream id and an
// MPEG audio stream by its start code (0x1C0 + n); the disc names both by the one byte.
int vobStreamId(int avStreamId) {
    // Ids 0x100 to 0x1FF keep their low byte: 0x180 gives 0x80, 0x1C0 gives 0xC0; 0x20 stays 0x20.
    return (avStreamId & ~0xFF) == 0x100 ? avStreamId & 0xFF : avStreamId;
}

void addDvdAudioLanguage(const TrackSource& source, const AVStream* stream, TrackEntry& entry) {
    zel::DvdAttributes attributes;
    // The record is read again for each audio stream; when it cannot be read the entry has no
    // language.
    if (!source.dvdAttributes(attributes)) return;
    if (auto language = dvdAudioLanguage(attributes, vobStreamId(stream->id)))
        entry.languages.push_back(*language);
}

std::optional<std::string> audioCodecName(const AVStream* stream) {
    int applianceId = zel::ffmpegCodecIdConvert(stream->codecpar->codec_id);
    char name[16] = {0};
    if (zel::CodecIDToName(name, applianceId) != 0) return std::nullopt;
    // The buffer is zeroed and at most 15 bytes are taken, so the name ends within it.
    return std::string(name, strnlen(name, 15));
}

TrackEntry describeAudioStream(const TrackSource& source, const AVStream* stream, int ordinal) {
    TrackEntry entry;
    entry.index = ordinal;
    if (source.kind == TrackSource::kBluRay) {
        addClipLanguage(source, stream, entry);
    } else if (source.kind == TrackSource::kDvd) {
        addDvdAudioLanguage(source, stream, entry);
    } else {
        addMetadataLanguages(stream, entry);
    }
    entry.codec = audioCodecName(stream);
    return entry;
}

TrackEntry describeSubtitleStream(const TrackSource& source, const AVStream* stream, int ordinal) {
    TrackEntry entry;
    // A Blu-ray subtitle gets an index and its clip language but no codec.
    if (source.kind == TrackSource::kBluRay) {
        entry.index = ordinal;
        addClipLanguage(source, stream, entry);
        return entry;
    }
    int codecId = stream->codecpar->codec_id;
    // A stream without a codec still yields an entry, which counts and uses up an ordinal, but has
    // no index.
    if (codecId == AV_CODEC_ID_NONE) return entry;
    entry.index = ordinal;
    addMetadataLanguages(stream, entry);
    // A codec libavcodec 57 did not have maps to -1 and so to "UNKNOWN".
    entry.codec = getSubtitleCodecName(toLibavcodec57SubtitleId(codecId));
    return entry;
}

// One entry per stream of `type`, in stream order; the ordinal counts within that type.
template <typename Describe>
TrackList describeStreams(const AVFormatContext* context, AVMediaType type, Describe describe) {
    TrackList tracks;
    // The ordinal is the list's size before the push: audio, video, audio gives 0 and 1.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == type)
            tracks.push_back(describe(stream, static_cast<int>(tracks.size())));
    }
    return tracks;
}

TrackList describeDvdSubtitles(const TrackSource& source) {
    zel::DvdAttributes attributes;
    // An unreadable record gives no subtitle tracks at all.
    if (!source.dvdAttributes(attributes)) return {};
    return dvdSubtitleTracks(attributes);
}

}  // namespace

std::optional<std::string> dvdAudioLanguage(const zel::DvdAttributes& attributes, int streamId) {
    if (streamId < 0) return std::nullopt;
    int count = boundedCount(attributes.audioCount, kMaxAudioEntries);
    for (int k = 0; k < count; ++k) {
        // The first entry carrying the id wins; later duplicates are ignored.
        if (attributes.audio[k].number == streamId)
            return boundedText(attributes.audio[k].languageText);
    }
    return std::nullopt;
}

TrackList dvdSubtitleTracks(const zel::DvdAttributes& attributes) {
    TrackList tracks;
    int count = boundedCount(attributes.subtitleCount, kMaxSubtitleEntries);
    for (int k = 0; k < count; ++k) {
        const zel::DvdStreamEntry& subtitle = attributes.subtitles[k];
        // The entry's own stream number is the index; no codec is set.
        tracks.push_back(TrackEntry{subtitle.number, {boundedText(subtitle.languageText)}, {}});
    }
    return tracks;
}

TrackSource trackSourceOf(const ZelMediaFileHandle& handle) {
    TrackSource source;
    if (handle.isBD()) {
        source.kind = TrackSource::kBluRay;
        void* clip = handle.getClipHandle();
        source.clipLanguage = [clip](uint16_t streamId) {
            return zel::getLanguageFromClip(clip, streamId);
        };
    } else if (handle.isDVD()) {
        source.kind = TrackSource::kDvd;
        // Directory and title set are fixed when the source is built; the record itself is read on
        // each call.
        std::string directory = discDirectory(handle.getPath());
        int titleSet = handle.getMainVTSNo();
        source.dvdAttributes = [directory, titleSet](zel::DvdAttributes& attributes) {
            return readDvdAttributes(directory, titleSet, attributes);
        };
    }
    return source;
}

TrackList describeAudioTracks(const TrackSource& source, const AVFormatContext* context) {
    return describeStreams(context, AVMEDIA_TYPE_AUDIO, [&](const AVStream* stream, int ordinal) {
        return describeAudioStream(source, stream, ordinal);
    });
}

TrackList describeSubtitleTracks(const TrackSource& source, const AVFormatContext* context) {
    // DVD subtitles ignore the streams entirely.
    if (source.kind == TrackSource::kDvd) return describeDvdSubtitles(source);
    return describeStreams(context, AVMEDIA_TYPE_SUBTITLE,
                           [&](const AVStream* stream, int ordinal) {
                               return describeSubtitleStream(source, stream, ordinal);
                           });
}
