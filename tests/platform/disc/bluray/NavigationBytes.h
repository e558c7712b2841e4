// Blu-ray navigation files written field by field for the checkers' table tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A navigation file being written: big-endian fields at fixed offsets, growing as needed.
struct Bytes {
    std::vector<uint8_t> data;

    Bytes& u8(size_t at, uint32_t value) { return put(at, value, 1); }
    Bytes& u16(size_t at, uint32_t value) { return put(at, value, 2); }
    Bytes& u32(size_t at, uint32_t value) { return put(at, value, 4); }
    Bytes& text(size_t at, const std::string& value) {
        for (size_t i = 0; i < value.size(); ++i) u8(at + i, uint8_t(value[i]));
        return *this;
    }
    Bytes& size(size_t bytes) {
        data.resize(bytes);
        return *this;
    }

  private:
    Bytes& put(size_t at, uint32_t value, unsigned width) {
        if (data.size() < at + width) data.resize(at + width);
        for (unsigned i = 0; i < width; ++i) data[at + i] = uint8_t(value >> 8 * (width - 1 - i));
        return *this;
    }
};
