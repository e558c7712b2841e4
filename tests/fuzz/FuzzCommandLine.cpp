// The argument walk on arbitrary argument vectors (NUL-separated in the input).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"zelmediainfo"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    words.push_back(current);
    std::vector<char*> argv;
    for (std::string& word : words) {
        // The log file is a fixed shared path: the fuzzer never switches it on.
        if (word == "-debug") word = "-x";
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    CommandOptions options;
    bool error = parseCommandLine(static_cast<int>(words.size()), argv.data(), &options);
    if (options.subCommand[sizeof options.subCommand - 1] != '\0') __builtin_trap();
    if (!error && options.inputFile == nullptr) __builtin_trap();
    if (!options.useXml && !options.useJson) __builtin_trap();
    return 0;
}
