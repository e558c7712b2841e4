// ISO 639-2 language codes of Blu-ray clips and their printed names.
#pragma once

struct LanguageRow {
    const char* code;
    const char* name;
};

constexpr int kLanguageRowCount = 459;

// 459 rows, then an end row of two nulls.
extern const LanguageRow LanguageTable[];

// The name for the first three characters of `code` (case-sensitive), or null.
const char* lookupLanguageName(const char* code);
