// The tool run by root and by an ordinary user, as a media server's service account runs it:
// the same answers, the same status on damaged images, nothing left after any run or kill,
// and status 2 at once where the image cannot be mounted; the tables of the cases that hold
// for both run each row both ways. Without root an image is mounted through the setuid
// fusermount3 in the caller's own mount namespace, so every check here looks at that
// namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunTool.h"

namespace {

// nobody: no home, no groups, no rights beyond what every user has.
constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;
const char kSetpriv[] = "/usr/bin/setpriv";
const char kFusermount[] = "/usr/bin/fusermount3";
const char kLog[] = "/share/Public/__zel_mediainfo_log.log";

// Why runs as another user cannot be made here, or "" when they can.
std::string missingForUserRuns() {
    if (geteuid() != 0) return "needs root to run the tool as another user";
    if (access(kSetpriv, X_OK) != 0) return "setpriv (util-linux) is missing";
    struct stat info {};
    if (stat(kFusermount, &info) != 0 || !(info.st_mode & S_ISUID))
        return "fusermount3 (package fuse3) is missing or not setuid";
    return "";
}

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::string command = "cp '" + from + "' '" + to + "'";
    return std::system(command.c_str()) == 0 && chmod(to.c_str(), mode) == 0;
}

// Each test runs in a mount namespace of its own, where it may give /dev/fuse the mode a
// case needs without touching the machine's device, and sees every mount the user's runs
// make. The tool and the images are copies on a file system of the test's own that every user
// can read and run from: the build's folder may lie where nobody cannot reach (a clone in
// /root), and /tmp may forbid devices or programs.
class AsUser : public testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = missingForUserRuns();
        if (!missing.empty()) GTEST_SKIP() << missing;
        char pattern[] = "/tmp/zel-user-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
        tmp_ = scratch_ + "/tmp";
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
        ASSERT_EQ(chown(tmp_.c_str(), kUser, kGroup), 0);
        own_ = scratch_ + "/own";
        ASSERT_EQ(mkdir(own_.c_str(), 0755), 0);

        homeNamespace_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(homeNamespace_, 0);
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount("zel-user-test", own_.c_str(), "tmpfs", 0, "mode=0755"), 0);
        tool_ = own_ + "/zelmediainfo";
        ASSERT_TRUE(copyFile(ZEL_TOOL, tool_, 0755));
        const std::string server = ZEL_IMAGE_SERVER_PROGRAM;
        ASSERT_TRUE(copyFile(server, own_ + server.substr(server.rfind('/')), 0755));
        // A device node of the test's own stands in for /dev/fuse, as on a standard system.
        struct stat fuse {};
        ASSERT_EQ(stat("/dev/fuse", &fuse), 0) << "no FUSE device on this machine";
        fuseNode_ = own_ + "/fuse";
        ASSERT_EQ(mknod(fuseNode_.c_str(), S_IFCHR | 0600, fuse.st_rdev), 0);
        ASSERT_EQ(mount(fuseNode_.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr), 0);
        openFuseDevice(0666);
        adoptOrphans();
    }

    void TearDown() override {
        if (homeNamespace_ >= 0) {
            reapOrphans(10000, tmp_);
            // Back home: the test's namespace and its mounts go with it.
            EXPECT_EQ(setns(homeNamespace_, CLONE_NEWNS), 0);
            close(homeNamespace_);
        }
        if (!scratch_.empty()) std::system(("rm -rf '" + scratch_ + "'").c_str());
    }

    void openFuseDevice(mode_t mode) { ASSERT_EQ(chmod(fuseNode_.c_str(), mode), 0); }

    // A fixture copied where the user can read it.
    std::string image(const std::string& name) {
        const std::string copy = own_ + "/" + name;
        if (access(copy.c_str(), F_OK) != 0) {
            EXPECT_TRUE(copyFile(fixture(name), copy, 0644));
        }
        return copy;
    }

    // The tool's command line, as the user or as root, with TMPDIR the test's own.
    std::vector<std::string> command(bool asUser, const std::vector<std::string>& args) const {
        std::vector<std::string> command;
        if (asUser) {
            command = {kSetpriv, "--reuid=" + std::to_string(kUser),
                       "--regid=" + std::to_string(kGroup), "--clear-groups"};
        }
        command.insert(command.end(), {"/usr/bin/env", "TMPDIR=" + tmp_, tool_});
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    ToolRun run(bool asUser, const std::vector<std::string>& args) const {
        return runCommand(command(asUser, args));
    }

    struct DebugRun {
        ToolRun run;
        std::string logFile;  // "<mode> <owner uid>", or "none"
        int mountsAtEnd = -1;
    };

    // A -debug run in a namespace of its own whose /share is a fresh one (see
    // private_share.sh); `setUp` runs there first, as root. Afterwards the log file's mode and
    // owner, and the image mounts that namespace still holds, are looked at from inside.
    DebugRun debugRun(bool asUser, const std::vector<std::string>& args,
                      const std::string& setUp = "") const {
        const std::string result = scratch_ + "/debug-result";
        const std::string copy = scratch_ + "/debug-log";
        const std::string script = (setUp.empty() ? "" : setUp + " && ") +
                                   "\"$@\"; status=$?; { stat -c '%a %u' " + kLog +
                                   " 2> /dev/null || echo none; grep -c zelmediainfo "
                                   "/proc/self/mountinfo; } > '" +
                                   result + "'; exit $status";
        std::vector<std::string> wrapped{"/bin/bash", ZEL_SOURCE "/tests/support/private_share.sh",
                                         copy,        "/bin/sh",
                                         "-c",        script,
                                         "debug-run"};
        std::vector<std::string> tool = command(asUser, args);
        wrapped.insert(wrapped.end(), tool.begin(), tool.end());
        DebugRun debug;
        debug.run = runCommand(wrapped);
        debug.run.log = logMessages(copy);
        std::string text = readText(result);
        size_t newline = text.find('\n');
        if (newline != std::string::npos) {
            debug.logFile = text.substr(0, newline);
            debug.mountsAtEnd = std::atoi(text.c_str() + newline + 1);
        }
        unlink(result.c_str());
        unlink(copy.c_str());
        return debug;
    }

    std::string scratch_;
    std::string own_;
    std::string tool_;
    std::string tmp_;
    std::string fuseNode_;
    int homeNamespace_ = -1;
};

TEST_F(AsUser, ReportsWhatRootReports) {
    const std::vector<std::vector<std::string>> queries = {
        {"-tracks"},        {"-j", "-tracks"}, {"-j", "-atracks"},
        {"-x", "-stracks"}, {"-ss", "5"},      {"-ss", "99999999999"},
    };
    for (const char* name : {"FILM.Iso", "dvd.iso"}) {
        for (std::vector<std::string> query : queries) {
            query.insert(query.begin(), {"-i", image(name)});
            const std::string what = std::string(name) + " " + query.back();
            ToolRun root = run(false, query);
            ToolRun user = run(true, query);
            EXPECT_EQ(root.status, 0) << what << root.err;
            EXPECT_FALSE(root.out.empty()) << what;
            EXPECT_EQ(user.status, root.status) << what << user.err;
            EXPECT_EQ(user.out, root.out) << what;
            EXPECT_EQ(user.err, root.err) << what;
            expectNothingLeft(tmp_, what);
        }
    }
}

// The twins of one test, the run made by root and the run made by the user: each row of
// their tables runs once each way.
struct Runner {
    const char* name;
    bool asUser;
};

void PrintTo(const Runner& r, std::ostream* os) {
    *os << r.name;
}

class AsRootOrUser : public AsUser, public testing::WithParamInterface<Runner> {
  protected:
    bool asUser() const { return GetParam().asUser; }
};

INSTANTIATE_TEST_SUITE_P(Runners, AsRootOrUser,
                         testing::Values(Runner{"Root", false}, Runner{"User", true}),
                         [](const testing::TestParamInfo<Runner>& info) {
                             return info.param.name;
                         });

// Images with looping or impossible UDF structures end by themselves with their status and
// leave nothing, whoever runs the tool. A loop inside the reader is ended by the server's
// watchdog; a size no image can hold is refused at once.
TEST_P(AsRootOrUser, HostileImagesEndWithTheirStatusAndLeaveNothing) {
    const std::pair<const char*, int> cases[] = {
        {"udf_file_extent_loop.iso", 6}, {"udf_folder_extent_loop.iso", 4},
        {"udf_ifo_extent_loop.iso", 6},  {"udf_extent_past_end.iso", 4},
        {"udf_folder_cycle.iso", 0},     {"udf_sequence_loop.iso", 2},
        {"udf_huge_index.iso", 0},       {"udf_huge_stream.iso", 6},
    };
    std::vector<pid_t> runs;
    for (const auto& c : cases)
        runs.push_back(startCommand(command(asUser(), {"-i", image(c.first), "-tracks"}), tmp_));
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(waitTool(runs[i]), cases[i].second) << cases[i].first;
    expectNothingLeft(tmp_, "hostile images");
}

// A server that stops answering while the tool reads its mount (stopped here, as a crafted
// image could stall it) is killed from the run's side at the mount's bound, shortened here to
// 3 s: the tool's read fails and the run ends with the failure status of its image, at once,
// unmounted and leaving nothing, whoever runs the tool. Without that the tool waits in the
// kernel until the server's own timer, and its own, past SIGKILL.
TEST_P(AsRootOrUser, AStalledServerEndsTheRunAtTheMountsBound) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "under qemu-user every process's /proc/PID/exe names the emulator, so the "
                    "image server cannot be told from the run's other processes to stop it alone";
#endif
    constexpr int kBoundMs = 3000;
    for (const char* name : {"FILM.Iso", "dvd.iso"}) {
        bool caught = false;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            const std::string what = std::string(name) + " attempt " + std::to_string(attempt);
            std::vector<std::string> args = command(asUser(), {"-i", image(name), "-tracks"});
            const auto env = std::find(args.begin(), args.end(), "/usr/bin/env");
            args.insert(env + 1, "ZELMEDIAINFO_IMAGE_BOUND_MS=" + std::to_string(kBoundMs));
            const auto start = std::chrono::steady_clock::now();
            const pid_t pid = startCommand(args, tmp_);
            caught = stopServerWhileRead(pid, tmp_);
            const int status = waitToolWithin(pid, 30000);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (caught) {
                EXPECT_NE(status, -1) << what << ": still waiting after 30 s";
                EXPECT_LT(took.count(), kBoundMs + 10000) << what;
                EXPECT_TRUE(status == 2 || status == 4 || status == 5 || status == 6)
                    << what << ": " << status;
            }
            expectNothingLeft(tmp_, what);
        }
        EXPECT_TRUE(caught) << name << ": no server was stopped while the tool read its mount";
    }
}

struct KillCase {
    const char* name;
    bool asUser;
    int signal;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledRun : public AsUser, public testing::WithParamInterface<KillCase> {};

// A run killed while its image is mounted, or at seeded random moments (during the mount, the
// disc probe, the Blu-ray title query or the teardown), leaves nothing. A root run's mount
// goes with the mount namespace of its own; a user's lives in the caller's namespace, which
// outlives the run, and the server takes it and its folder along through fusermount3.
TEST_P(KilledRun, LeavesNothing) {
    const KillCase& c = GetParam();
    std::mt19937 random(1515 + c.signal);
    for (const char* name : {"FILM.Iso", "dvd.iso"}) {
        const std::vector<std::string> args{"-i", image(name), "-tracks"};
        bool caught = false;
        for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
            const std::string what = std::string(name) + " attempt " + std::to_string(attempt);
            pid_t pid = startCommand(command(c.asUser, args), tmp_);
            const std::vector<pid_t> stopped = stopWhileMounted(pid, tmp_);
            caught = !stopped.empty();
            if (caught) {
                // A root run mounts in a tmpfs over TMPDIR in its own namespace: nothing of it
                // is in TMPDIR itself even while it is mounted.
                if (!c.asUser) {
                    EXPECT_EQ(entries(tmp_), std::vector<std::string>{}) << what;
                }
                kill(pid, c.signal);
                continueRun(stopped);
                EXPECT_EQ(waitTool(pid), 128 + c.signal) << what;
            } else {
                waitTool(pid);
            }
            expectNothingLeft(tmp_, what + " while mounted");
        }
        EXPECT_TRUE(caught) << name << ": no run was caught with its image mounted";
        for (int again = 0; again < 5; ++again) {
            const int delayUs = std::uniform_int_distribution<int>(0, 400000)(random);
            const std::string what =
                std::string(name) + " after " + std::to_string(delayUs) + " us";
            pid_t pid = startCommand(command(c.asUser, args), tmp_);
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            kill(pid, c.signal);
            const int status = waitTool(pid);
            EXPECT_TRUE(status == 0 || status == 128 + c.signal) << what << ": " << status;
            expectNothingLeft(tmp_, what);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KilledRun,
    testing::Values(KillCase{"RootTerm", false, SIGTERM}, KillCase{"RootInt", false, SIGINT},
                    KillCase{"RootHup", false, SIGHUP}, KillCase{"RootKill", false, SIGKILL},
                    KillCase{"UserTerm", true, SIGTERM}, KillCase{"UserInt", true, SIGINT},
                    KillCase{"UserHup", true, SIGHUP}, KillCase{"UserKill", true, SIGKILL}),
    [](const testing::TestParamInfo<KillCase>& info) { return info.param.name; });

// When the tool and its server are killed outright together (a whole process group, the
// out-of-memory killer), nothing of theirs runs again: a mount without a server and its
// folder stay until the user's next run clears them.
TEST_F(AsUser, ARunKilledWithItsServerIsClearedByTheNextRun) {
    const std::vector<std::string> args{"-i", image("dvd.iso"), "-tracks"};
    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
        std::vector<std::string> grouped = command(true, args);
        grouped.insert(grouped.begin(), "/usr/bin/setsid");
        pid_t pid = startCommand(grouped, tmp_);
        caught = !stopWhileMounted(pid, tmp_).empty();
        // Where orphans go to init (qemu-user has no child subreaper), the next run may only
        // count them gone once init has reaped them.
        const std::vector<pid_t> group = runsOf(tmp_);
        if (caught) kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitTool(pid);
        reapOrphans(10000, tmp_);
        EXPECT_TRUE(awaitGone(group, 10000));
    }
    ASSERT_TRUE(caught) << "no run was caught with its image mounted";
    ToolRun next = run(true, args);
    EXPECT_EQ(next.status, 0) << next.err;
    expectNothingLeft(tmp_, "after the next run");
}

// A run of another PID namespace that shares TMPDIR names its folder with a pid that means
// nothing here (made one no process here has): the user's next run here must take it for the
// live run it is, and leave its mount alone.
TEST_F(AsUser, ALiveRunOfAnotherPidNamespaceKeepsItsMount) {
    const long pidMax = std::atol(readText("/proc/sys/kernel/pid_max").c_str());
    const long last = pidMax - 64;
    for (long pid = last + 1; pid <= last + 8; ++pid)
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            GTEST_SKIP() << "pid " << pid << " is taken here";
    const std::vector<std::string> args{"-j", "-i", image("dvd.iso"), "-tracks"};
    std::vector<std::string> elsewhere{
        "/usr/bin/setsid",
        "/usr/bin/unshare",
        "--pid",
        "--fork",
        "/bin/sh",
        "-c",
        "echo " + std::to_string(last) + " > /proc/sys/kernel/ns_last_pid && \"$@\"; exit $?",
        "elsewhere"};
    const std::vector<std::string> tool = command(true, args);
    elsewhere.insert(elsewhere.end(), tool.begin(), tool.end());
    const pid_t group = startCommand(elsewhere, tmp_);
    // The run there runs apart from the process its caller started, below a keeper: its folder
    // is named after one of the next few pids, none of which is taken here (under qemu-user
    // each process takes two, one for the emulator's own thread).
    std::string folder;
    auto caught = [&] {
        const std::string table = readText("/proc/self/mountinfo");
        for (long pid = last + 1; pid <= last + 8; ++pid) {
            const std::string name = " " + tmp_ + "/zelmediainfo-" + std::to_string(pid) + "-";
            if (table.find(name) != std::string::npos) folder = name;
        }
        return !folder.empty();
    };
    bool mounted = false;
    for (int wait = 0; wait < 20000 && !mounted; ++wait) {
        if (caught()) {
            kill(-group, SIGSTOP);
            mounted = readText("/proc/self/mountinfo").find(folder) != std::string::npos;
            if (!mounted) kill(-group, SIGCONT);
        }
        if (!mounted) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(mounted) << "the other namespace's run was not caught with its image mounted";
    ToolRun here = run(true, args);
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_NE(readText("/proc/self/mountinfo").find(folder), std::string::npos)
        << "the live run's mount was swept";
    kill(-group, SIGCONT);
    EXPECT_EQ(waitTool(group), 0);
    expectNothingLeft(tmp_, "after both runs");
}

// With -debug the user's records go to the shared log as root's do (the diagnostics on stderr
// name addresses of the run, so only their presence is compared). The log is made mode
// 0666 by whoever makes it first, so a root run and a user's run may follow each other; where
// the user may not create it, the record is dropped and the run is otherwise the same.
TEST_F(AsUser, DebugLogAsRootWritesIt) {
    const std::vector<std::string> args{"-debug", "-j", "-i", image("FILM.Iso"), "-tracks"};
    DebugRun root = debugRun(false, args);
    ASSERT_EQ(root.run.status, 0) << root.run.err;
    ASSERT_FALSE(root.run.log.empty());
    EXPECT_EQ(root.logFile, "666 0");
    EXPECT_EQ(root.mountsAtEnd, 0);

    struct Case {
        const char* name;
        std::string setUp;
        std::vector<std::string> log;
        std::string logFile;
    };
    std::vector<std::string> twice = root.run.log;
    twice.insert(twice.end(), root.run.log.begin(), root.run.log.end());
    const std::string rootRun =
        "env TMPDIR=" + tmp_ + " " + tool_ + " -debug -i " + image("dvd.iso") + " -atracks";
    ToolRun rootDvd = debugRun(false, {"-debug", "-i", image("dvd.iso"), "-atracks"}).run;
    std::vector<std::string> afterRoot = rootDvd.log;
    afterRoot.insert(afterRoot.end(), root.run.log.begin(), root.run.log.end());
    const Case cases[] = {
        {"shared folder open to all", "chmod 0777 /share/Public", root.run.log,
         "666 " + std::to_string(kUser)},
        {"log made by an earlier root run", rootRun + " > /dev/null 2>&1", afterRoot, "666 0"},
        {"folder closed to the user", "chmod 0755 /share/Public", {}, "none"},
    };
    for (const Case& c : cases) {
        DebugRun user = debugRun(true, args, c.setUp);
        EXPECT_EQ(user.run.status, root.run.status) << c.name << user.run.err;
        EXPECT_EQ(user.run.out, root.run.out) << c.name;
        EXPECT_EQ(user.run.log, c.log) << c.name;
        EXPECT_EQ(user.logFile, c.logFile) << c.name;
        EXPECT_EQ(user.mountsAtEnd, 0) << c.name;
        EXPECT_NE(user.run.err.find("input file = "), std::string::npos) << c.name;
        expectNothingLeft(tmp_, c.name);
    }
}

// Where the image cannot be mounted, the run fails with status 2 at once (the server's
// start-up watchdog would take 5 s) and leaves nothing; stderr stays quiet without -debug, and
// -debug says why. Root and the user may lack a FUSE device; the user may also lack the right
// to mount. Once it is back, the same runner mounts again.
TEST_F(AsUser, AnImageThatCannotBeMountedFailsAtOnce) {
    struct Case {
        const char* name;
        bool asUser;
        mode_t fuseMode;
        bool noDevice;  // /dev/null stands where the FUSE device was
        // Applied to fusermount3 in the test's namespace.
        unsigned long extraFlags;
        bool hidden;
        // What fusermount3 or libfuse says, shown with -debug; root mounts without them.
        const char* reason;
    };
    const Case cases[] = {
        {"root without a FUSE device", false, 0666, true, 0, false, nullptr},
        {"user without a FUSE device", true, 0666, true, 0, false,
         "[libfuse:0 fuse_mount] fusermount3: mount failed: Invalid argument"},
        {"FUSE device open to root only", true, 0600, false, 0, false,
         "[libfuse:0 fuse_mount] fusermount3: failed to open /dev/fuse: Permission denied"},
        {"fusermount3 without its setuid right", true, 0666, false, MS_NOSUID, false,
         "[libfuse:0 fuse_mount] fusermount3: mount failed: Operation not permitted"},
        {"no fusermount3", true, 0666, false, 0, true,
         "[libfuse:0 fuse_mount] fuse: failed to exec fusermount3: Permission denied"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args{"-i", image("FILM.Iso"), "-tracks"};
        const ToolRun mounted = run(c.asUser, args);
        ASSERT_EQ(mounted.status, 0) << c.name;
        openFuseDevice(c.fuseMode);
        if (c.noDevice) {
            ASSERT_EQ(mount("/dev/null", "/dev/fuse", nullptr, MS_BIND, nullptr), 0);
        }
        if (c.extraFlags != 0) {
            ASSERT_EQ(mount(kFusermount, kFusermount, nullptr, MS_BIND, nullptr), 0);
            ASSERT_EQ(mount(nullptr, kFusermount, nullptr,
                            MS_REMOUNT | MS_BIND | MS_RDONLY | c.extraFlags, nullptr),
                      0)
                << strerror(errno);
        }
        if (c.hidden) {
            ASSERT_EQ(mount("/dev/null", kFusermount, nullptr, MS_BIND, nullptr), 0);
        }

        auto start = std::chrono::steady_clock::now();
        ToolRun failed = run(c.asUser, args);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(failed.status, 2) << c.name;
        EXPECT_NE(failed.out.find("<Reason>Mount iso failed.</Reason>"), std::string::npos)
            << c.name << failed.out;
        EXPECT_EQ(failed.err, "") << c.name;
#ifndef ZEL_EMULATOR
        // Under qemu-user the tool's own start-up takes a second or more of that.
        EXPECT_LT(took, std::chrono::seconds(4)) << c.name << ": waited for a watchdog";
#else
        (void)took;
#endif
        expectNothingLeft(tmp_, c.name);

        DebugRun debug = debugRun(c.asUser, {"-debug", "-i", image("FILM.Iso"), "-tracks"});
        EXPECT_EQ(debug.run.status, 2) << c.name;
        EXPECT_NE(debug.run.err.find("[ZelMediaFileHandle:113 resolvePath] mount "),
                  std::string::npos)
            << c.name << debug.run.err;
        EXPECT_NE(debug.run.err.find("failed (no /dev/fuse, or no right to mount)"),
                  std::string::npos)
            << c.name << debug.run.err;
        if (c.reason) {
            EXPECT_NE(debug.run.err.find(c.reason), std::string::npos) << c.name << debug.run.err;
        } else {
            EXPECT_EQ(debug.run.err.find("[libfuse"), std::string::npos) << c.name << debug.run.err;
        }
        // The fresh log folder is root's: a user's record is dropped.
        const std::vector<std::string> logged{"input file = " + image("FILM.Iso")};
        EXPECT_EQ(debug.run.log, c.asUser ? std::vector<std::string>{} : logged) << c.name;
        EXPECT_EQ(debug.mountsAtEnd, 0) << c.name;
        expectNothingLeft(tmp_, std::string(c.name) + " -debug");

        if (c.noDevice) {
            ASSERT_EQ(umount2("/dev/fuse", 0), 0);
        }
        if (c.extraFlags != 0 || c.hidden) {
            ASSERT_EQ(umount2(kFusermount, 0), 0);
        }
        openFuseDevice(0666);
        ToolRun back = run(c.asUser, args);
        EXPECT_EQ(back.status, 0) << c.name << back.err;
        EXPECT_EQ(back.out, mounted.out) << c.name;
        expectNothingLeft(tmp_, std::string(c.name) + ", then allowed");
    }
}

// A user's mount is removed by the setuid fusermount3, which the tool and its server start as
// a process of their own. They do so from their ordinary code, never from a signal handler:
// forking in a handler can deadlock on a lock that the interrupted code holds, and a handler
// runs with its signal blocked, which the program it starts inherits. A recording
// fusermount3 in front of the real one notes the blocked signals each run of it starts with,
// for a run ended by a signal and for a server ended by its watchdog.
TEST_F(AsUser, FusermountIsNeverStartedFromASignalHandler) {
    const std::string calls = scratch_ + "/fusermount-calls";
    const std::string real = own_ + "/fusermount3-real";
    const std::string recorder = own_ + "/fusermount3-recording";
    {
        std::ofstream script(recorder);
        script << "#!/usr/bin/python3\n"
                  "import os, sys\n"
                  "with open('/proc/self/status') as status:\n"
                  "    blocked = [l.split()[1] for l in status if l.startswith('SigBlk:')][0]\n"
                  "with open('"
               << calls
               << "', 'a') as calls:\n"
                  "    calls.write(blocked + ' ' + ' '.join(sys.argv[1:]) + '\\n')\n"
                  "os.execv('"
               << real << "', ['fusermount3'] + sys.argv[1:])\n";
    }
    ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);
    { std::ofstream(real.c_str()); }
    ASSERT_EQ(mount(kFusermount, real.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(recorder.c_str(), kFusermount, nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);

    // The runs of fusermount3 since the last call, each as "<blocked signals> <arguments>".
    auto recorded = [&] {
        std::vector<std::string> lines;
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::ofstream(calls, std::ios::trunc);
        return lines;
    };
    auto expectUnmountedOutsideHandlers = [&](const std::string& what) {
        int unmounts = 0;
        for (const std::string& line : recorded()) {
            EXPECT_EQ(line.substr(0, line.find(' ')), "0000000000000000") << what << ": " << line;
            unmounts += line.find(" -u ") != std::string::npos;
        }
        EXPECT_GT(unmounts, 0) << what << ": fusermount3 never unmounted";
    };
    { std::ofstream(calls.c_str()); }
    ASSERT_EQ(chmod(calls.c_str(), 0666), 0);

    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
        pid_t pid = startCommand(command(true, {"-i", image("FILM.Iso"), "-tracks"}), tmp_);
        const std::vector<pid_t> stopped = stopWhileMounted(pid, tmp_);
        caught = !stopped.empty();
        if (caught) {
            kill(pid, SIGTERM);
            continueRun(stopped);
            EXPECT_EQ(waitTool(pid), 128 + SIGTERM);
        } else {
            waitTool(pid);
        }
        expectNothingLeft(tmp_, "run ended by SIGTERM");
        if (!caught) recorded();
    }
    ASSERT_TRUE(caught) << "no run was caught with its image mounted";
    expectUnmountedOutsideHandlers("run ended by SIGTERM");

    // A file whose extents loop keeps a request busy until the server's watchdog.
    ToolRun looping = run(true, {"-i", image("udf_file_extent_loop.iso"), "-tracks"});
    EXPECT_EQ(looping.status, 6) << looping.err;
    expectNothingLeft(tmp_, "server ended by its watchdog");
    expectUnmountedOutsideHandlers("server ended by its watchdog");
}

}  // namespace
