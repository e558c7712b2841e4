// Language names, codec names and the audio and subtitle rules.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
}

#include "base/LocalOpen.h"
#include "media/ZelMediaFileHandle.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"
#include "tests/support/RunTool.h"
#include "tracks/LanguageTable.h"
#include "tracks/SubtitleCodecName.h"
#include "tracks/TrackRules.h"

namespace {

// ---- Language names ------------------------------------------------------------------

TEST(LanguageTable, HasItsRowsInOrderAndEveryCodeOnce) {
    int rows = 0;
    std::set<std::string> codes;
    while (LanguageTable[rows].code != nullptr) {
        const std::string code = LanguageTable[rows].code;
        EXPECT_EQ(code.size(), 3u);
        EXPECT_TRUE(codes.insert(code).second) << code;
        ++rows;
    }
    EXPECT_EQ(rows, kLanguageRowCount);
    EXPECT_EQ(LanguageTable[rows].name, nullptr);
    EXPECT_STREQ(LanguageTable[0].code, "abk");
    EXPECT_STREQ(LanguageTable[kLanguageRowCount - 1].code, "zun");
    // dan keeps the place of its English name, between dak and day.
    for (int i = 1; i + 1 < rows; ++i) {
        if (std::string(LanguageTable[i].code) != "dan") continue;
        EXPECT_STREQ(LanguageTable[i - 1].code, "dak");
        EXPECT_STREQ(LanguageTable[i + 1].code, "day");
    }
}

struct LookupCase {
    const char* key;
    const char* name;  // null: nothing found
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.key;
}

class LanguageLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(LanguageLookup, GivesTheTabledName) {
    const char* found = lookupLanguageName(GetParam().key);
    if (GetParam().name == nullptr) {
        EXPECT_EQ(found, nullptr) << GetParam().key;
    } else {
        ASSERT_NE(found, nullptr) << GetParam().key;
        EXPECT_STREQ(found, GetParam().name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageLookup,
    testing::Values(
        LookupCase{"eng", "English"}, LookupCase{"fre", "Français"}, LookupCase{"fra", "Français"},
        LookupCase{"chi", "中文"}, LookupCase{"zho", "中文"}, LookupCase{"jpn", "日本語"},
        LookupCase{"kor", "한국어"}, LookupCase{"und", "Undetermined"},
        LookupCase{"mul", "Multiple languages"}, LookupCase{"dan", "Dansk"},
        LookupCase{"dut", "Nederlands"}, LookupCase{"nld", "Nederlands"},
        LookupCase{"fin", "Suomi"}, LookupCase{"ger", "Deutsch"}, LookupCase{"deu", "Deutsch"},
        LookupCase{"ind", "Bahasa"}, LookupCase{"ita", "Italiano"}, LookupCase{"nor", "Norsk"},
        LookupCase{"por", "Português"}, LookupCase{"spa", "Español"}, LookupCase{"swe", "Svenska"},
        LookupCase{"cpe", "Creoles and pidgins,"}, LookupCase{"cpf", "Creoles and pidgins,"},
        LookupCase{"cpp", "Creoles and pidgins,"}, LookupCase{"ina", "Interlingua (International"},
        LookupCase{"scr", "Croatian"}, LookupCase{"hrv", "Croatian"}, LookupCase{"scc", "Serbian"},
        LookupCase{"srp", "Serbian"}, LookupCase{"mol", "Moldavian"},
        LookupCase{"gwi", "Gwich\u2019in"}, LookupCase{"gre", "Greek"}, LookupCase{"ell", "Greek"},
        LookupCase{"nob", "Norwegian Bokmal"}, LookupCase{"vol", "Volapuk"},
        LookupCase{"pro", "Provencal"}, LookupCase{"nds", "Saxon"}, LookupCase{"glg", "Gallegan"},
        LookupCase{"dum", "Dutch, Middle (ca. 1050-1350)"}, LookupCase{"egy", "Egyptian (Ancient)"},
        LookupCase{"grc", "Greek, Ancient (to 1453)"},
        LookupCase{"peo", "Persian, Old (ca.600-400 B.C.)"},
        LookupCase{"ota", "Turkish, Ottoman (1500-1928)"},
        LookupCase{"luo", "Luo (Kenya and Tanzania)"}, LookupCase{"tog", "Tonga (Nyasa)"},
        LookupCase{"den", "Slave (Athapascan)"}, LookupCase{"alb", "Albanian"},
        LookupCase{"sqi", "Albanian"}, LookupCase{"wel", "Welsh"}, LookupCase{"cym", "Welsh"},
        LookupCase{"eng-US", "English"}, LookupCase{"ENG", nullptr}, LookupCase{"Eng", nullptr},
        LookupCase{"en", nullptr}, LookupCase{"e", nullptr}, LookupCase{"", nullptr},
        LookupCase{"qaa", nullptr}, LookupCase{"xyz", nullptr}));

// Outside the tabled exceptions every name is plain ASCII.
TEST(LanguageTable, OnlyTheTabledRowsLeaveAscii) {
    const std::set<std::string> nonAscii = {"chi", "zho", "fre", "fra", "jpn",
                                            "kor", "por", "spa", "gwi"};
    for (const LanguageRow* row = LanguageTable; row->code; ++row) {
        bool ascii = true;
        for (const char* c = row->name; *c; ++c) ascii &= static_cast<unsigned char>(*c) < 0x80;
        EXPECT_EQ(ascii, nonAscii.count(row->code) == 0) << row->code;
    }
}

// ---- Subtitle codec names -------------------------------------------------------------

TEST(SubtitleCodecName, TableAndBoundaries) {
    const std::pair<int, const char*> cases[] = {{0x17000, "DVD_SUB"},
                                                 {0x17001, "DVB_SUB"},
                                                 {0x17002, "TEXT"},
                                                 {0x17003, "XSUB"},
                                                 {0x17004, "SSA"},
                                                 {0x17005, "MOV_TEXT"},
                                                 {0x17006, "PGS"},
                                                 {0x17007, "DVB_TEL"},
                                                 {0x17008, "SRT"},
                                                 {0x17800, "mDVD"},
                                                 {0x17801, "c608"},
                                                 {0x17802, "JSUB"},
                                                 {0x17803, "SAMI"},
                                                 {0x17804, "RTXT"},
                                                 {0x17805, "UNKNOWN"},
                                                 {0x17806, "SbV1"},
                                                 {0x17807, "SubV"},
                                                 {0x17808, "SRip"},
                                                 {0x17809, "WVTT"},
                                                 {0x1780a, "MPL2"},
                                                 {0x1780b, "VPlr"},
                                                 {0x1780c, "PhJS"},
                                                 {0x1780d, "ASS"},
                                                 {0x17009, "UNKNOWN"},
                                                 {0x1780e, "UNKNOWN"},
                                                 {0x16fff, "UNKNOWN"},
                                                 {0x177ff, "UNKNOWN"},
                                                 {0, "UNKNOWN"},
                                                 {-1, "UNKNOWN"},
                                                 {AV_CODEC_ID_H264, "UNKNOWN"},
                                                 {AV_CODEC_ID_AAC, "UNKNOWN"}};
    for (const auto& [id, name] : cases)
        EXPECT_EQ(getSubtitleCodecName(id), name) << std::hex << id;
}

// The table against the linked libavcodec: every row is a subtitle codec; the first block kept
// its numbers and the second its order when later versions renumbered it; each enumerator
// reaches its row's name; a subtitle codec the table lacks is unknown.
TEST(SubtitleCodecName, TableAgreesWithTheLinkedLibrary) {
    std::set<int> tabled;
    for (int k = 0; k < kSubtitleCodecRows; ++k) {
        const SubtitleCodecRow& row = SubtitleCodecTable[k];
        tabled.insert(row.enumerator);
        EXPECT_EQ(avcodec_get_type(row.enumerator), AVMEDIA_TYPE_SUBTITLE)
            << std::hex << row.libavcodec57;
        if (row.libavcodec57 < 0x17800) {
            EXPECT_EQ(static_cast<int>(row.enumerator), row.libavcodec57);
        } else if (k > 0 && SubtitleCodecTable[k - 1].libavcodec57 >= 0x17800) {
            EXPECT_EQ(row.libavcodec57, SubtitleCodecTable[k - 1].libavcodec57 + 1);
            EXPECT_GT(row.enumerator, SubtitleCodecTable[k - 1].enumerator);
        }
        EXPECT_EQ(getSubtitleCodecName(toLibavcodec57SubtitleId(row.enumerator)),
                  row.name ? row.name : "UNKNOWN");
    }
    for (const AVCodecDescriptor* codec = nullptr; (codec = avcodec_descriptor_next(codec));) {
        if (codec->type != AVMEDIA_TYPE_SUBTITLE || tabled.count(codec->id)) continue;
        EXPECT_EQ(toLibavcodec57SubtitleId(codec->id), -1) << codec->name;
        EXPECT_EQ(getSubtitleCodecName(toLibavcodec57SubtitleId(codec->id)), "UNKNOWN");
    }
}

// ---- Audio codec naming ---------------------------------------------------------------

TEST(CodecNaming, AudioCodecsHaveShortStableNames) {
    const std::pair<AVCodecID, const char*> cases[] = {
        {AV_CODEC_ID_AAC, "AAC"},          {AV_CODEC_ID_AC3, "AC3"},
        {AV_CODEC_ID_EAC3, "EAC3"},        {AV_CODEC_ID_DTS, "DTS"},
        {AV_CODEC_ID_TRUEHD, "TRUEHD"},    {AV_CODEC_ID_MP2, "MP2"},
        {AV_CODEC_ID_MP3, "MP3"},          {AV_CODEC_ID_FLAC, "FLAC"},
        {AV_CODEC_ID_OPUS, "OPUS"},        {AV_CODEC_ID_PCM_BLURAY, "LPCM_BD"},
        {AV_CODEC_ID_PCM_DVD, "LPCM_DVD"}, {AV_CODEC_ID_WMALOSSLESS, "WMALOSSLESS"}};
    for (const auto& [ffmpeg, name] : cases) {
        char buffer[16] = {0};
        ASSERT_EQ(zel::CodecIDToName(buffer, zel::ffmpegCodecIdConvert(ffmpeg)), 0) << name;
        EXPECT_STREQ(buffer, name);
    }
    char buffer[16] = {0};
    EXPECT_NE(zel::CodecIDToName(buffer, zel::ffmpegCodecIdConvert(AV_CODEC_ID_H264)), 0);
    EXPECT_NE(zel::CodecIDToName(buffer, zel::ffmpegCodecIdConvert(AV_CODEC_ID_SUBRIP)), 0);
    EXPECT_NE(zel::CodecIDToName(buffer, 99999), 0);
    EXPECT_NE(zel::CodecIDToName(buffer, 0x1000000 + AV_CODEC_ID_H264), 0);
}

// Codecs without a row of their own are named after libavcodec's short name: in capitals,
// without underscores when it would not fit otherwise.
TEST(CodecNaming, CodecsWithoutARowTakeTheLibraryName) {
    const std::pair<AVCodecID, const char*> cases[] = {
        {AV_CODEC_ID_DSD_LSBF_PLANAR, "DSD_LSBF_PLANAR"},
        {AV_CODEC_ID_ADPCM_IMA_QT, "ADPCM_IMA_QT"},
        {AV_CODEC_ID_PCM_F64BE, "PCM_F64BE"},
        {AV_CODEC_ID_NELLYMOSER, "NELLYMOSER"},
        {AV_CODEC_ID_ADPCM_SWF, "ADPCM_SWF"},
        {AV_CODEC_ID_ADPCM_G722, "ADPCM_G722"},
        {AV_CODEC_ID_PCM_S16LE_PLANAR, "PCMS16LEPLANAR"},
        {AV_CODEC_ID_ADPCM_IMA_EA_SEAD, "ADPCMIMAEASEAD"},
        {AV_CODEC_ID_ACELP_KELVIN, "ACELP_KELVIN"}};
    for (const auto& [ffmpeg, name] : cases) {
        char buffer[16] = {0};
        ASSERT_EQ(zel::CodecIDToName(buffer, zel::ffmpegCodecIdConvert(ffmpeg)), 0) << name;
        EXPECT_STREQ(buffer, name);
    }
}

// Every audio codec the linked libavcodec knows has a name that fits, and two codecs share
// a name only where the table gives both one on purpose.
TEST(CodecNaming, EveryAudioCodecOfTheLinkedLibraryIsNamed) {
    std::map<std::string, std::set<std::string>> codecsByName;
    int audioCodecs = 0;
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d != nullptr;
         d = avcodec_descriptor_next(d)) {
        if (d->type != AVMEDIA_TYPE_AUDIO) continue;
        ++audioCodecs;
        char buffer[16];
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(zel::CodecIDToName(buffer, zel::ffmpegCodecIdConvert(d->id)), 0) << d->name;
        ASSERT_EQ(buffer[15], '\0') << d->name;
        size_t length = std::strlen(buffer);
        EXPECT_GT(length, 0u) << d->name;
        for (size_t i = 0; i < length; ++i)
            EXPECT_TRUE(std::isupper(buffer[i]) || std::isdigit(buffer[i]) || buffer[i] == '_')
                << d->name << " -> " << buffer;
        codecsByName[buffer].insert(d->name);
    }
    EXPECT_GT(audioCodecs, 100);
    for (const auto& [name, codecs] : codecsByName) {
        if (name == "DSD") {
            EXPECT_EQ(codecs, (std::set<std::string>{"dsd_lsbf", "dsd_msbf"}));
        } else {
            EXPECT_EQ(codecs.size(), 1u) << name << " names " << codecs.size() << " codecs";
        }
    }
}

// ---- The rules on real inputs ---------------------------------------------------------

struct Opened {
    explicit Opened(const std::string& path) : handle(path.c_str()) {
        status = handle.resolvePath();
        if (status == 0) status = handle.AVOpen(handle.getMediaPath().c_str(), &context);
    }
    ~Opened() { closeInput(&context); }
    ZelMediaFileHandle handle;
    AVFormatContext* context = nullptr;
    int status = -1;
};

std::string describe(const TrackList& tracks) {
    std::string text;
    for (const TrackEntry& entry : tracks) {
        text += "[";
        if (entry.index) text += std::to_string(*entry.index);
        for (const std::string& language : entry.languages) text += "|" + language;
        if (entry.codec) text += "|" + *entry.codec;
        text += "]";
    }
    return text;
}

struct RuleCase {
    const char* name;
    const char* input;
    const char* audio;
    const char* subtitles;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class RulesOnInputs : public testing::TestWithParam<RuleCase> {};

TEST_P(RulesOnInputs, DescribeEachTrack) {
    Opened opened(fixture(GetParam().input));
    ASSERT_EQ(opened.status, 0);
    const TrackSource source = trackSourceOf(opened.handle);
    EXPECT_EQ(describe(describeAudioTracks(source, opened.context)), GetParam().audio);
    EXPECT_EQ(describe(describeSubtitleTracks(source, opened.context)), GetParam().subtitles);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RulesOnInputs,
    testing::Values(
        // video, audio, subtitle, audio, subtitle: ordinals within each kind.
        RuleCase{"MixedOrder", "mixed.mkv", "[0|eng|AAC][1|ger|AC3]", "[0|fre|SRip][1|ASS]"},
        // Metadata as stored, not a name; a stream without language; mov_text.
        RuleCase{"Mp4", "tracks.mp4", "[0|eng|AAC][1|und|AAC][2|spa|AAC]",
                 "[0|ita|MOV_TEXT][1|jpn|MOV_TEXT]"},
        RuleCase{"KeyInCapitals", "capitals.mkv", "[0|por|MP2]", ""},
        // A subtitle stream with codec identifier 0 is an empty entry that still counts.
        RuleCase{"CodecIdZero", "subs_unknown.mkv", "", "[0|SRip][][2|eng|ASS]"},
        // Blu-ray: names through the table; capitals, a local code and a missing entry give
        // no language; subtitles carry no codec.
        RuleCase{"BluRay", "MyBD", "[0|English|AC3][1|Français|AC3][2|AC3][3|AC3][4|AC3]",
                 "[0|Deutsch][1]"},
        // The main title opens with a 1 s clip: the tracks are the feature clip's.
        RuleCase{"BluRayOpeningWithAShortClip", "BD_INTRO",
                 "[0|English|AC3][1|Français|AC3][2|AC3][3|AC3][4|AC3]", "[0|Deutsch][1]"},
        // DVD: languages as the IFO stores them; subtitles numbered by the disc.
        RuleCase{"Dvd", "MyDVD", "[0|de|AC3][1|es|AC3]", "[1|it][2|ja]"},
        // The VOB's order (MPEG 0xC0, AC-3 0x80, AC-3 0x81, LPCM 0xA0) is not the title
        // set's (AC-3 en = 0x81, LPCM fr, MPEG de, AC-3 it = 0x80): languages follow the id.
        RuleCase{"DvdStreamsOutOfOrder", "DVD_STREAMS",
                 "[0|de|MP2][1|it|AC3][2|en|AC3][3|fr|LPCM_DVD]", ""},
        // One audio entry for two audio streams; a subpicture without a language.
        RuleCase{"DvdEdited", "DVD_EDITED", "[0|de|AC3][1|AC3]", "[1|it][2|]"},
        // A listed stream that first appears 850 KB into the VOB is still found.
        RuleCase{"DvdAudioAppearingLate", "DVD_LATE_AUDIO", "[0|en|AC3][1|fr|AC3]", ""},
        // A listed stream (0x82) that never appears: the probe goes on to its limit, and
        // finds the unlisted 0x81 that appears late, without a language.
        RuleCase{"DvdListedAudioNeverAppears", "DVD_LISTED_MISSING", "[0|en|AC3][1|AC3]", ""},
        RuleCase{"AudioOnly", "audio_only.m4a", "[0|und|AAC]", ""}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// A Blu-ray title in memory: one audio and one subtitle stream, whose languages come from the
// clip lookup the case passes in.
struct BluRayRuleCase {
    const char* name;
    const char* clipCode;  // null: the clip has no entry for the stream
    std::vector<std::string> languages;
};

void PrintTo(const BluRayRuleCase& c, std::ostream* os) {
    *os << c.name;
}

class BluRayRules : public testing::TestWithParam<BluRayRuleCase> {};

TEST_P(BluRayRules, LanguageFromTheClipByStreamId) {
    AVFormatContext* context = avformat_alloc_context();
    ASSERT_NE(context, nullptr);
    const std::pair<AVMediaType, AVCodecID> streams[] = {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264},
                                                         {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3},
                                                         {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_NONE}};
    for (const auto& [type, codec] : streams) {
        AVStream* stream = avformat_new_stream(context, nullptr);
        stream->id = 0x11000 + static_cast<int>(context->nb_streams);  // the clip sees 16 bits
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = codec;
    }
    std::vector<uint16_t> asked;
    TrackSource source;
    source.kind = TrackSource::kBluRay;
    source.clipLanguage = [&](uint16_t streamId) {
        asked.push_back(streamId);
        return GetParam().clipCode;
    };
    TrackList audio = describeAudioTracks(source, context);
    TrackList subtitles = describeSubtitleTracks(source, context);
    avformat_free_context(context);

    EXPECT_EQ(asked, (std::vector<uint16_t>{0x1002, 0x1003}));
    const bool missing = GetParam().clipCode == nullptr;
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].index, 0);
    EXPECT_EQ(audio[0].languages, GetParam().languages);
    EXPECT_EQ(audio[0].codec, "AC3");
    EXPECT_EQ(audio[0].clipLanguageMissing, missing);
    // A Blu-ray subtitle counts whatever its codec, and never carries one.
    ASSERT_EQ(subtitles.size(), 1u);
    EXPECT_EQ(subtitles[0].index, 0);
    EXPECT_EQ(subtitles[0].languages, GetParam().languages);
    EXPECT_EQ(subtitles[0].codec, std::nullopt);
    EXPECT_EQ(subtitles[0].clipLanguageMissing, missing);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BluRayRules,
    testing::Values(BluRayRuleCase{"Tabled", "fre", {"Français"}},
                    BluRayRuleCase{"TabledEnglish", "eng", {"English"}},
                    BluRayRuleCase{"Capitals", "ENG", {}}, BluRayRuleCase{"LocalCode", "qaa", {}},
                    BluRayRuleCase{"Empty", "", {}}, BluRayRuleCase{"NoEntry", nullptr, {}}),
    [](const testing::TestParamInfo<BluRayRuleCase>& info) { return info.param.name; });

// Whatever the counts of an attribute record say, it is read within its 8 audio and 32
// subtitle entries and 4 bytes of language text; audio entries are found by stream id.
TEST(TrackRules, DvdAttributesAreReadWithinBounds) {
    zel::DvdAttributes attributes;
    std::memset(&attributes, 'x', sizeof attributes);
    attributes.audioCount = 1000;
    attributes.subtitleCount = 1000;
    for (int k = 0; k < 8; ++k) attributes.audio[k].number = 0x80 + k;
    for (int k = 0; k < 32; ++k) attributes.subtitles[k].number = k + 1;
    TrackList subtitles = dvdSubtitleTracks(attributes);
    ASSERT_EQ(subtitles.size(), 32u);
    EXPECT_EQ(*subtitles[31].index, 32);
    EXPECT_EQ(subtitles[0].languages, std::vector<std::string>{"xxxx"});
    EXPECT_EQ(dvdAudioLanguage(attributes, 0x87), "xxxx");
    // A ninth audio entry would lie where the first subtitle entry is.
    attributes.subtitles[0].number = 0x88;
    EXPECT_EQ(dvdAudioLanguage(attributes, 0x88), std::nullopt);
    EXPECT_EQ(dvdAudioLanguage(attributes, 0xC0), std::nullopt);

    attributes.audioCount = -3;
    attributes.subtitleCount = -3;
    EXPECT_TRUE(dvdSubtitleTracks(attributes).empty());
    EXPECT_EQ(dvdAudioLanguage(attributes, 0x80), std::nullopt);

    // Entries below the count only; the first entry with the id counts; -1 is no stream.
    attributes.audioCount = 3;
    attributes.audio[0].number = -1;
    attributes.audio[1].number = 0xA0;
    std::memcpy(attributes.audio[1].languageText, "fr\0x", 4);
    attributes.audio[2].number = 0xA0;
    std::memcpy(attributes.audio[2].languageText, "de\0x", 4);
    attributes.audio[3].number = 0xC0;
    EXPECT_EQ(dvdAudioLanguage(attributes, 0xA0), "fr");
    EXPECT_EQ(dvdAudioLanguage(attributes, -1), std::nullopt);
    EXPECT_EQ(dvdAudioLanguage(attributes, 0xC0), std::nullopt);
}

// Several "language" entries on one stream, as a container may carry them: the rules keep
// every one, in the dictionary's order.
TEST(TrackRules, EveryLanguageEntryOfAStreamIsKept) {
    Opened opened(fixture("mixed.mkv"));
    ASSERT_EQ(opened.status, 0);
    AVStream* audio = opened.context->streams[1];
    av_dict_set(&audio->metadata, "LANGUAGE", "fra", AV_DICT_MULTIKEY);
    av_dict_set(&audio->metadata, "Language", "", AV_DICT_MULTIKEY);
    av_dict_set(&audio->metadata, "languages", "no", AV_DICT_MULTIKEY);
    TrackList tracks = describeAudioTracks(trackSourceOf(opened.handle), opened.context);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].languages, (std::vector<std::string>{"eng", "fra", ""}));
}

TEST(TrackRules, FailedClipQueriesAreReportedWithTheCallersSite) {
    SKIP_UNLESS_ROOT();
    ToolRun xml = runToolWithPrivateLog({"-debug", "-i", fixture("MyBD"), "-tracks"});
    EXPECT_EQ(xml.log, std::vector<std::string>{"input file = " + fixture("MyBD")});
    EXPECT_NE(xml.err.find("[XMLWrapper:47 genAudioTracks] getLanguageFromClip() failed.\n"),
              std::string::npos)
        << xml.err;
    EXPECT_NE(xml.err.find("[XMLWrapper:153 genSubtitleTracks] getLanguageFromClip failed\n"),
              std::string::npos);
    ToolRun json = runToolWithPrivateLog({"-debug", "-j", "-i", fixture("MyBD"), "-tracks"});
    EXPECT_NE(json.err.find("[JsoncppWrapper:141 genAudioTracks] getLanguageFromClip() failed.\n"),
              std::string::npos);
    EXPECT_NE(json.err.find("[JsoncppWrapper:213 genSubtitleTracks] getLanguageFromClip failed\n"),
              std::string::npos);
    // One message per failed query: one audio stream and one subtitle stream lack an entry.
    size_t count = 0;
    for (size_t at = xml.err.find("getLanguageFromClip"); at != std::string::npos;
         at = xml.err.find("getLanguageFromClip", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

}  // namespace
