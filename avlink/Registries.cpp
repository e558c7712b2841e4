#include "avlink/Registries.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace {

template <typename T>
size_t countOf(const T* const* list) {
    size_t count = 0;
    while (list[count]) ++count;
    return count;
}

// Walks a null-terminated list with the iteration state the libraries' callers keep.
template <typename T>
const T* next(const T* const* list, void** opaque) {
    auto index = reinterpret_cast<uintptr_t>(*opaque);
    const T* item = list[index];
    if (item) *opaque = reinterpret_cast<void*>(index + 1);
    return item;
}

void initCodecs() {
    for (size_t i = 0; zel_codec_list[i]; ++i) {
        auto* head =
            const_cast<ZelCodecHead*>(reinterpret_cast<const ZelCodecHead*>(zel_codec_list[i]));
        if (head->initStaticData) head->initStaticData(head);
    }
}

// Set while a probe that may open no decoder runs (zel_withhold_decoders).
bool gDecodersWithheld = false;

// An experimental codec answers only when no other one of its id does.
const AVCodec* findCodec(AVCodecID id, int (*kind)(const AVCodec*)) {
    const AVCodec* experimental = nullptr;
    void* opaque = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&opaque)) {
        if (codec->id != id || !kind(codec)) continue;
        if (!(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)) return codec;
        if (experimental == nullptr) experimental = codec;
    }
    return experimental;
}

const AVCodec* findCodecByName(const char* name, int (*kind)(const AVCodec*)) {
    if (name == nullptr) return nullptr;
    void* opaque = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&opaque)) {
        if (kind(codec) && std::strcmp(name, codec->name) == 0) return codec;
    }
    return nullptr;
}

const AVOutputFormat* const kNoMuxers[] = {nullptr};

}  // namespace

extern "C" {

void zel_unreachable(const char* name) {
    std::fprintf(stderr, "zelmediainfo: %s is not linked into this build\n", name);
    std::abort();
}

// libavformat's probe offers each stream to a decoder, and an offer of a decoder that the
// probe's whitelist then refuses still allocates and zeroes its private context first (766 KB
// for H.264, which the probe asks for by name, past every other refusal). A lookup that
// answers nothing costs nothing, and the probe goes on as after a refusal.
void zel_withhold_decoders(int withheld) {
    gDecodersWithheld = withheld != 0;
}

const AVInputFormat* av_demuxer_iterate(void** opaque) {
    return next(zel_demuxer_list, opaque);
}

// The tool writes no container, so its link carries no muxer.
const AVOutputFormat* av_muxer_iterate(void** opaque) {
    return next(kNoMuxers, opaque);
}

const AVCodec* av_codec_iterate(void** opaque) {
    static std::once_flag once;
    std::call_once(once, initCodecs);
    return next(zel_codec_list, opaque);
}

const AVCodec* avcodec_find_decoder(AVCodecID id) {
    return gDecodersWithheld ? nullptr : findCodec(id, av_codec_is_decoder);
}

const AVCodec* avcodec_find_encoder(AVCodecID id) {
    return findCodec(id, av_codec_is_encoder);
}

const AVCodec* avcodec_find_decoder_by_name(const char* name) {
    return gDecodersWithheld ? nullptr : findCodecByName(name, av_codec_is_decoder);
}

const AVCodec* avcodec_find_encoder_by_name(const char* name) {
    return findCodecByName(name, av_codec_is_encoder);
}

// The caller frees the null-terminated array with av_freep.
const ZelUrlProtocol** ffurl_get_protocols(const char* whitelist, const char* blacklist) {
    auto** chosen = static_cast<const ZelUrlProtocol**>(
        av_calloc(countOf(zel_protocol_list) + 1, sizeof(ZelUrlProtocol*)));
    if (chosen == nullptr) return nullptr;
    size_t used = 0;
    for (size_t i = 0; zel_protocol_list[i]; ++i) {
        const ZelUrlProtocol* protocol = zel_protocol_list[i];
        if (whitelist && *whitelist && !av_match_name(protocol->name, whitelist)) continue;
        if (blacklist && *blacklist && av_match_name(protocol->name, blacklist)) continue;
        chosen[used++] = protocol;
    }
    return chosen;
}

const char* avio_enum_protocols(void** opaque, int output) {
    while (const ZelUrlProtocol* protocol = next(zel_protocol_list, opaque)) {
        if (output ? protocol->write != nullptr : protocol->read != nullptr) return protocol->name;
    }
    return nullptr;
}

const AVClass* avio_protocol_get_class(const char* name) {
    for (size_t i = 0; zel_protocol_list[i]; ++i) {
        if (std::strcmp(zel_protocol_list[i]->name, name) == 0)
            return zel_protocol_list[i]->privateClass;
    }
    return nullptr;
}

const AVClass* ff_urlcontext_child_class_iterate(void** opaque) {
    while (const ZelUrlProtocol* protocol = next(zel_protocol_list, opaque)) {
        if (protocol->privateClass) return protocol->privateClass;
    }
    return nullptr;
}

}  // extern "C"
