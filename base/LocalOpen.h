// Opening a container from a local file only: the path is never read as a protocol URL,
// nothing a demuxer opens on its own may leave the local file system, and a probe that
// stops making progress is abandoned.
#pragma once

#include <cstdint>

struct AVFormatContext;
struct AVIOContext;
struct AVIOInterruptCB;

constexpr int kProbeTimeLimitSeconds = 30;
constexpr long kListedProbeBytes = 128 * 1024;

// 0 on success; the caller closes the context with closeInput. The container is read from
// `startByte` on (its format is still recognised from the file's first bytes).
int openLocalInput(const char* path, AVFormatContext** context, int64_t startByte = 0);
// The same for media that a reader of the caller's hands out (a disc title's VOB files read
// as one); the reader outlives the context. The context's deadline is copied to `deadline`
// before anything is read, for the reader to heed: libavformat asks only its own readers.
int openReaderInput(AVIOContext* reader, AVIOInterruptCB* deadline, AVFormatContext** context);
// As openLocalInput, for a track probe: the context of the same file that a track probe
// filled and closeInput parked earlier in the run is handed back, already probed.
int openTrackInput(const char* path, AVFormatContext** context, int64_t startByte = 0);
void probeStreams(AVFormatContext* context);
// The probe of a track report, which reads only a stream's type, codec and tags. `listedIds`
// are the streams a disc's navigation lists for the file (getListedStreamIds), `listedCount`
// of them; with none, the probe reads what the container and the library's limits make it.
constexpr int kMostListedStreams = 64;
void probeTrackStreams(AVFormatContext* context, const int32_t* listedIds = nullptr,
                       int listedCount = 0);
unsigned streamCount(const AVFormatContext* context);
void closeInput(AVFormatContext** context);
