// The image server's answers without a mount, for the fuzz targets: a mount needs root and a
// server process, whose faults and coverage a fuzzer cannot see.
#pragma once

#include <cstdint>

namespace zel {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Opens `image` as the server does (UDF, else ISO 9660) and walks it through the operations
// the kernel's requests reach: every folder listed, every entry's attributes asked, every file
// opened, read (at most `readBytes` of it) and released; at most `maxEntries` entries. Returns
// the entries seen, -1 when no volume opens, -2 when an answer broke its bounds.
int walkImageVolume(const char* image, int64_t readBytes, int maxEntries);
#endif

}  // namespace zel
