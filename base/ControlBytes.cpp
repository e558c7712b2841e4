/*
 * Escapes text byte by byte: escapeControlBytes copies printable ASCII, writes a newline as \n and
 * other C0 controls and DEL as \xNN, and for a byte of 0x80 or more asks sequenceLength for a
 * valid UTF-8 sequence, copying it whole unless it encodes a C1 control.
 * escapeControlBytesKeepingLastNewline escapes all but a final newline and appends that raw.
 */
#include "base/ControlBytes.h"

#include <cstdio>

namespace {

bool continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xbf;
}

// The length of the valid UTF-8 sequence at `at`, 0 when none starts there. Overlong forms
// and surrogates are not valid: a terminal may read them as the bytes they stand for.
size_t sequenceLength(const unsigned char* at, size_t left) {
    const unsigned char lead = at[0];
    size_t length;
    // The second byte's range narrows per lead: 0xe0 needs 0xa0 or more (0xe0 0x80 0x80 would be
    // an overlong U+0000), 0xed stops at 0x9f (surrogates start at 0xed 0xa0), 0xf0 needs 0x90 or
    // more, and 0xf4 stops at 0x8f, capping at U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // The `left` check runs before at[1] is read, so a sequence cut off by the end is refused.
    if (left < length || at[1] < low || at[1] > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (!continuation(at[k])) return 0;
    return length;
}

void appendEscape(std::string& text, unsigned char byte) {
    char escape[5];
    snprintf(escape, sizeof escape, "\\x%02x", byte);
    text += escape;
}

}  // namespace

std::string escapeControlBytes(const char* text, size_t length) {
    std::string escaped;
    escaped.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t at = 0; at < length;) {
        const unsigned char byte = bytes[at];
        if (byte == '\n') {
            escaped += "\\n";
            ++at;
        } else if (byte < 0x20 || byte == 0x7f) {
            appendEscape(escaped, byte);
            ++at;
        } else if (byte < 0x80) {
            escaped += static_cast<char>(byte);
            ++at;
        } else if (size_t sequence = sequenceLength(bytes + at, length - at)) {
            // U+0080 to U+009F are the C1 controls, CSI among them.
            if (byte == 0xc2 && bytes[at + 1] <= 0x9f) {
                appendEscape(escaped, bytes[at]);
                appendEscape(escaped, bytes[at + 1]);
            } else {
                escaped.append(text + at, sequence);
            }
            at += sequence;
        } else {
            // Only the lead byte is escaped; the bytes after it are judged again on their own, so
            // a trailing 0xe2 0x82 becomes "\xe2\x82".
            appendEscape(escaped, byte);
            ++at;
        }
    }
    return escaped;
}

std::string escapeControlBytesKeepingLastNewline(const char* text, size_t length) {
    const bool newline = length > 0 && text[length - 1] == '\n';
    std::string escaped = escapeControlBytes(text, newline ? length - 1 : length);
    if (newline) escaped += '\n';
    return escaped;
}
