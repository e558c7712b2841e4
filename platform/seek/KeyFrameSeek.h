// The key frame a seek lands on, found in an open container.
#pragma once

#include <cstdint>
#include <memory>

struct AVFormatContext;

namespace zel {

// The presentation time, in seconds from the container's first presentation time, of the
// last key frame at or before `seconds` on the main video stream (else the first audio
// stream); the first key frame when the position comes before it, the last one past the end.
// False when there is no such stream or no key frame on it.
bool findKeyFrameTime(AVFormatContext* context, int64_t seconds, double* keyFrameTime);

struct KeyFrameQuery;

// The key frames of one open container on its own clock: seconds as its time stamps count
// them, not from its first presentation time. Several questions may be asked in turn.
class KeyFrameReader {
  public:
    enum Found { kFound, kNone, kFailed };

    explicit KeyFrameReader(AVFormatContext* context);
    ~KeyFrameReader();
    KeyFrameReader(const KeyFrameReader&) = delete;
    KeyFrameReader& operator=(const KeyFrameReader&) = delete;

    // False when there is no stream to seek on.
    bool usable() const;
    double firstTime() const;
    // The last key frame presented within [from, to].
    Found lastBetween(double from, double to, double* time);
    // The first key frame presented within [from, to).
    Found firstBetween(double from, double to, double* time);

  private:
    std::unique_ptr<KeyFrameQuery> mQuery;
    double mFirstTime = 0;
};

}  // namespace zel
