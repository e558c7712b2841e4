// Describing the main title makes libbluray read its playlist, every clip's information and
// their entry points, and a damaged disc can crash it there. The query runs in a child
// process, so such a disc fails the run instead of ending it; the child writes its answer to
// a pipe in a fixed form the run checks before it believes any of it.
#include "platform/disc/bluray/TitleQuery.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ChildSignals.h"
#include "platform/disc/bluray/FeaturePlaylist.h"
#include "services/Confinement.h"

namespace zel {
namespace {

constexpr int kClipIdLength = 5;
constexpr int kTitleQuerySeconds = 10;
// No path below a device node exists.
constexpr const char* kNoCacheHome = "/dev/null";

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool isClipId(const char* id) {
    for (int i = 0; i < kClipIdLength; ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
    }
    return id[kClipIdLength] == '\0';
}

// The child's answer: per play item its clip id and three 64-bit times, no more items than
// a playlist can hold.
constexpr size_t kTimeBytes = 8;
constexpr size_t kItemBytes = kClipIdLength + 3 * kTimeBytes;
constexpr size_t kMostItems = 999;

void putTime(std::string& out, uint64_t time) {
    for (size_t i = 0; i < kTimeBytes; ++i) out += static_cast<char>(time >> (8 * i) & 0xff);
}

uint64_t getTime(const char* in) {
    uint64_t time = 0;
    for (size_t i = 0; i < kTimeBytes; ++i)
        time |= uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return time;
}

// Writes the main title's play items to `out`; runs in the child. The main title is the
// feature's playlist as the disc's navigation names it (FeaturePlaylist.cpp), not the
// library's guess, which on a tie depends on the order of the folder.
void writeMainTitle(const BluRayLibrary& library, BLURAY* bd, const std::string& root, int out) {
    const int main = featurePlaylist(root).playlist;
    if (main < 0) return;
    BLURAY_TITLE_INFO* title = library.bd_get_playlist_info(bd, static_cast<uint32_t>(main), 0);
    if (title == nullptr) return;
    std::string answer;
    for (uint32_t i = 0; i < title->clip_count && i < kMostItems; ++i) {
        const BLURAY_CLIP_INFO& clip = title->clips[i];
        if (!isClipId(clip.clip_id)) {
            answer.clear();
            break;
        }
        answer.append(clip.clip_id, kClipIdLength);
        putTime(answer, clip.in_time);
        putTime(answer, clip.out_time);
        putTime(answer, clip.start_time);
    }
    library.bd_free_title_info(title);
    for (size_t at = 0; at < answer.size();) {
        ssize_t wrote = write(out, answer.data() + at, answer.size() - at);
        if (wrote <= 0) return;
        at += static_cast<size_t>(wrote);
    }
}

// Reads what the child wrote up to its end, waiting no longer than the query's bound.
bool readAnswer(int in, std::string& answer) {
    const int64_t deadline = monotonicMs() + kTitleQuerySeconds * 1000;
    char buffer[4096];
    while (answer.size() <= kMostItems * kItemBytes) {
        int64_t left = deadline - monotonicMs();
        pollfd watch{in, POLLIN, 0};
        if (left <= 0 || poll(&watch, 1, static_cast<int>(left)) <= 0) return false;
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        answer.append(buffer, static_cast<size_t>(got));
    }
    return false;
}

}  // namespace

bool describeMainTitle(const BluRayLibrary& library, BLURAY* bd, const std::string& root,
                       std::vector<TitleClip>& title) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    fflush(nullptr);
    const pid_t parent = getpid();
    // A fault in the library, or any signal, ends this child and nothing else.
    pid_t child = forkWithDefaultSignals();
    if (child == 0) {
        // The child ends with the run, however the run ends: killed, it must not be left
        // reading the disc.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        close(pipeFds[0]);
        // libbluray reads a disc's persistent properties, among them a main feature a player
        // once chose, from the caller's cache folder ($XDG_CACHE_HOME, else $HOME/.cache): the
        // answer would depend on that folder, not on the disc. It is pointed below a device
        // node, where no file exists (without one it would work out the file's name again
        // for every property it asks for).
        setenv("XDG_CACHE_HOME", kNoCacheHome, 1);
        quietStandardOutputs();
        // It reads the disc and writes its answer: it needs to fork, signal or wait no more.
        // Once confined it cannot outlast the bound its parent waits for it, nor cancel that.
        endAfter(kTitleQueryLifetimeSeconds * 1000);
        confineProcess(ParserProcess::kTitleQuery, root.c_str());
        writeMainTitle(library, bd, root, pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string answer;
    bool answered = child > 0 && readAnswer(pipeFds[0], answer);
    close(pipeFds[0]);
    if (child < 0) return false;
    // A confined run may signal only itself: the child then ends by its own timer.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!answered || answer.empty() || answer.size() % kItemBytes != 0) return false;
    for (size_t at = 0; at < answer.size(); at += kItemBytes) {
        TitleClip clip;
        clip.id = answer.substr(at, kClipIdLength);
        if (!isClipId(clip.id.c_str())) return false;
        const char* times = answer.data() + at + kClipIdLength;
        clip.inTime = getTime(times);
        clip.outTime = getTime(times + kTimeBytes);
        clip.startTime = getTime(times + 2 * kTimeBytes);
        title.push_back(clip);
    }
    return true;
}

}  // namespace zel
