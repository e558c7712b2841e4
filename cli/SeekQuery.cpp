/*
 * Runs the -ss sub-command: the media services give the key frame time at the requested second,
 * which is logged and printed on stdout with six decimals. A seek of zero or less, or a failed
 * lookup, ends with status 1.
 */
#include <cstdio>
#include <cstring>

#include "base/ControlBytes.h"
#include "base/DiagnosticSites.h"
#include "cli/CliLog.h"
#include "cli/CommandLine.h"
#include "services/MediaServices.h"

int runSeekQuery(const CommandOptions* options) {
    if (options->seekTime <= 0) return 1;
    void* mediaInfo = nullptr;
    double keyFrameTime = 0.0;
    if (zel::GetMediaInfo(options->inputFile, &mediaInfo, static_cast<int64_t>(options->seekTime),
                          &keyFrameTime) != 0) {
        fprintf(stderr, "get %s media info errot\n",
                escapeControlBytes(options->inputFile, strlen(options->inputFile)).c_str());
        return 1;
    }
    cliLog("[%s:%d]: seekKeyFrametime=%f\n", site::kSeekKeyFrame.source, site::kSeekKeyFrame.line,
           keyFrameTime);
    printf("%f\n", keyFrameTime);
    if (mediaInfo != nullptr) zel::Free_MediaInfo(mediaInfo);
    return 0;
}
