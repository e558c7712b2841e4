// Checks of DVD information files made before libdvdread reads them.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zel {

// Whether the cell address tables and VOBU address maps that the header (its first 0xE8 bytes)
// points at claim lengths that lie inside the file of `size` bytes.
bool addressTablesInside(FILE* file, const unsigned char* header, bool videoManager, uint64_t size);

}  // namespace zel
