// The prepared input of one report section: classified, mounted or resolved to its main
// title, and released again by the destructor.
#pragma once

#include <string>

struct AVFormatContext;

class ZelMediaFileHandle {
  public:
    explicit ZelMediaFileHandle(const char* path);
    ~ZelMediaFileHandle();
    ZelMediaFileHandle(const ZelMediaFileHandle&) = delete;
    ZelMediaFileHandle& operator=(const ZelMediaFileHandle&) = delete;

    int resolvePath();
    int AVOpen(const char* url, AVFormatContext** context);

    int isBD() const { return mIsBD; }
    int isDVD() const { return mIsDVD; }
    std::string getMediaPath() const { return mMediaPath; }
    std::string getPath() const { return mPath; }
    void* getClipHandle() const { return mClipHandle; }
    int getMainVTSNo() const { return mMainVTSNo; }

  private:
    int mountImage();
    int resolveBluRay();
    int resolveDvd();

    void* mDiscHandle = nullptr;
    void* mClipHandle = nullptr;
    int mIsBD = 0;
    int mIsDVD = 0;
    int mIsoMounted = 0;
    int mMainVTSNo = 0;
    int mMainVTSAux = 0;
    std::string mPath;
    std::string mMediaPath;
};

// The folder a disc's attributes are read from: the path cut before its last "/".
std::string discDirectory(const std::string& path);
