// The static link's character-set conversion: none. In a static program, glibc's iconv loads
// each converter through dlopen, and with it a second C library and the dynamic loader (about
// 45 page faults and 1.5 ms): libavformat's MPEG-TS demuxer asks for one to turn a service's
// DVB name (ISO 6937 by default) into UTF-8. The tool prints no service name, and the demuxer
// keeps a name's bytes as they are when no converter opens. The other users in the link are
// the C++ run-time's named locales and the subtitle decoders' character-set option, neither
// of which the tool uses.
#include <iconv.h>

#include <cerrno>

extern "C" {

iconv_t iconv_open(const char*, const char*) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
}

size_t iconv(iconv_t, char**, size_t*, char**, size_t*) {
    errno = EBADF;
    return static_cast<size_t>(-1);
}

int iconv_close(iconv_t) {
    errno = EBADF;
    return -1;
}

}  // extern "C"
