/*
 * Resolves and opens the input through its handle, runs the section's fill on the container, then
 * closes that container.
 */
#include "report/SectionInput.h"

#include <string>

#include "base/LocalOpen.h"
#include "media/ZelMediaFileHandle.h"

int withOpenInput(const char* inputFile, const SectionFill& fill) {
    ZelMediaFileHandle handle(inputFile);
    int status = handle.resolvePath();
    if (status != 0) return status;
    std::string mediaPath = handle.getMediaPath();
    AVFormatContext* context = nullptr;
    status = handle.AVOpen(mediaPath.c_str(), &context);
    if (status != 0) return status;
    // A zero status with no container skips the fill yet still returns 0.
    if (context != nullptr) {
        fill(handle, context);
        closeInput(&context);
    }
    return 0;
}
