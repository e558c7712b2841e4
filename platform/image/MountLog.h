// The image services' lines in the diagnostic print.
#pragma once

#include "services/MediaServices.h"

#define LOG_MOUNT(format, detail) \
    zelDebugUtilWrapperPrint(5, 0, "IsoMount", __LINE__, "mountIso", format, detail)
