// The tool's own confinement, armed by the command line and taken at its first input.
#include "platform/confinement/ToolConfinement.h"

#include "platform/LibraryLogs.h"
#include "platform/ServedImages.h"
#include "platform/disc/bluray/BluRayLibrary.h"
#include "services/Confinement.h"

namespace zel {
namespace {

enum class ToolState { kFree, kArmed, kConfined };

ToolState& toolState() {
    static ToolState state = ToolState::kFree;
    return state;
}

}  // namespace

void confineAtFirstInput() {
    if (toolState() == ToolState::kFree) toolState() = ToolState::kArmed;
}

// Nothing here allocates: what a run pays for confinement is a handful of system calls.
void confineToInput(const char* input) {
    routeLibraryLogs();
    if (toolState() != ToolState::kArmed || input == nullptr) return;
    toolState() = ToolState::kConfined;
    // Loaded now, libbluray does not have to be read from its folder once the process is
    // bounded to the input. Only a folder can be a Blu-ray disc, which the preparation tells
    // itself: an image's mount is not touched before the run is confined, while its server
    // still gets ready for the first request.
    prepareBluRayLibraryFor(input);
    bool bluRay = false;
    confineToolTo(input, servedImageKind(input, bluRay));
}

}  // namespace zel
