/*
 * Sends stderr into a memory file for the object's lifetime; forward hands each new stretch of it
 * to the diagnostic print, and the destructor restores stderr before forwarding what remains.
 */
#include "platform/image/server/StderrCapture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "services/MediaServices.h"

namespace zel {

StderrCapture::StderrCapture() {
    // Flushed first so text already buffered reaches the real stderr, not the capture.
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    capture_ = memfd_create("udfread-log", MFD_CLOEXEC);
    if (saved_ >= 0 && capture_ >= 0 && dup2(capture_, STDERR_FILENO) >= 0) return;
    // On any failure both descriptors become -1, so the destructor neither restores nor forwards.
    closeAll();
}

StderrCapture::~StderrCapture() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    forward("udfread_read");
    closeAll();
}

void StderrCapture::forward(const char* function, const char* library) {
    if (capture_ < 0) return;
    fflush(stderr);
    char text[2048];
    ssize_t got;
    // pread at read_ leaves the descriptor's own offset, where stderr writes land, untouched; one
    // byte is kept for the terminator.
    while ((got = pread(capture_, text, sizeof text - 1, read_)) > 0) {
        read_ += got;
        text[got] = '\0';
        zelDebugUtilWrapperPrint(5, 0, library, 0, function, "%s", text);
    }
}

void StderrCapture::closeAll() {
    if (saved_ >= 0) close(saved_);
    if (capture_ >= 0) close(capture_);
    saved_ = capture_ = -1;
}

}  // namespace zel
