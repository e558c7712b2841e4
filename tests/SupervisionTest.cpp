// The processes of a run that mounts images: the Blu-ray title query acts for itself only,
// and the run's ending signals stop every image server before the run ends, however many
// mounts it holds or has parked. Each case runs the services in a process of its own (a
// "run"), which a mount gives a private mount namespace and the run's signal handling; the
// test watches it from outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/LocalOpen.h"
#include "base/Run.h"
#include "services/DiscServices.h"
#include "tests/support/RunTool.h"

namespace {

void say(int out, const std::string& text) {
    (void)!write(out, text.c_str(), text.size() + 1);
}

// The next NUL-terminated message of a run, or "" when it ended without one.
std::string hear(int in) {
    std::string text;
    char c;
    while (read(in, &c, 1) == 1 && c != '\0') text += c;
    return text;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

// Whether `pid` holds the FUSE device open: of the children a mount gives the run, the image
// server does, and its folder's keeper does not.
bool holdsFuseDevice(pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : entries(fds)) {
        char target[64] = {0};
        if (readlink(fd.c_str(), target, sizeof target - 1) > 0 &&
            std::strcmp(target, "/dev/fuse") == 0)
            return true;
    }
    return false;
}

// Whether `pid` holds a process descriptor as its standard input and nothing else there: of
// the children a mount gives the run, the server's guard.
bool holdsOnlyAProcess(pid_t pid) {
    const std::string fd = "/proc/" + std::to_string(pid) + "/fd/0";
    char target[64] = {0};
    return readlink(fd.c_str(), target, sizeof target - 1) > 0 &&
           std::strcmp(target, "anon_inode:[pidfd]") == 0;
}

// Whether this process holds a file below `folder` open.
bool openInto(const std::string& folder) {
    for (const std::string& fd : entries("/proc/self/fd")) {
        char target[4096] = {0};
        if (readlink(fd.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, folder.c_str(), folder.size()) == 0)
            return true;
    }
    return false;
}

// Mounts an image for the run, with the mount point ending in "/"; ends the run if it cannot.
std::string mountImage(const char* name) {
    char mountPoint[1024] = {0};
    if (zel::mountIso(ZEL_FIXTURES "/", name, mountPoint, sizeof mountPoint) != 0) _exit(3);
    return mountPoint;
}

class ServicesRun : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT();
        char pattern[] = "/tmp/zel-supervision-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        adoptOrphans();
    }

    void TearDown() override {
        if (run_ > 0) {
            kill(run_, SIGKILL);
            waitTool(run_);
        }
        if (!tmp_.empty()) std::system(("rm -rf '" + tmp_ + "'").c_str());
    }

    // Starts `body` as a run with TMPDIR the test's own; it tells the test what it sees
    // through `out`, and ends the run through exit() so that what it parked is released as
    // at the end of the tool.
    void start(const std::function<void(int out)>& body) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        fflush(nullptr);
        run_ = fork();
        ASSERT_GE(run_, 0);
        if (run_ == 0) {
            close(pipeFds[0]);
            setenv("TMPDIR", tmp_.c_str(), 1);
            body(pipeFds[1]);
            exit(0);
        }
        close(pipeFds[1]);
        from_ = pipeFds[0];
    }

    int finish() {
        close(from_);
        const int status = waitTool(run_);
        run_ = -1;
        return status;
    }

    std::string tmp_;
    pid_t run_ = -1;
    int from_ = -1;
};

struct QuerySignal {
    const char* name;
    int signal;
};

void PrintTo(const QuerySignal& c, std::ostream* os) {
    *os << c.name;
}

class SignalToTitleQuery : public ServicesRun, public testing::WithParamInterface<QuerySignal> {};

// A signal to the title query (from whoever, or a broken pipe as it answers) ends the query
// and nothing else: the run's image stays mounted and served. The image server is held
// stopped, so that the query waits on the mount while it is signalled.
TEST_P(SignalToTitleQuery, LeavesTheRunsImageMounted) {
    start([](int out) {
        const std::string mountPoint = mountImage("FILM.Iso");
        void* disc = zel::BDOpen(mountPoint.c_str());
        // The server holds the FUSE device, and its guard only the server's process
        // descriptor; a user's run also has its folder's keeper, which holds neither (a root
        // run's folder needs none).
        pid_t server = -1, keeper = -1, guard = -1;
        const std::vector<pid_t> children = childrenOf(getpid());
        for (pid_t child : children)
            (holdsFuseDevice(child) ? server : holdsOnlyAProcess(child) ? guard : keeper) = child;
        if (disc == nullptr || children.size() != (geteuid() == 0 ? 2u : 3u)) _exit(4);
        if (server < 0 || guard < 0) _exit(5);
        kill(server, SIGSTOP);
        say(out, std::to_string(server));
        say(out, std::to_string(keeper));
        say(out, std::to_string(guard));
        char video[1024] = {0};
        zel::BDGetMainVideo(disc, video, sizeof video);
        struct stat info;
        say(out,
            stat((mountPoint + "BDMV/index.bdmv").c_str(), &info) == 0 ? "mounted" : "unmounted");
        zel::BDClose(disc);
        zel::umountIso(mountPoint.c_str());
    });
    const pid_t server = std::atoi(hear(from_).c_str());
    ASSERT_GT(server, 0);
    const pid_t keeper = std::atoi(hear(from_).c_str());
    ASSERT_EQ(keeper > 0, geteuid() != 0);
    const pid_t guard = std::atoi(hear(from_).c_str());
    ASSERT_GT(guard, 0);
    pid_t query = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (query < 0 && std::chrono::steady_clock::now() < deadline) {
        for (pid_t child : childrenOf(run_))
            if (child != server && child != keeper && child != guard) query = child;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (query > 0) kill(query, GetParam().signal);
    kill(server, SIGCONT);
    ASSERT_GT(query, 0) << "the title query never started";
    EXPECT_EQ(hear(from_), "mounted");
    EXPECT_EQ(finish(), 0);
    expectNothingLeft(tmp_, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalToTitleQuery,
                         testing::Values(QuerySignal{"Term", SIGTERM},
                                         QuerySignal{"BrokenPipe", SIGPIPE},
                                         QuerySignal{"Hup", SIGHUP}),
                         [](const testing::TestParamInfo<QuerySignal>& info) {
                             return info.param.name;
                         });

// Two images live, one parked, then a third mounted and the second parked, which ends the
// first: a signal to the run still waits for every server, so when the run has ended its
// mounts and folders are gone already.
TEST_F(ServicesRun, EndingSignalStopsEveryServerWhateverWasParked) {
    start([](int out) {
        const std::string first = mountImage("FILM.Iso");
        const std::string second = mountImage("dvd.iso");
        zel::umountIso(first.c_str());
        mountImage("bd_joliet.iso");
        zel::umountIso(second.c_str());
        struct sigaction current {};
        sigaction(SIGTERM, nullptr, &current);
        say(out, current.sa_handler == SIG_DFL ? "default" : "caught");
        kill(getpid(), SIGTERM);
        say(out, "still running");
    });
    EXPECT_EQ(hear(from_), "caught");
    EXPECT_EQ(finish(), 128 + SIGTERM);
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{}) << "the run ended before its servers";
    expectNothingLeft(tmp_, "three images");
}

// The tool's main makes a run that ends once the answer is written: the input parked in an
// image's mount is closed and the mount's server stopped then, not when the process ends.
TEST_F(ServicesRun, RunEndClosesTheParkedInputAndStopsTheParkedMount) {
    start([](int out) {
        std::string mount;
        {
            zel::Run run;
            mount = mountImage("dvd.iso");
            AVFormatContext* context = nullptr;
            if (openTrackInput((mount + "VIDEO_TS/VTS_01_1.VOB").c_str(), &context) != 0) _exit(4);
            probeTrackStreams(context);
            closeInput(&context);
            zel::umountIso(mount.c_str());
            say(out, openInto(mount) ? "input parked" : "input closed");
        }
        say(out, openInto(mount) ? "input open" : "input closed");
        say(out, childrenOf(getpid()).empty() ? "no server" : "server running");
    });
    EXPECT_EQ(hear(from_), "input parked");
    EXPECT_EQ(hear(from_), "input closed");
    EXPECT_EQ(hear(from_), "no server");
    EXPECT_EQ(finish(), 0);
    expectNothingLeft(tmp_, "a parked input and mount");
}

}  // namespace
