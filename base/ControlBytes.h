// Text from files and paths on its way to standard error or the shared log: a byte that a
// terminal or a reader of lines would act on is written out as an escape instead.
#pragma once

#include <cstddef>
#include <string>

// `text` (its first `length` bytes) with each control byte (C0, DEL, and C1 as UTF-8
// encodes it) and each byte that is not part of valid UTF-8 written as "\xNN" in lower-case
// hex, a newline as "\n". Valid UTF-8 otherwise passes unchanged, backslashes too.
std::string escapeControlBytes(const char* text, size_t length);

// The same for a message that may end in a newline of its own: that one newline stays a
// newline, so the message still ends its line.
std::string escapeControlBytesKeepingLastNewline(const char* text, size_t length);
