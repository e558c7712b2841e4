// What confinement adds to a run: each kind of parsing process is forked again and again, and
// the time from fork to its end is taken with and without the confinement a run applies.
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
            zel::confineAtFirstInput();
            zel::confineToInput(input);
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
    const std::vector<double> bare = lifetimes(Kind::kNone, argv[1], runs);
    std::printf("%-13s %9s %9s %11s\n", "process", "median_us", "p90_us", "added_us");
    std::printf("%-13s %9.0f %9.0f %11s\n", "unconfined", at(bare, 0.5), at(bare, 0.9), "-");
    for (const auto& [name, kind] : {std::pair{"tool", Kind::kTool},
                                     {"title-query", Kind::kTitleQuery},
                                     {"image-server", Kind::kImageServer}}) {
        const std::vector<double> times = lifetimes(kind, argv[1], runs);
        std::printf("%-13s %9.0f %9.0f %11.0f\n", name, at(times, 0.5), at(times, 0.9),
                    at(times, 0.5) - at(bare, 0.5));
    }
    return 0;
}
