// Opening a container from a local file only: the path is never read as a protocol URL,
// nothing a demuxer opens on its own may leave the local file system, and a probe that
// stops making progress is abandoned.
#pragma once

struct AVFormatContext;

constexpr int kProbeTimeLimitSeconds = 30;
constexpr long kListedProbeBytes = 128 * 1024;

// 0 on success; the caller closes the context with closeInput.
int openLocalInput(const char* path, AVFormatContext** context);
void probeStreams(AVFormatContext* context);
// The probe of a track report, which reads only a stream's type, codec and tags.
void probeTrackStreams(AVFormatContext* context);
unsigned streamCount(const AVFormatContext* context);
void closeInput(AVFormatContext** context);
