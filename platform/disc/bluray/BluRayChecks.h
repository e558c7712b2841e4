// Checks of Blu-ray navigation files made before libbluray reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

// Whether every table that libbluray walks in this playlist (.mpls) or clip information
// (.clpi) file lies inside the file. Other navigation files, and files too short for a head,
// pass: the library refuses those on its own at once.
bool navigationTablesInside(const char* name, const uint8_t* bytes, size_t size);

// The same for the file at `path`, read whole through `fd`, the caller's open descriptor of
// it (left open); false when it cannot be read.
bool navigationFileSound(const char* path, int fd);

// The first `size` bytes of the file open as `fd`, read from its start whatever its offset;
// false when it ends before them or a read fails.
bool readFileBytes(int fd, size_t size, std::vector<uint8_t>& bytes);

}  // namespace zel
