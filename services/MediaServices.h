// Codec-naming, media-information and diagnostic services of the appliance.
#pragma once

#include <cstdint>

namespace zel {

int ffmpegCodecIdConvert(int avCodecId);
// Writes a NUL-terminated name of at most 15 bytes into name[16]; non-zero when unnamed.
int CodecIDToName(char* name, int codecId);

int GetMediaInfo(const char* path, void** mediaInfo, int64_t seekTime, double* keyFrameTime);
int Free_MediaInfo(void* mediaInfo);

int enableZelDebugForCli();
void zelDebugUtilWrapperPrint(int level, int flags, const char* source, int line,
                              const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

}  // namespace zel
