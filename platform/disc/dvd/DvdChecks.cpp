// libdvdread allocates a cell address table or a VOBU address map at the length that the
// table's head claims (its end address + 1, less the head) before it reads a byte of it, and
// reads the map's length as a signed int: an end address below the map's 4-byte head gives a
// negative length, which becomes a request for nearly 2^64 bytes, and an end address far past
// the file gives an allocation of up to 4 GiB that the read then fails to fill. A title set
// cannot be read without its own two tables, and a real disc's tables lie inside their file:
// so every such table must.
#include "platform/disc/dvd/DvdChecks.h"

namespace zel {
namespace {

constexpr uint64_t kSector = 2048;

struct AddressTable {
    unsigned headerOffset;  // where the header keeps the table's sector
    uint64_t head;          // the bytes before its entries, end address included
};

// Video manager: the menus' cell table and map. Title set: the menus', then the titles'.
constexpr AddressTable kManagerTables[] = {{0xD8, 8}, {0xDC, 4}};
constexpr AddressTable kTitleSetTables[] = {{0xD8, 8}, {0xDC, 4}, {0xE0, 8}, {0xE4, 4}};

uint32_t bigEndian32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

bool tableInside(FILE* file, const unsigned char* header, const AddressTable& table,
                 uint64_t size) {
    const uint64_t start = bigEndian32(header + table.headerOffset) * kSector;
    if (start == 0) return true;
    unsigned char head[8];
    if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0 ||
        fread(head, 1, sizeof head, file) != sizeof head)
        return false;
    // The cell table's end address follows its count and 2 reserved bytes; the map's comes
    // first.
    const uint64_t end = bigEndian32(head + (table.head == 8 ? 4 : 0));
    // A cell table claiming less than its head is refused by the library before it allocates.
    if (table.head == 8 && end + 1 < table.head) return true;
    return end + 1 >= table.head && start + end + 1 <= size;
}

}  // namespace

bool addressTablesInside(FILE* file, const unsigned char* header, bool videoManager,
                         uint64_t size) {
    if (videoManager) {
        for (const AddressTable& table : kManagerTables)
            if (!tableInside(file, header, table, size)) return false;
        return true;
    }
    for (const AddressTable& table : kTitleSetTables)
        if (!tableInside(file, header, table, size)) return false;
    return true;
}

}  // namespace zel
