// What confinement adds to a run: each kind of parsing process is forked again and again, and
// the time from fork to its end is taken with and without the confinement a run applies.
// Each is forked as in a run: the tool and the image server from an unconfined process, the
// title query from a tool confined to the input. A run on a Blu-ray folder loads libbluray
// whether it is confined or not (confined, before the filters; unconfined, when it opens the
// disc), so the disc is opened once before the forks and no process measured loads it.
// Usage: confinement_cost INPUT [RUNS]; prints microseconds per process: median and 90th
// percentile of each, and their difference; then the median of the processor time each child
// used (user and system, as wait4 reports it) and its difference, which a busy machine
// inflates far less than the time from fork to reap.
#include <sys/resource.h>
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

// Microseconds from fork to reaping a child and of processor time the child used.
struct Lifetimes {
    std::vector<double> wall, cpu;
};

// Each child confines itself as `kind` and ends.
Lifetimes lifetimes(Kind kind, const char* input, int runs) {
    Lifetimes times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            confineAs(kind, input);
            _exit(0);
        }
        rusage used{};
        wait4(child, nullptr, 0, &used);
        times.wall.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        times.cpu.push_back((used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e6 +
                            used.ru_utime.tv_usec + used.ru_stime.tv_usec);
    }
    std::sort(times.wall.begin(), times.wall.end());
    std::sort(times.cpu.begin(), times.cpu.end());
    return times;
}

// The lifetimes of title queries, forked and reaped by a tool confined to the input.
Lifetimes queryLifetimes(const char* input, int runs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t tool = fork();
    if (tool == 0) {
        close(pipeFds[0]);
        confineAs(Kind::kTool, input);
        const Lifetimes times = lifetimes(Kind::kTitleQuery, input, runs);
        for (const std::vector<double>* part : {&times.wall, &times.cpu}) {
            const char* bytes = reinterpret_cast<const char*>(part->data());
            for (size_t at = 0, size = part->size() * sizeof(double); at < size;) {
                ssize_t wrote = write(pipeFds[1], bytes + at, size - at);
                if (wrote <= 0) _exit(1);
                at += static_cast<size_t>(wrote);
            }
        }
        _exit(0);
    }
    close(pipeFds[1]);
    Lifetimes times;
    bool whole = tool > 0;
    for (std::vector<double>* part : {&times.wall, &times.cpu}) {
        part->resize(whole ? runs : 0);
        char* bytes = reinterpret_cast<char*>(part->data());
        size_t got = 0;
        for (ssize_t piece;
             got < part->size() * sizeof(double) &&
             (piece = read(pipeFds[0], bytes + got, part->size() * sizeof(double) - got)) > 0;)
            got += static_cast<size_t>(piece);
        whole = whole && got == part->size() * sizeof(double);
    }
    close(pipeFds[0]);
    if (tool > 0) waitpid(tool, nullptr, 0);
    if (!whole) return {};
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
    // A run routes the libraries' logs just before it confines itself, whether it then does
    // or not (an unarmed process only routes them): done here once, no child measured pays it.
    zel::confineToInput(nullptr);
    const Lifetimes bare = lifetimes(Kind::kNone, argv[1], runs);
    std::printf("%-13s %9s %9s %11s %9s %13s\n", "process", "median_us", "p90_us", "added_us",
                "cpu_us", "added_cpu_us");
    std::printf("%-13s %9.0f %9.0f %11s %9.0f %13s\n", "unconfined", at(bare.wall, 0.5),
                at(bare.wall, 0.9), "-", at(bare.cpu, 0.5), "-");
    for (const auto& [name, kind] : {std::pair{"tool", Kind::kTool},
                                     {"title-query", Kind::kTitleQuery},
                                     {"image-server", Kind::kImageServer}}) {
        const Lifetimes times = kind == Kind::kTitleQuery ? queryLifetimes(argv[1], runs)
                                                          : lifetimes(kind, argv[1], runs);
        if (times.wall.empty()) {
            std::fprintf(stderr, "%s: the %s could not be measured\n", argv[0], name);
            return 1;
        }
        std::printf("%-13s %9.0f %9.0f %11.0f %9.0f %13.0f\n", name, at(times.wall, 0.5),
                    at(times.wall, 0.9), at(times.wall, 0.5) - at(bare.wall, 0.5),
                    at(times.cpu, 0.5), at(times.cpu, 0.5) - at(bare.cpu, 0.5));
    }
    return 0;
}
