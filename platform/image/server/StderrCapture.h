// libudfread writes its errors straight to stderr, which belongs to the caller's output
// contract. From mount to unmount the server's stderr goes into a memory file instead, and
// what arrives there is handed to the diagnostic print, which keeps a copy of the real stderr
// for itself.
#pragma once

#include <sys/types.h>

namespace zel {

class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Prints what arrived since the last call, as messages of `library`'s `function`.
    void forward(const char* function, const char* library = "libudfread");

  private:
    void closeAll();

    int saved_ = -1;
    int capture_ = -1;
    off_t read_ = 0;
};

}  // namespace zel
