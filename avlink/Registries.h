// The component lists of a static libav* link. The archives' own lists name every codec
// wrapper, network protocol and TLS library of the distribution's build; these name only the
// native components (generated at build time, see gen_registries.py), and the functions in
// Registries.cpp serve them to libavformat and libavcodec under the libraries' own names.
#pragma once

#include <cstddef>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
}

// The tables below mirror the leading members of two private structures as FFmpeg 5.1 lays
// them out. FFmpeg 5.0 has the same major versions but another layout (libavcodec's own codec
// fields still inside AVCodec), so the exact versions are checked; another version needs its
// layout checked first (or -DZEL_STATIC_AV=OFF).
#if LIBAVFORMAT_VERSION_INT != AV_VERSION_INT(59, 27, 100) || \
    LIBAVCODEC_VERSION_INT != AV_VERSION_INT(59, 37, 100)
#error "the static libav* registries know libavformat 59.27.100 and libavcodec 59.37.100 only"
#endif

using ZelSlot = void (*)();

// libavformat's URLProtocol up to its private class.
struct ZelUrlProtocol {
    const char* name;
    ZelSlot open[4];  // url_open, url_open2, url_accept, url_handshake
    ZelSlot read;
    ZelSlot write;
    ZelSlot more[8];  // url_seek to url_shutdown
    const AVClass* privateClass;
};

// libavcodec's FFCodec up to its static initialiser, which the codec list runs once.
struct ZelCodecHead {
    AVCodec codec;
    unsigned internalCaps;
    int privateSize;
    ZelSlot updateThreadContext;
    ZelSlot updateThreadContextForUser;
    const void* defaults;
    void (*initStaticData)(ZelCodecHead*);
};

// FFCodec's own fields follow the public AVCodec, which ends with its channel layouts: a
// libavcodec that kept fields of its own inside AVCodec would have them read as these.
static_assert(sizeof(AVCodec) == offsetof(AVCodec, ch_layouts) + sizeof(AVCodec::ch_layouts),
              "AVCodec holds more than its public fields");

extern "C" {
extern const AVInputFormat* const zel_demuxer_list[];
extern const AVCodec* const zel_codec_list[];
extern const ZelUrlProtocol* const zel_protocol_list[];

// While withheld, avcodec_find_decoder and avcodec_find_decoder_by_name answer nothing; the
// tool's probes, which open no decoder, withhold them (base/LocalOpen.cpp).
void zel_withhold_decoders(int withheld);

// Called by the definitions that stand in for network entry points: says which and aborts.
[[noreturn]] void zel_unreachable(const char* name);
}

#define ZEL_UNREACHABLE(name)   \
    void name() {               \
        zel_unreachable(#name); \
    }
