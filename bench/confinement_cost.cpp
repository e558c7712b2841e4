// What confinement adds to a run: each kind of parsing process is forked again and again, and
// the time from fork to its end is taken with and without the confinement a run applies.
// Each is forked as in a run: the tool and the image server from an unconfined process, the
// title query from a tool confined to the input. A run on a Blu-ray folder loads libbluray
// whether it is confined or not (confined, before the filters; unconfined, when it opens the
// disc), so the disc is opened once before the forks and no process measured loads it.
// Usage: confinement_cost INPUT [RUNS]; prints microseconds per process: median and 90th
// percentile of each, and their difference.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/Confinement.h"
#include "services/DiscServices.h"

namespace {

enum class Kind { kNone, kTool, kTitleQuery, kImageServer };

void confineAs(Kind kind, const char* input) {
    switch (kind) {
        case Kind::kNone:
            break;
        case Kind::kTool:
            zel::confineAtFirstInput();
            zel::confineToInput(input);
            break;
        case Kind::kTitleQuery:
            zel::confineProcess(zel::ParserProcess::kTitleQuery, {input});
            break;
        case Kind::kImageServer:
            zel::confineProcess(zel::ParserProcess::kImageServer, {input});
            break;
    }
}

// Microseconds from fork to reaping a child that confines itself as `kind` and ends.
std::vector<double> lifetimes(Kind kind, const char* input, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            confineAs(kind, input);
            _exit(0);
        }
        waitpid(child, nullptr, 0);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The lifetimes of title queries, forked and reaped by a tool confined to the input.
std::vector<double> queryLifetimes(const char* input, int runs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t tool = fork();
    if (tool == 0) {
        close(pipeFds[0]);
        confineAs(Kind::kTool, input);
        const std::vector<double> times = lifetimes(Kind::kTitleQuery, input, runs);
        const char* bytes = reinterpret_cast<const char*>(times.data());
        for (size_t at = 0, size = times.size() * sizeof(double); at < size;) {
            ssize_t wrote = write(pipeFds[1], bytes + at, size - at);
            if (wrote <= 0) _exit(1);
            at += static_cast<size_t>(wrote);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::vector<double> times(tool > 0 ? runs : 0);
    char* bytes = reinterpret_cast<char*>(times.data());
    size_t got = 0;
    for (ssize_t part;
         got < times.size() * sizeof(double) &&
         (part = read(pipeFds[0], bytes + got, times.size() * sizeof(double) - got)) > 0;)
        got += static_cast<size_t>(part);
    close(pipeFds[0]);
    if (tool > 0) waitpid(tool, nullptr, 0);
    if (got != times.size() * sizeof(double)) times.clear();
    return times;
}

double at(const std::vector<double>& sorted, double share) {
    return sorted[static_cast<size_t>(share * (sorted.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
    if (runs < 1) {
        std::fprintf(stderr, "%s: RUNS must be at least 1\n", argv[0]);
        return 2;
    }
    if (void* disc = zel::BDOpen(argv[1])) zel::BDClose(disc);
    const std::vector<double> bare = lifetimes(Kind::kNone, argv[1], runs);
    std::printf("%-13s %9s %9s %11s\n", "process", "median_us", "p90_us", "added_us");
    std::printf("%-13s %9.0f %9.0f %11s\n", "unconfined", at(bare, 0.5), at(bare, 0.9), "-");
    for (const auto& [name, kind] : {std::pair{"tool", Kind::kTool},
                                     {"title-query", Kind::kTitleQuery},
                                     {"image-server", Kind::kImageServer}}) {
        const std::vector<double> times = kind == Kind::kTitleQuery
                                              ? queryLifetimes(argv[1], runs)
                                              : lifetimes(kind, argv[1], runs);
        if (times.empty()) {
            std::fprintf(stderr, "%s: the %s could not be measured\n", argv[0], name);
            return 1;
        }
        std::printf("%-13s %9.0f %9.0f %11.0f\n", name, at(times, 0.5), at(times, 0.9),
                    at(times, 0.5) - at(bare, 0.5));
    }
    return 0;
}
