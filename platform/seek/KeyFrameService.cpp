// The key-frame query behind -ss. An input is classified as the track reports classify it;
// a disc is answered in its main title's own timeline (the title the track reports read):
// an image is mounted read-only, and all of it is released before the answer is returned.
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/DiscInput.h"
#include "base/LocalOpen.h"
#include "platform/seek/BluRayTitleTimeline.h"
#include "platform/seek/DvdTitleTimeline.h"
#include "platform/seek/KeyFrameSeek.h"
#include "services/Confinement.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

struct MediaInfo {
    double keyFrameTime;
};

// The input an -ss query reads, with the mount and disc handle that reach it, released in
// reverse order: disc handle, then the image's mount.
class MediaSource {
  public:
    explicit MediaSource(const char* path) : mPath(path) {}
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;
    ~MediaSource() {
        if (mKind == DiscKind::kBluRay) BDClose(mDisc);
        if (mKind == DiscKind::kDvd) DVDClose(mDisc);
        if (mMounted) umountIso(mPath.c_str());
    }

    bool query(int64_t seekTime, double* keyFrameTime) {
        if (mPath.empty()) return false;
        if (isIsoImage(mPath) && !mount()) return false;
        confineToInput(mPath.c_str());
        mKind = openDisc(mPath, &mDisc);
        switch (mKind) {
            case DiscKind::kBluRay:
                return bluRayTitleKeyFrameTime(mDisc, seekTime, keyFrameTime);
            case DiscKind::kDvd:
                return dvdTitleKeyFrameTime(dvdResolvePath(mPath), seekTime, keyFrameTime);
            case DiscKind::kPlainFile:
                break;
        }
        return queryFile(seekTime, keyFrameTime);
    }

  private:
    bool mount() {
        const ImageLocation image = imageLocation(mPath);
        char mountPoint[kServicePathSize] = {0};
        if (mountIso(image.folder.c_str(), image.file.c_str(), mountPoint, kServicePathSize) != 0)
            return false;
        mMounted = true;
        mPath = mountPoint;
        return true;
    }

    bool queryFile(int64_t seekTime, double* keyFrameTime) {
        AVFormatContext* context = nullptr;
        if (openLocalInput(mPath.c_str(), &context) != 0) {
            closeInput(&context);
            return false;
        }
        probeStreams(context);
        bool found = findKeyFrameTime(context, seekTime, keyFrameTime);
        closeInput(&context);
        return found;
    }

    std::string mPath;
    DiscKind mKind = DiscKind::kPlainFile;
    void* mDisc = nullptr;
    bool mMounted = false;
};

}  // namespace

int GetMediaInfo(const char* path, void** mediaInfo, int64_t seekTime, double* keyFrameTime) {
    if (path == nullptr || mediaInfo == nullptr || keyFrameTime == nullptr || seekTime < 0)
        return -1;
    double time = 0.0;
    {
        MediaSource source(path);
        if (!source.query(seekTime, &time)) return -1;
    }
    *keyFrameTime = time;
    *mediaInfo = new MediaInfo{time};
    return 0;
}

int Free_MediaInfo(void* mediaInfo) {
    auto* info = static_cast<MediaInfo*>(mediaInfo);
    if (info == nullptr) return -1;
    delete info;
    return 0;
}

}  // namespace zel
