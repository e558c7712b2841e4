#include "base/LocalOpen.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/time.h>
}

#include "base/Run.h"
#include "services/MediaServices.h"

// Defined by the static libav* link only (avlink/Registries.cpp): while withheld, no decoder is
// found.
extern "C" void zel_withhold_decoders(int withheld) __attribute__((weak));

namespace {

// The deadline travels in the callback's opaque pointer, so no state outlives the context. It
// is kept in whole seconds of the monotonic clock: a pointer of a 32-bit system holds those
// for a century, but its microseconds only for the first 35 minutes after boot.
constexpr int64_t kMicrosecondsPerSecond = 1000000;

int pastDeadline(void* opaque) {
    const auto deadline = static_cast<int64_t>(reinterpret_cast<uintptr_t>(opaque));
    return av_gettime_relative() / kMicrosecondsPerSecond > deadline ? 1 : 0;
}

AVFormatContext* allocateContext() {
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) return nullptr;
    int64_t deadline = av_gettime_relative() / kMicrosecondsPerSecond + kProbeTimeLimitSeconds;
    context->interrupt_callback.callback = pastDeadline;
    context->interrupt_callback.opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(deadline));
    return context;
}

// The bytes libavformat's probe first judges a file by: a demuxer that is certain of these is
// the one a full probe picks.
constexpr int kFirstProbeBytes = 2048;

// Containers whose header carries a signature of their own: their demuxer's probe gives the
// full score on it and no other demuxer's does. Program and transport streams are not among
// them: their probes reach certainty only over more packets than the first probe reads, so a
// guess could differ from what the full probe picks.
struct SuggestedDemuxer {
    const char* extension;
    const char* demuxer;
};
constexpr SuggestedDemuxer kSuggestedDemuxers[] = {
    {"mkv", "matroska"},  {"mka", "matroska"}, {"mks", "matroska"}, {"mk3d", "matroska"},
    {"webm", "matroska"}, {"mp4", "mov"},      {"m4a", "mov"},      {"m4v", "mov"},
    {"m4b", "mov"},       {"mov", "mov"},      {"3gp", "mov"},      {"3g2", "mov"},
    {"avi", "avi"},       {"asf", "asf"},      {"wmv", "asf"},      {"wma", "asf"},
    {"ogg", "ogg"},       {"oga", "ogg"},      {"ogv", "ogg"},      {"opus", "ogg"},
};

// The demuxer the name of `path` suggests when it is certain of the file's first bytes, so
// that opening can skip asking every demuxer; nullptr leaves the choice to the full probe.
// A file named for one container but holding another, or damaged at its start, is probed
// as if it had no suggestion.
const AVInputFormat* suggestedDemuxer(const char* path, int fd) {
#if LIBAVFORMAT_VERSION_MAJOR < 61
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strchr(dot, '/') != nullptr) return nullptr;
    const char* name = nullptr;
    for (const SuggestedDemuxer& row : kSuggestedDemuxers) {
        if (strcasecmp(dot + 1, row.extension) == 0) name = row.demuxer;
    }
    const AVInputFormat* format = name ? av_find_input_format(name) : nullptr;
    if (format == nullptr || format->read_probe == nullptr) return nullptr;
    unsigned char first[kFirstProbeBytes + AVPROBE_PADDING_SIZE] = {0};
    ssize_t got = pread(fd, first, kFirstProbeBytes, 0);
    if (got <= 0) return nullptr;
    AVProbeData probe{};
    probe.filename = path;
    probe.buf = first;
    probe.buf_size = static_cast<int>(got);
    return format->read_probe(&probe) >= AVPROBE_SCORE_MAX ? format : nullptr;
#else
    (void)path;
    (void)fd;
    return nullptr;
#endif
}

// The input as it was opened and checked. libavformat opens a file by its name, and a name may
// meanwhile have been given to a FIFO, whose open never returns without a writer: its reader
// is given the checked file instead, through the descriptor's own name under /proc, which
// reopens that very file whatever its path names now. The url stays the input's path, so the
// probe still judges the file by its name, and a file the demuxer opens by another name is
// opened as libavformat would.
struct CheckedInput {
    int fd;
    int (*defaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
    bool handed = false;
};

int openCheckedInput(AVFormatContext* context, AVIOContext** reader, const char* url, int flags,
                     AVDictionary** options) {
    auto* input = static_cast<CheckedInput*>(context->opaque);
    if (input->handed || context->url == nullptr || std::strcmp(url, context->url) != 0)
        return input->defaultOpen(context, reader, url, flags, options);
    input->handed = true;
    char own[48];
    snprintf(own, sizeof own, "file:/proc/self/fd/%d", input->fd);
    return avio_open2(reader, own, flags, &context->interrupt_callback, options);
}

int openFile(const std::string& url, const AVInputFormat* demuxer, int64_t startByte, int fd,
             AVFormatContext** context) {
    *context = allocateContext();
    if (*context == nullptr) return -1;
    CheckedInput input{fd, (*context)->io_open};
    (*context)->opaque = &input;
    (*context)->io_open = openCheckedInput;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    if (startByte > 0) av_dict_set_int(&options, "skip_initial_bytes", startByte, 0);
    // A stream's type, codec and tags come from the demuxer (and its packet probing); decoding
    // frames only refines parameters no report prints, and for H.264 it costs several frames.
    // With no decoder allowed, probing reads what it must and decodes nothing.
    av_dict_set(&options, "codec_whitelist", "none", 0);
#if LIBAVFORMAT_VERSION_MAJOR < 59
    int result =
        avformat_open_input(context, url.c_str(), const_cast<AVInputFormat*>(demuxer), &options);
#else
    int result = avformat_open_input(context, url.c_str(), demuxer, &options);
#endif
    av_dict_free(&options);
    // (A failed open has freed the context.)
    if (*context != nullptr) {
        (*context)->io_open = input.defaultOpen;
        (*context)->opaque = nullptr;
    }
    return result;
}

// Opens `path` once, without waiting on a FIFO, and keeps it only when it is a regular file:
// a FIFO or a device named like a media file would block in open or never end, and checking
// the name before opening it would leave a moment to swap it. -1 otherwise.
int openRegularInput(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int openLocalInput(const char* path, AVFormatContext** context, int64_t startByte) {
#if LIBAVFORMAT_VERSION_MAJOR < 58
    av_register_all();
#endif
    const int fd = path != nullptr ? openRegularInput(path) : -1;
    if (fd < 0) return -1;
    std::string url = std::string("file:") + path;
    int result = -1;
    if (const AVInputFormat* demuxer = suggestedDemuxer(path, fd))
        result = openFile(url, demuxer, startByte, fd, context);
    // What the suggested demuxer refused, the full probe decides on, as for any file.
    if (result != 0) result = openFile(url, nullptr, startByte, fd, context);
    close(fd);
    return result;
}

int openReaderInput(AVIOContext* reader, AVIOInterruptCB* deadline, AVFormatContext** context) {
#if LIBAVFORMAT_VERSION_MAJOR < 58
    av_register_all();
#endif
    if (reader == nullptr) return -1;
    *context = allocateContext();
    if (*context == nullptr) return -1;
    if (deadline != nullptr) *deadline = (*context)->interrupt_callback;
    (*context)->pb = reader;
    (*context)->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "codec_whitelist", "none", 0);
    int result = avformat_open_input(context, nullptr, nullptr, &options);
    av_dict_free(&options);
    return result;
}

namespace {

// Probing offers every stream to a decoder of its codec before and while it reads, and with no
// decoder allowed each offer still allocates the decoder's private context and parses its
// options before the whitelist refuses it: over 40 % of a many-track file's run, and for an
// H.264 stream 766 KB zeroed twice, half of a small file's run. A forced decoder of another
// media type is refused at the first check, before anything is allocated; H.264 streams are
// offered the H.264 decoder by name, past the forced ones. The static libav* link can withhold
// every decoder for the probe (avlink/), so that no offer is made at all; the shared libraries
// cannot, and there the forced decoders are what spares the rest.
class DecoderOffersRefused {
  public:
    explicit DecoderOffersRefused(AVFormatContext* context) : context_(context) {
        if (zel_withhold_decoders != nullptr) zel_withhold_decoders(1);
        // Withheld, these are found neither, and no decoder is forced.
        const AVCodec* audio = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
        const AVCodec* video = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
        context_->video_codec = audio;
        context_->audio_codec = video;
        context_->subtitle_codec = video;
    }
    ~DecoderOffersRefused() {
        if (zel_withhold_decoders != nullptr) zel_withhold_decoders(0);
        context_->video_codec = nullptr;
        context_->audio_codec = nullptr;
        context_->subtitle_codec = nullptr;
    }
    DecoderOffersRefused(const DecoderOffersRefused&) = delete;
    DecoderOffersRefused& operator=(const DecoderOffersRefused&) = delete;

  private:
    AVFormatContext* context_;
};

}  // namespace

void probeStreams(AVFormatContext* context) {
    DecoderOffersRefused refused(context);
    avformat_find_stream_info(context, nullptr);
}

namespace {

// Whether opening already named every stream with its type and codec: a container that lists
// its streams in a header, or an MPEG-TS whose program tables did.
bool streamsListed(const AVFormatContext* context) {
    if (context->nb_streams == 0) return false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* codec = context->streams[i]->codecpar;
        if (codec->codec_type == AVMEDIA_TYPE_UNKNOWN || codec->codec_id == AV_CODEC_ID_NONE)
            return false;
    }
    return true;
}

}  // namespace

namespace {

// What a track probe filled in is marked through the context's user field, which nothing else
// in the tool sets.
char gTrackProbed;

bool trackProbed(const AVFormatContext* context) {
    return context != nullptr && context->opaque == &gTrackProbed;
}

// A file as it was opened: another file at that path, or the file changed since, is another
// input.
struct InputIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t bytes = -1;
    timespec modified{};
    timespec changed{};

    static InputIdentity of(const char* path) {
        InputIdentity identity;
        struct stat info;
        if (path == nullptr || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return identity;
        return {path, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }

    bool operator==(const InputIdentity& other) const {
        return !path.empty() && path == other.path && device == other.device &&
               inode == other.inode && bytes == other.bytes &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// A track report opens its input once per section, one open after the other, and both probe
// it alike. Closing a probed context parks it, and opening the same file for a track probe
// again takes it back: the input is probed once per run. What is parked is closed when another
// context is parked, and when the run ends, before any image mount it may read is stopped.
struct ParkedInput {
    InputIdentity input;
    AVFormatContext* context = nullptr;

    ParkedInput() = default;
    ParkedInput(const ParkedInput&) = delete;
    ParkedInput& operator=(const ParkedInput&) = delete;
    ~ParkedInput() { release(); }

    void release() {
        avformat_close_input(&context);
        input = InputIdentity{};
    }
};

ParkedInput& parkedInput() {
    return zel::Run::held<ParkedInput>(zel::RunHolding::kParkedInput);
}

}  // namespace

int openTrackInput(const char* path, AVFormatContext** context, int64_t startByte) {
    ParkedInput& parked = parkedInput();
    if (parked.context != nullptr && parked.input == InputIdentity::of(path)) {
        *context = parked.context;
        parked.context = nullptr;
        parked.input = InputIdentity{};
        return 0;
    }
    return openLocalInput(path, context, startByte);
}

namespace {

// A disc's main title file whose streams appear only in its packets (a DVD's VOB, an MPEG-PS)
// is probed up to the library's limit, megabytes on a real disc. When the disc's navigation
// lists the file's streams, the probe ends once each of them has appeared with its type and
// codec, and nothing new has appeared for a stretch after them (for the parsers to settle a
// codec, and for a stream the disc does not list but that sits among them). A stream that
// never appears, as on a damaged disc, leaves the library's limits to end the probe. The
// probe is ended through the context's interrupt callback, which probing asks before each
// packet; the file's own reader keeps the deadline it was opened with.
class ListedStreamsWatch {
  public:
    ListedStreamsWatch(AVFormatContext* context, const int32_t* ids, int count)
        : context_(context), ids_(ids), count_(count) {
        if (ids == nullptr || count_ < 1 || context->pb == nullptr) {
            count_ = 0;
            return;
        }
        original_ = context->interrupt_callback;
        seenStreams_ = context->nb_streams;
        lastNewStream_ = avio_tell(context->pb);
        context->interrupt_callback = {&ListedStreamsWatch::interrupts, this};
    }
    ~ListedStreamsWatch() {
        if (count_ > 0) context_->interrupt_callback = original_;
    }
    ListedStreamsWatch(const ListedStreamsWatch&) = delete;
    ListedStreamsWatch& operator=(const ListedStreamsWatch&) = delete;

  private:
    static int interrupts(void* opaque) {
        auto* watch = static_cast<ListedStreamsWatch*>(opaque);
        const AVIOInterruptCB& original = watch->original_;
        if (original.callback != nullptr && original.callback(original.opaque)) return 1;
        return watch->everyListedStreamSettled() ? 1 : 0;
    }

    bool everyListedStreamSettled() {
        const int64_t at = avio_tell(context_->pb);
        if (context_->nb_streams != seenStreams_) {
            seenStreams_ = context_->nb_streams;
            lastNewStream_ = at;
        }
        if (at - lastNewStream_ < kListedProbeBytes) return false;
        for (int k = 0; k < count_; ++k) {
            if (!streamNamed(ids_[k])) return false;
        }
        return true;
    }

    bool streamNamed(int32_t id) const {
        for (unsigned i = 0; i < context_->nb_streams; ++i) {
            const AVStream* stream = context_->streams[i];
            if (stream->id == id && stream->codecpar->codec_type != AVMEDIA_TYPE_UNKNOWN &&
                stream->codecpar->codec_id != AV_CODEC_ID_NONE)
                return true;
        }
        return false;
    }

    AVFormatContext* context_;
    AVIOInterruptCB original_{};
    const int32_t* ids_;
    int count_;
    unsigned seenStreams_ = 0;
    int64_t lastNewStream_ = 0;
};

}  // namespace

void probeTrackStreams(AVFormatContext* context, const int32_t* listedIds, int listedCount) {
    if (trackProbed(context)) return;
    // With no decoder allowed no stream's parameters ever complete, so probing always reads
    // up to its limit. When the streams are listed, a short read still lets the demuxer and
    // parsers settle a codec from the first packets; otherwise (streams that appear only in
    // packets, as in MPEG-PS) the library's own limits stand, unless a disc lists them.
    const bool listed = streamsListed(context);
    if (listed) context->probesize = kListedProbeBytes;
    // A program or transport stream's duration would be estimated from the time stamps at
    // its end, a further read of up to megabytes there; no report prints a duration.
    context->skip_estimate_duration_from_pts = 1;
    // Probing keeps every packet it reads for the reader that comes after it; a track report
    // reads none. Let go after its look, each packet's memory serves the next one, where kept
    // they would fault in fresh pages up to the probe's 128 KB and more.
    context->flags |= AVFMT_FLAG_NOBUFFER;
    DecoderOffersRefused refused(context);
    std::optional<ListedStreamsWatch> watch;
    if (!listed) watch.emplace(context, listedIds, listedCount);
    avformat_find_stream_info(context, nullptr);
    context->opaque = &gTrackProbed;
}

unsigned streamCount(const AVFormatContext* context) {
    return context ? context->nb_streams : 0;
}

void closeInput(AVFormatContext** context) {
    if (context == nullptr || !trackProbed(*context)) {
        avformat_close_input(context);
        return;
    }
    ParkedInput& parked = parkedInput();
    parked.release();
    // The url the context was opened with carries the "file:" prefix.
    const char* url = (*context)->url;
    parked.input = InputIdentity::of(url && std::strncmp(url, "file:", 5) == 0 ? url + 5 : url);
    if (parked.input.path.empty()) {
        avformat_close_input(context);
        return;
    }
    parked.context = *context;
    *context = nullptr;
}
