// The static libav* link: its component lists hold every native component of the
// distribution's build, nothing else, and the network entry points it cuts and the device
// libraries it leaves out fail loudly.
#include <gtest/gtest.h>
#include <link.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
}

#include "avlink/Registries.h"
#include "base/LocalOpen.h"
#include "tests/support/RunTool.h"

namespace {

// Second column of the lines after the "--" or "------" rule of an ffmpeg listing, for rows
// whose flags contain `flag`.
std::set<std::string> ffmpegList(const std::string& option, char flag) {
    std::set<std::string> names;
    FILE* pipe = popen(("ffmpeg -hide_banner " + option + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    bool rows = false;
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string flags, name;
        fields >> flags >> name;
        if (!rows) {
            rows = flags.find_first_not_of('-') == std::string::npos && !flags.empty();
            continue;
        }
        if (flags.find(flag) != std::string::npos) names.insert(name);
    }
    pclose(pipe);
    return names;
}

// How many components of a kind the stock list of the archives holds, from the first line of
// the generator's report ("331 of 338 demuxers, ...").
size_t stockCount(const std::string& kind) {
    std::ifstream report(ZEL_AV_REPORT);
    std::string word, previous;
    while (report >> word) {
        if (word.rfind(kind, 0) == 0 && !previous.empty()) return std::stoul(previous);
        previous = word;
    }
    return 0;
}

// How many components of a kind the generator left out, from its report.
size_t leftOut(const std::string& kind) {
    std::ifstream report(ZEL_AV_REPORT);
    std::string line;
    size_t count = 0;
    while (std::getline(report, line)) {
        if (line.rfind(kind + " ", 0) == 0) ++count;
    }
    return count;
}

std::set<std::string> ourDemuxers() {
    std::set<std::string> names;
    void* opaque = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) names.insert(format->name);
    return names;
}

TEST(StaticAv, EveryNativeDemuxerOfTheSharedBuildIsListed) {
    std::set<std::string> ours = ourDemuxers();
    ASSERT_GT(stockCount("demuxers"), 300u);
    EXPECT_EQ(ours.size() + leftOut("demuxer"), stockCount("demuxers"));
    for (const char* needed : {"matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "mpegts", "mpeg", "avi",
                               "asf", "flv", "ogg", "wav", "hls", "srt", "ass"})
        EXPECT_EQ(ours.count(needed), 1u) << needed;
    for (const char* external : {"libgme", "libopenmpt", "rtsp"})
        EXPECT_EQ(ours.count(external), 0u) << external;
    std::set<std::string> shared = ffmpegList("-demuxers", 'D');
    for (const std::string& device : ffmpegList("-devices", 'D')) shared.erase(device);
    // The ffmpeg program names the same components only when it comes from the same build
    // (not so in a cross build).
    if (shared.size() != stockCount("demuxers")) GTEST_SKIP() << "ffmpeg of another build";
    for (const std::string& name : ours) EXPECT_EQ(shared.count(name), 1u) << name;
}

TEST(StaticAv, NativeDecodersAndNoEncodersOrWrappers) {
    std::set<std::string> ours;
    void* opaque = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&opaque)) {
        EXPECT_TRUE(av_codec_is_decoder(codec)) << codec->name;
        EXPECT_FALSE(av_codec_is_encoder(codec)) << codec->name;
        ours.insert(codec->name);
    }
    EXPECT_EQ(ours.size() + leftOut("decoder"), stockCount("decoders"));
    std::set<std::string> shared = ffmpegList("-decoders", 'V');
    for (const std::string& name : ffmpegList("-decoders", 'A')) shared.insert(name);
    for (const std::string& name : ffmpegList("-decoders", 'S')) shared.insert(name);
    if (shared.size() == stockCount("decoders")) {
        for (const std::string& name : ours) EXPECT_EQ(shared.count(name), 1u) << name;
    }
    for (AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG2VIDEO,
                         AV_CODEC_ID_MPEG4, AV_CODEC_ID_VC1, AV_CODEC_ID_AV1, AV_CODEC_ID_VP9,
                         AV_CODEC_ID_AC3, AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD}) {
        const AVCodec* decoder = avcodec_find_decoder(id);
        ASSERT_NE(decoder, nullptr) << avcodec_get_name(id);
        EXPECT_EQ(std::string(decoder->name).rfind("lib", 0), std::string::npos) << decoder->name;
        EXPECT_EQ(avcodec_find_decoder_by_name(decoder->name), decoder);
    }
    EXPECT_EQ(avcodec_find_encoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_EQ(avcodec_find_decoder_by_name("libdav1d"), nullptr);
    for (AVCodecID id :
         {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_AC3, AV_CODEC_ID_DVD_SUBTITLE}) {
        AVCodecParserContext* parser = av_parser_init(id);
        EXPECT_NE(parser, nullptr) << avcodec_get_name(id);
        av_parser_close(parser);
    }
}

TEST(StaticAv, WithheldDecodersAreNotFoundUntilReleased) {
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    zel_withhold_decoders(1);
    EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_AC3), nullptr);
    EXPECT_EQ(avcodec_find_decoder_by_name("h264"), nullptr);
    void* opaque = nullptr;
    EXPECT_NE(av_codec_iterate(&opaque), nullptr);
    zel_withhold_decoders(0);
    EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_H264), h264);
    EXPECT_EQ(avcodec_find_decoder_by_name("h264"), h264);
}

// What libavcodec says when a decoder is offered a stream and refused: the offer of the H.264
// decoder allocated its 766 KB context before the whitelist refused it.
std::vector<std::string>& refusals() {
    static std::vector<std::string> said;
    return said;
}

void noteRefusals(void*, int, const char* format, va_list arguments) {
    char line[1024];
    vsnprintf(line, sizeof line, format, arguments);
    if (std::strstr(line, "not on whitelist") || std::strstr(line, "mismatches") ||
        std::strstr(line, "Failed to open codec"))
        refusals().push_back(line);
}

// A track probe and the key-frame query's probe read what the demuxers and parsers say and
// offer no stream to a decoder, H.264 ones included; the decoders are back afterwards.
TEST(StaticAv, ProbesOfferNoStreamToADecoder) {
    struct Row {
        const char* file;
        AVCodecID video;
    };
    const Row rows[] = {{"start_5s.mkv", AV_CODEC_ID_H264},
                        {"bframes.mp4", AV_CODEC_ID_H264},
                        {"bframes.ts", AV_CODEC_ID_H264},
                        {"bframes.mpg", AV_CODEC_ID_MPEG2VIDEO},
                        {"mixed.mkv", AV_CODEC_ID_NONE}};
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(noteRefusals);
    for (const Row& row : rows) {
        for (bool track : {true, false}) {
            refusals().clear();
            AVFormatContext* context = nullptr;
            ASSERT_EQ(openLocalInput(fixture(row.file).c_str(), &context), 0) << row.file;
            if (track)
                probeTrackStreams(context);
            else
                probeStreams(context);
            bool sawVideo = false;
            for (unsigned i = 0; i < context->nb_streams; ++i) {
                const AVCodecParameters* codec = context->streams[i]->codecpar;
                EXPECT_NE(codec->codec_id, AV_CODEC_ID_NONE) << row.file << " stream " << i;
                if (codec->codec_type == AVMEDIA_TYPE_VIDEO && codec->codec_id == row.video)
                    sawVideo = true;
            }
            EXPECT_EQ(sawVideo, row.video != AV_CODEC_ID_NONE) << row.file;
            EXPECT_EQ(refusals(), std::vector<std::string>{}) << row.file << " track " << track;
            avformat_close_input(&context);
        }
    }
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(level);
    EXPECT_NE(avcodec_find_decoder_by_name("h264"), nullptr);
}

std::set<std::string> loadedObjects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name ? info->dlpi_name
                                                                             : "");
            return 0;
        },
        &names);
    return names;
}

// A transport stream names its service in DVB's character sets, which glibc's iconv converts
// with a module it loads (in the static tool, with a second C library beside it). The name is
// never printed: reading the stream loads nothing, and the name keeps its bytes.
TEST(StaticAv, TransportStreamServiceNamesLoadNoConverter) {
    const std::set<std::string> before = loadedObjects();
    AVFormatContext* context = nullptr;
    ASSERT_EQ(openLocalInput(fixture("bframes.ts").c_str(), &context), 0);
    probeTrackStreams(context);
    ASSERT_GE(context->nb_programs, 1u);
    const AVDictionaryEntry* name =
        av_dict_get(context->programs[0]->metadata, "service_name", nullptr, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->value, "Service01");
    avformat_close_input(&context);
    EXPECT_EQ(loadedObjects(), before);
}

TEST(StaticAv, OnlyTheFileProtocol) {
    for (int output : {0, 1}) {
        void* opaque = nullptr;
        std::set<std::string> names;
        while (const char* name = avio_enum_protocols(&opaque, output)) names.insert(name);
        EXPECT_EQ(names, std::set<std::string>{"file"}) << "output " << output;
    }
    const AVClass* fileClass = avio_protocol_get_class("file");
    ASSERT_NE(fileClass, nullptr);
    EXPECT_STREQ(fileClass->class_name, "file");
    EXPECT_EQ(avio_protocol_get_class("https"), nullptr);
    AVIOContext* io = nullptr;
    EXPECT_LT(avio_open(&io, "http://127.0.0.1:9/x", AVIO_FLAG_READ), 0);
}

using StaticAvDeathTest = testing::Test;

TEST(StaticAvDeathTest, CutNetworkEntryPointsAbortWithTheirName) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(avformat_network_init(), "ff_network_init is not linked");
}

// The device libraries of libavutil's hardware-frame layer are not linked: creating a device
// of a type whose backend calls into them ends in the abort of the first function it calls.
TEST(StaticAvDeathTest, DeviceLibrariesAbortWithTheNameOfTheCall) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    int checked = 0;
    for (const char* type : {"vaapi", "vdpau", "opencl"}) {
        AVHWDeviceType id = av_hwdevice_find_type_by_name(type);
        bool built = false;
        for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
             t != AV_HWDEVICE_TYPE_NONE; t = av_hwdevice_iterate_types(t))
            built = built || t == id;
        if (!built) continue;
        ++checked;
        EXPECT_DEATH(
            {
                AVBufferRef* device = nullptr;
                av_hwdevice_ctx_create(&device, id, nullptr, nullptr, 0);
            },
            "zelmediainfo: [A-Za-z_0-9]+ is not linked into this build")
            << type;
    }
    if (checked == 0) GTEST_SKIP() << "no device type of this build calls a device library";
}

}  // namespace
