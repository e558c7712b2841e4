// Texts from files reach both reports through this: every character that XML 1.0 cannot
// carry and every invalid UTF-8 sequence becomes U+FFFD, all else passes unchanged.
#pragma once

#include <string>

std::string sanitizeText(const std::string& text);
