// Texts from files reach the reports through these. Invalid UTF-8 becomes U+FFFD in both;
// the XML report also replaces every character that XML 1.0 cannot carry, while JSON
// carries every character (its writer escapes the control characters).
#pragma once

#include <string>

std::string sanitizeText(const std::string& text);
std::string sanitizeJsonText(const std::string& text);
