/*
 * Turns an input path into the media file to open, then opens it. resolvePath mounts an ISO image
 * when needed and confines the process to the resulting path. It then takes the Blu-ray main video
 * and opens its clip, or takes the DVD main title set, or keeps a plain file's path. AVOpen opens
 * and probes the path it is given, and the destructor releases the disc and clip handles and then
 * the mount.
 */
#include "media/ZelMediaFileHandle.h"

#include <cstring>

#include "base/DiagnosticSites.h"
#include "base/DiscInput.h"
#include "base/LocalOpen.h"
#include "base/StatusCode.h"
#include "services/Confinement.h"
#include "services/DiscServices.h"
#include "services/MediaServices.h"

// Logs through the services' debug printer with the diagnostic site's source and line and the name
// of the calling method.
#define HANDLE_LOG(where, function, ...) \
    zel::zelDebugUtilWrapperPrint(5, 0, (where).source, (where).line, function, __VA_ARGS__)

namespace {

constexpr int kPathSize = zel::kServicePathSize;

}  // namespace

// The path is cut at its last slash: "/a/b/c.iso" gives "/a/b", "/c.iso" gives "", and a path with
// no slash comes back whole.
std::string discDirectory(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// A null path becomes empty, which resolvePath refuses with kStatusParameter.
ZelMediaFileHandle::ZelMediaFileHandle(const char* path) : mPath(path ? path : "") {}

ZelMediaFileHandle::~ZelMediaFileHandle() {
    if (mIsBD) {
        if (mDiscHandle) zel::BDClose(mDiscHandle);
        if (mClipHandle) zel::closeClip(mClipHandle);
    } else if (mIsDVD && mDiscHandle) {
        zel::DVDClose(mDiscHandle);
    }
    if (mIsoMounted) zel::umountIso(mPath.c_str());
}

int ZelMediaFileHandle::mountImage() {
    const zel::ImageLocation image = zel::imageLocation(mPath);
    char mountPoint[kPathSize] = {0};
    if (zel::mountIso(image.folder.c_str(), image.file.c_str(), mountPoint, kPathSize) != 0) {
        HANDLE_LOG(site::kMountFailed, "resolvePath", "mount %s%s failed\n", image.folder.c_str(),
                   image.file.c_str());
        return kStatusMountIso;
    }
    // From here mPath is the mount point, so the disc detection and the confinement work on the
    // mounted tree, and mIsoMounted makes the destructor unmount it.
    mIsoMounted = 1;
    mPath = mountPoint;
    return kStatusOk;
}

int ZelMediaFileHandle::resolveBluRay() {
    // The flag is set before any step can fail, so the destructor still closes the disc handle
    // when a later call fails.
    mIsBD = 1;
    char video[kPathSize] = {0};
    if (zel::BDGetMainVideo(mDiscHandle, video, kPathSize) != 0) {
        HANDLE_LOG(site::kBluRayMainVideo, "resolvePath", "get BD main video file failed.");
        return kStatusBluRay;
    }
    char clip[kPathSize] = {0};
    if (zel::BDGetClipFile(mDiscHandle, clip, kPathSize) != 0) {
        HANDLE_LOG(site::kBluRayClipFile, "resolvePath", "Get clip file failed.");
        return kStatusBluRay;
    }
    mClipHandle = zel::openClip(clip);
    if (mClipHandle == nullptr) {
        HANDLE_LOG(site::kBluRayOpenClip, "resolvePath", "Open clip file failed.");
        return kStatusBluRay;
    }
    mMediaPath = video;
    return kStatusOk;
}

int ZelMediaFileHandle::resolveDvd() {
    mIsDVD = 1;
    mPath = zel::dvdResolvePath(mPath);
    char titleSet[kPathSize] = {0};
    int64_t lengthMs = 0;
    if (zel::DVDGetMainVTSNo(mPath.c_str(), titleSet, kPathSize, &mMainVTSNo, &lengthMs,
                             &mMainVTSAux) != 0) {
        HANDLE_LOG(site::kDvdMainTitleSet, "resolvePath", "Open DVD file failed.");
        return kStatusDvd;
    }
    mMediaPath = titleSet;
    return kStatusOk;
}

int ZelMediaFileHandle::resolvePath() {
    if (mPath.empty()) {
        HANDLE_LOG(site::kEmptyPath, "resolvePath", "mPath is empty\n");
        return kStatusParameter;
    }
    if (zel::isIsoImage(mPath)) {
        int status = mountImage();
        if (status != kStatusOk) return status;
    }
    // The confinement comes after the mount, so it covers the mounted path and not the image file.
    zel::confineToInput(mPath.c_str());
    switch (zel::openDisc(mPath, &mDiscHandle)) {
        case zel::DiscKind::kBluRay:
            return resolveBluRay();
        case zel::DiscKind::kDvd:
            return resolveDvd();
        case zel::DiscKind::kPlainFile:
            break;
    }
    mMediaPath = mPath;
    return kStatusOk;
}

int ZelMediaFileHandle::AVOpen(const char* url, AVFormatContext** context) {
    // Reading starts at the offset getMediaStartOffset gives for this file, while the format is
    // still recognised from the file's first bytes.
    if (openTrackInput(url, context, zel::getMediaStartOffset(url)) != 0) {
        HANDLE_LOG(site::kOpenMedia, "AVOpen", "open media file %s failed\n", url);
        return kStatusAvFormat;
    }
    if (*context == nullptr) {
        HANDLE_LOG(site::kNoContext, "AVOpen", "AVFormatContext is NULL\n");
        return kStatusAvFormat;
    }
    int32_t listed[kMostListedStreams];
    // The probe gets the streams the disc's navigation lists for this file, at most
    // kMostListedStreams of them; with none listed, it reads what the container and the library's
    // limits allow.
    const int listedCount = zel::getListedStreamIds(url, listed, kMostListedStreams);
    probeTrackStreams(*context, listed, listedCount);
    // A file with no streams is closed here before the failure is returned.
    if (streamCount(*context) == 0) {
        HANDLE_LOG(site::kNoStreams, "AVOpen", "%s can't find any nb_strams\n", url);
        closeInput(context);
        return kStatusAvFormat;
    }
    return kStatusOk;
}
