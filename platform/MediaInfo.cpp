// The key-frame query behind -ss. A disc input is answered for the same main title video
// file the track reports open: an image is mounted read-only, the Blu-ray main clip or the
// DVD main title set is chosen by the disc services, and all of it is released before the
// answer is returned.
#include <strings.h>

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "KeyFrameSeek.h"
#include "base/LocalOpen.h"
#include "services/Confinement.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"

namespace zel {
namespace {

constexpr int kPathSize = 1024;

struct MediaInfo {
    double keyFrameTime;
};

bool isIsoImage(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".ISO") == 0;
}

// The video file an input stands for, with the mount and disc handles that reach it,
// released in reverse order: disc handle, then the image's mount.
class MediaSource {
  public:
    explicit MediaSource(const char* path) : mPath(path) {}
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;
    ~MediaSource() {
        if (mBluRay != nullptr) BDClose(mBluRay);
        if (mDvd != nullptr) DVDClose(mDvd);
        if (mMounted) umountIso(mPath.c_str());
    }

    bool resolve() {
        if (mPath.empty()) return false;
        if (isIsoImage(mPath) && !mount()) return false;
        confineToInput(mPath.c_str());
        char video[kPathSize] = {0};
        mBluRay = BDOpen(mPath.c_str());
        if (mBluRay != nullptr) {
            if (BDGetMainVideo(mBluRay, video, kPathSize) != 0) return false;
        } else if ((mDvd = DVDOpen(mPath.c_str())) != nullptr) {
            int titleSet = 0, titleInSet = 0;
            int64_t length = 0;
            if (DVDGetMainVTSNo(mPath.c_str(), video, kPathSize, &titleSet, &length, &titleInSet) !=
                0)
                return false;
        } else {
            mMediaPath = mPath;
            return true;
        }
        mMediaPath = video;
        return true;
    }

    const std::string& mediaPath() const { return mMediaPath; }

  private:
    bool mount() {
        size_t slash = mPath.rfind('/');
        std::string folder = slash == std::string::npos ? "." : mPath.substr(0, slash + 1);
        std::string file = slash == std::string::npos ? mPath : mPath.substr(slash + 1);
        char mountPoint[kPathSize] = {0};
        if (mountIso(folder.c_str(), file.c_str(), mountPoint, kPathSize) != 0) return false;
        mMounted = true;
        mPath = mountPoint;
        return true;
    }

    std::string mPath;
    std::string mMediaPath;
    void* mBluRay = nullptr;
    void* mDvd = nullptr;
    bool mMounted = false;
};

bool queryFile(const std::string& path, int64_t seekTime, double* keyFrameTime) {
    AVFormatContext* context = nullptr;
    if (openLocalInput(path.c_str(), &context) != 0) {
        closeInput(&context);
        return false;
    }
    probeStreams(context);
    bool found = findKeyFrameTime(context, seekTime, keyFrameTime);
    closeInput(&context);
    return found;
}

}  // namespace

int GetMediaInfo(const char* path, void** mediaInfo, int64_t seekTime, double* keyFrameTime) {
    if (path == nullptr || mediaInfo == nullptr || keyFrameTime == nullptr || seekTime < 0)
        return -1;
    double time = 0.0;
    {
        MediaSource source(path);
        if (!source.resolve() || !queryFile(source.mediaPath(), seekTime, &time)) return -1;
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
