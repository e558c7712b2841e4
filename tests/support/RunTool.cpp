/*
 * Runs the tool or any command from tests and checks what a run leaves behind. runCommand spawns a
 * command with its stdout and stderr on pipes, drains both until they close, then waits and turns
 * the status into an exit code or 128 plus the signal; runTool, runToolWithPrivateLog and
 * runToolBinary only build command lines for it. startCommand instead forks a run in the
 * background under its own TMPDIR, which every process of the run inherits and which runsOf,
 * reapOrphans and expectNothingLeft use to find them. waitToolWithin, stopServerWhileRead,
 * stopWhileMounted and continueRun act on the run's process tree as read from /proc.
 */
#include "tests/support/RunTool.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Handed to posix_spawn so the command sees the test's current environment, including variables
// set with setenv.
extern char** environ;

namespace {

// Reads both pipes together so the command never blocks on a full pipe while the other is read.
// POLLHUP counts too, since a closed writer may report only that; the read then returns 0 and the
// pipe is dropped. A failed read also drops it, and a failing poll ends draining early.
void drain(int outFd, int errFd, ToolRun& run) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(got));
            } else {
                // A negative descriptor makes poll skip this entry from now on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

#ifdef ZEL_EMULATOR
// Drops from the marker to the end of its line, or the whole line when whole is set.
void dropLines(std::string& err, const std::string& marker, bool whole) {
    // After an erase the search resumes at the erase's start, where the following text has moved.
    // Example with whole set: "a\n[1:2] seccomp filter not loaded\nb\n" loses everything from
    // after the first newline through the marker line's newline, leaving "a\nb\n".
    for (size_t at = err.find(marker); at != std::string::npos; at = err.find(marker, at)) {
        size_t start = at;
        if (whole) start = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
        size_t end = err.find('\n', at);
        err.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        at = start;
    }
}

void dropEmulatorReports(std::string& err) {
    // qemu-user reports a fatal signal of any emulated process on that process's stderr. On the
    // hardware the deliberately isolated crash of a child of the tool is silent, and a crash of
    // the tool itself still shows in its status, so only these lines are dropped.
    dropLines(err, "qemu: uncaught target signal ", false);
    // qemu-user refuses seccomp filters and Landlock, so every -debug run there names those two
    // layers as missing; the confinement tests, which skip under emulation, are what checks them.
    dropLines(err, "] Landlock not offered by the kernel", true);
    dropLines(err, "] seccomp filter not loaded", true);
}
#endif

}  // namespace

// argv points into the strings of command, which is taken by value so those buffers live until the
// spawn. posix_spawn uses argv[0] as a path without searching PATH.
ToolRun runCommand(std::vector<std::string> command) {
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    ToolRun run;
    // Every pipe end is close-on-exec; the dup2 actions give the child copies on 1 and 2 without
    // that flag, so only those survive the exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its writing ends first; while it held them, drain would never see end of
    // file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) drain(outPipe[0], errPipe[0], run);
    close(outPipe[0]);
    close(errPipe[0]);
    int wstatus = 0;
    // Same convention as shells: a run killed by SIGKILL (9) gives 137. If spawning or waiting
    // fails, status keeps ToolRun's default.
    if (spawned == 0 && waitpid(pid, &wstatus, 0) == pid)
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
#ifdef ZEL_EMULATOR
    dropEmulatorReports(run.err);
#endif
    return run;
}

// The shell receives workDir as $0 and the tool with its arguments as "$@", so no path is quoted
// into the script, and exec makes the waited pid the tool itself.
ToolRun runTool(const std::vector<std::string>& args, const std::string& workDir) {
    // A working folder is entered by a shell that then becomes the tool.
    std::vector<std::string> command{ZEL_TOOL};
    if (!workDir.empty())
        command = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", workDir, ZEL_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    return runCommand(command);
}

// A line "[12:345] started" yields "started"; lines without the stamp are kept as "unstamped: "
// plus the line so a test still sees them. A missing file gives an empty list.
std::vector<std::string> logMessages(const std::string& path) {
    static const std::regex stamp(R"(\[([0-9]+):([0-9]+)\] (.*))");
    std::vector<std::string> messages;
    std::ifstream in(path);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        messages.push_back(std::regex_match(line, match, stamp) ? match[3].str()
                                                                : "unstamped: " + line);
    }
    return messages;
}

// The copy path goes to private_share.sh as its first argument and is read back as the run's log
// after the run, then removed. setUp is joined to the exec with &&, so if it fails the tool does
// not run.
ToolRun runToolWithPrivateLog(const std::vector<std::string>& args, const std::string& workDir,
                              const std::string& setUp) {
    char copy[] = "/tmp/zel-log-copy-XXXXXX";
    int fd = mkstemp(copy);
    // Without a copy file nothing is run and an empty ToolRun is returned.
    if (fd < 0) return ToolRun{};
    close(fd);
    const std::string script =
        "cd \"$0\" && " + (setUp.empty() ? "" : setUp + " && ") + "exec \"$@\"";
    std::vector<std::string> command{"/bin/bash",
                                     ZEL_SOURCE "/tests/support/private_share.sh",
                                     copy,
                                     "/bin/sh",
                                     "-c",
                                     script,
                                     workDir.empty() ? "." : workDir,
                                     ZEL_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    ToolRun run = runCommand(command);
    run.log = logMessages(copy);
    unlink(copy);
    return run;
}

ToolRun runToolBinary(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> command{tool};
    command.insert(command.end(), args.begin(), args.end());
    return runCommand(command);
}

std::string fixture(const std::string& name) {
    return std::string(ZEL_FIXTURES) + "/" + name;
}

pid_t startTool(const std::vector<std::string>& args, const std::string& tmpDir) {
    std::vector<std::string> command{ZEL_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    return startCommand(command, tmpDir);
}

// The parent gets the pid at once, or -1 if fork failed. Only the child redirects output to
// /dev/null and sets TMPDIR, the mark by which runsFor later finds this run's processes; 127 means
// the exec failed.
pid_t startCommand(std::vector<std::string> command, const std::string& tmpDir) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    setenv("TMPDIR", tmpDir.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

int waitTool(pid_t pid) {
    int wstatus = 0;
    // -1 when the pid is not a waitable child, e.g. already reaped.
    if (waitpid(pid, &wstatus, 0) != pid) return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

void adoptOrphans() {
    // Makes orphaned descendants of a run become children of this process, so isOwnChild sees them
    // through PPid and waitpid(-1) reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

namespace {

// Every process of /proc that `keep` accepts, by pid.
template <typename Keep>
std::vector<pid_t> processesWhere(Keep keep) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        // Only names starting with a digit 1 to 9 are processes; this process itself is left out.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const pid_t pid = std::stoi(entry->d_name);
        if (pid != getpid() && keep(pid)) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

bool isOwnChild(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0) return std::stoi(line.substr(5)) == getpid();
    return false;
}

// Whether a live process was started for `tmpDir`: startTool gives each run its own TMPDIR,
// and a run's helpers inherit it. This finds them also where they were not handed to us as
// orphans (qemu-user does not emulate the child subreaper).
bool runsFor(pid_t pid, const std::string& tmpDir) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
    const std::string wanted = "TMPDIR=" + tmpDir;
    std::string variable;
    // The environment is NUL-separated; a process whose environ cannot be read counts as not of
    // the run.
    while (std::getline(environ, variable, '\0'))
        if (variable == wanted) return true;
    return false;
}

std::vector<pid_t> leftoverProcesses(const std::string& tmpDir) {
    return processesWhere(
        [&](pid_t pid) { return isOwnChild(pid) || (!tmpDir.empty() && runsFor(pid, tmpDir)); });
}

int imageMounts(pid_t pid) {
    std::ifstream mountinfo("/proc/" + std::to_string(pid) + "/mountinfo");
    std::string line;
    int mounts = 0;
    while (std::getline(mountinfo, line)) mounts += line.find("zelmediainfo") != std::string::npos;
    return mounts;
}

}  // namespace

std::vector<pid_t> runsOf(const std::string& tmpDir) {
    return processesWhere([&](pid_t pid) { return runsFor(pid, tmpDir); });
}

bool awaitGone(const std::vector<pid_t>& pids, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (pid_t pid : pids) {
        // kill(pid, 0) fails with ESRCH only once the pid is gone entirely, and a zombie child
        // still answers it, so zombies are reaped on each pass. All pids share one deadline.
        while (kill(pid, 0) == 0 || errno != ESRCH) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

// Polls every 2 ms, reaping zombies, until no leftover process remains, which returns empty
// Leftovers. At the deadline each leftover is counted with its mounts and killed, and the final
// waitpid blocks until this process has no child left.
Leftovers reapOrphans(int waitMs, const std::string& tmpDir) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        pid_t reaped;
        while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (leftoverProcesses(tmpDir).empty()) return {};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Leftovers left;
    for (pid_t process : leftoverProcesses(tmpDir)) {
        ++left.processes;
        // Mounts are counted before the kill, while the process's mountinfo can still be read.
        left.mounts += imageMounts(process);
        kill(process, SIGKILL);
    }
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    return left;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Names starting with '.' are skipped, hidden files included; names come back as full
            // paths, and an unreadable folder gives none.
            if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return names;
}

void expectNothingLeft(const std::string& tmp, const std::string& what) {
    // Allows ten seconds for the run's processes to end before counting them; also wants tmp empty
    // and unnamed in this process's mount table.
    Leftovers left = reapOrphans(10000, tmp);
    EXPECT_EQ(left.processes, 0) << what;
    EXPECT_EQ(left.mounts, 0) << what;
    EXPECT_TRUE(entries(tmp).empty()) << what;
    EXPECT_EQ(readText("/proc/self/mountinfo").find(tmp), std::string::npos) << what;
}

namespace {

// The run's processes: `pid` and every process below it (a run that reads input runs apart
// from the process its caller started, below it).
std::vector<pid_t> processTree(pid_t pid) {
    std::vector<pid_t> tree{pid};
    // Breadth-first: the list grows while it is walked. Only the children list of each process's
    // main thread is read, and a process that has ended adds nothing.
    for (size_t i = 0; i < tree.size(); ++i) {
        const std::string self = std::to_string(tree[i]);
        std::ifstream list("/proc/" + self + "/task/" + self + "/children");
        for (pid_t child; list >> child;) tree.push_back(child);
    }
    return tree;
}

void signalTree(pid_t pid, int signal) {
    // Signals a snapshot of the tree; a process forked after the snapshot is not reached.
    for (pid_t process : processTree(pid)) kill(process, signal);
}

// Whether the mount table of a process of the run holds its image's FUSE mount in a folder
// of `tmp`: a root run's folder is seen only in the run's own namespace.
bool servesImage(pid_t pid, const std::string& tmp) {
    // The leading space anchors the folder as the mount point field, and " - fuse" matches the
    // filesystem type after mountinfo's separator.
    const std::string folder = " " + tmp + "/zelmediainfo-";
    for (pid_t process : processTree(pid)) {
        std::ifstream mountinfo("/proc/" + std::to_string(process) + "/mountinfo");
        std::string line;
        while (std::getline(mountinfo, line))
            if (line.find(folder) != std::string::npos && line.find(" - fuse") != std::string::npos)
                return true;
    }
    return false;
}

// The image server among the run's processes, 0 while there is none.
pid_t imageServerOf(pid_t pid) {
    for (pid_t process : processTree(pid)) {
        char target[4096];
        const std::string exe = "/proc/" + std::to_string(process) + "/exe";
        const ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        // The server is recognised by its executable's path containing "image-server".
        if (std::string(target, length).find("image-server") != std::string::npos) return process;
    }
    return 0;
}

// Whether a process of the run other than `server` holds a file below a mount folder of
// `tmp` open.
bool readsTheMount(pid_t pid, pid_t server, const std::string& tmp) {
    const std::string folder = tmp + "/zelmediainfo-";
    for (pid_t process : processTree(pid)) {
        if (process == server) continue;
        const std::string fds = "/proc/" + std::to_string(process) + "/fd";
        for (const std::string& fd : entries(fds)) {
            char target[4096];
            const ssize_t length = readlink(fd.c_str(), target, sizeof target - 1);
            if (length <= 0) continue;
            const std::string path(target, length);
            // The path must have a '/' after the folder prefix, i.e. lie inside a mount folder:
            // with tmp "/tmp/t", "/tmp/t/zelmediainfo-1/disc.iso" counts but
            // "/tmp/t/zelmediainfo-1" does not.
            if (path.rfind(folder, 0) == 0 && path.find('/', folder.size()) != std::string::npos)
                return true;
        }
    }
    return false;
}

}  // namespace

bool stopServerWhileRead(pid_t pid, const std::string& tmp) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t server = imageServerOf(pid);
        // Stopped once a reader holds a file of the mount open, so that reader then waits on a
        // server that cannot answer.
        if (server > 0 && readsTheMount(pid, server, tmp)) return kill(server, SIGSTOP) == 0;
        siginfo_t ended{};
        // WNOWAIT only peeks, leaving the ended run's status for waitTool.
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

int waitToolWithin(pid_t pid, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == pid)
            return waitTool(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // On timeout the whole tree is killed and the tool reaped, and -1 reports the timeout.
    signalTree(pid, SIGKILL);
    waitTool(pid);
    return -1;
}

std::vector<pid_t> stopWhileMounted(pid_t pid, const std::string& tmp) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (servesImage(pid, tmp)) {
            // Twice: a process started while the first were stopped is stopped too.
            signalTree(pid, SIGSTOP);
            signalTree(pid, SIGSTOP);
            // The mount may have gone between the check and the stop; then the tree is resumed and
            // the polling goes on. Otherwise the stopped tree is returned for continueRun.
            if (servesImage(pid, tmp)) return processTree(pid);
            signalTree(pid, SIGCONT);
        }
        // Ended already: left to the caller to wait for.
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == pid)
            return {};
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return {};
}

void continueRun(const std::vector<pid_t>& stopped) {
    for (pid_t process : stopped) kill(process, SIGCONT);
}
