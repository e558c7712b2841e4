// A scratch copy of a fixture disc or image for one fuzz target: made once, in TMPDIR, from
// the fixtures that tests/fixtures/make_fixtures.sh made (ZEL_FIXTURES names their folder);
// each input then replaces one file of it, or the head of an image, and the next input puts
// back what the last one changed. The copy goes when the fuzzer exits.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

inline std::string& scratchRoot() {
    static std::string root;
    return root;
}

inline void removeScratch() {
    if (scratchRoot().empty()) return;
    nftw(
        scratchRoot().c_str(),
        [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

[[noreturn]] inline void fail(const std::string& why) {
    fprintf(stderr, "fuzz set-up: %s\n", why.c_str());
    removeScratch();
    _exit(2);
}

inline std::string fixture(const std::string& name) {
    const char* folder = getenv("ZEL_FIXTURES");
    if (folder == nullptr || *folder == '\0') fail("ZEL_FIXTURES names no fixture folder");
    return std::string(folder) + "/" + name;
}

// A private folder in TMPDIR, made at the first call.
inline const std::string& scratchFolder() {
    if (scratchRoot().empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) fail("cannot make " + pattern);
        scratchRoot() = pattern;
        atexit(removeScratch);
    }
    return scratchRoot();
}

// A copy of fixture `name` (a file or a folder) in the scratch folder.
inline std::string copyFixture(const std::string& name) {
    std::string copy = "cp -R '" + fixture(name) + "' '" + scratchFolder() + "/'";
    if (system(copy.c_str()) != 0) fail("cannot copy " + fixture(name));
    return scratchFolder() + "/" + name.substr(name.rfind('/') + 1);
}

inline std::vector<uint8_t> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes `size` bytes at `offset` of `path`; with `truncate`, the file ends after them.
inline void writeAt(const std::string& path, const uint8_t* data, size_t size, off_t offset,
                    bool truncate) {
    int fd = open(path.c_str(), O_WRONLY | (truncate ? O_TRUNC : 0));
    if (fd < 0) fail("cannot write " + path);
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (wrote <= 0) fail("cannot write " + path);
        done += static_cast<size_t>(wrote);
    }
    close(fd);
}

}  // namespace fuzz
