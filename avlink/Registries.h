// The component lists of a static libav* link. The archives' own lists name every codec
// wrapper, network protocol and TLS library of the distribution's build; these name only the
// native components (generated at build time, see gen_registries.py), and the functions in
// Registries.cpp serve them to libavformat and libavcodec under the libraries' own names.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// The tables below mirror the leading members of two private structures of these major
// versions; another version needs its layout checked first (or -DZEL_STATIC_AV=OFF).
#if LIBAVFORMAT_VERSION_MAJOR != 59 || LIBAVCODEC_VERSION_MAJOR != 59
#error "the static libav* registries know libavformat 59 and libavcodec 59 only"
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

extern "C" {
extern const AVInputFormat* const zel_demuxer_list[];
extern const AVCodec* const zel_codec_list[];
extern const ZelUrlProtocol* const zel_protocol_list[];

// Called by the definitions that stand in for network entry points: says which and aborts.
[[noreturn]] void zel_unreachable(const char* name);
}

#define ZEL_UNREACHABLE(name)   \
    void name() {               \
        zel_unreachable(#name); \
    }
