/*
 * Rewrites text into valid UTF-8, replacing each ill-formed byte and each refused code point with
 * U+FFFD; the XML and JSON entry points differ only in which code points they keep.
 */
#include "report/TextSanitize.h"

#include <cstdint>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the well-formed UTF-8 sequence at `pos` and its code point; 0 when ill-formed.
size_t decode(const std::string& text, size_t pos, uint32_t& code) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(pos);
    // The lead byte fixes the length: 0xC3 >> 5 is 6, so two bytes; a continuation byte such as
    // 0x80 matches no pattern and gives 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || pos + length > text.size()) return 0;
    static const uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    code = lead & kLeadMask[length];
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms are refused: C0 80 decodes to 0, below the two-byte minimum 0x80.
    bool overlong = code < kMinimum[length];
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// Every invalid UTF-8 sequence and every character that `keep` refuses becomes U+FFFD.
template <typename Keep>
std::string replaceInvalid(const std::string& text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        uint32_t code = 0;
        size_t length = decode(text, pos, code);
        if (length == 0) {
            out += kReplacement;
            // Only one byte is skipped, so decoding resumes at the next byte and each bad byte
            // gets its own replacement.
            ++pos;
            continue;
        }
        if (keep(code)) {
            out.append(text, pos, length);
        } else {
            out += kReplacement;
        }
        pos += length;
    }
    return out;
}

}  // namespace

std::string sanitizeText(const std::string& text) {
    return replaceInvalid(text, isXmlChar);
}

std::string sanitizeJsonText(const std::string& text) {
    return replaceInvalid(text, [](uint32_t) { return true; });
}
