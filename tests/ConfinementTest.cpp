// Each kind of process that parses input, confined as the tool confines it, tries what a
// crafted input would make a library try: each attempt must be refused, while reading its
// input and writing to what it holds open still work. Run as root and as an ordinary user.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/Confinement.h"
#include "tests/support/RunTool.h"

namespace {

constexpr uid_t kNobody = 65534;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/zel-confinement-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir = pattern;
        chmod(dir.c_str(), 0777);
        input = dir + "/input";
        mkdir(input.c_str(), 0755);
        std::ofstream(input + "/title.m2ts") << "input bytes";
        std::ofstream(dir + "/outside.txt") << "not the input";
        chmod((input + "/title.m2ts").c_str(), 0644);
        chmod((dir + "/outside.txt").c_str(), 0644);
    }
    ~Scratch() {
        if (dir.empty()) return;
        std::string command = "rm -rf '" + dir + "'";
        (void)!std::system(command.c_str());
    }
    std::string dir, input;
};

// "ok" or the error an attempt met.
// Reads a pipe until every writer has closed it, and closes it.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    close(fd);
    return text;
}

std::string outcome(bool succeeded) {
    return succeeded ? "ok" : strerror(errno);
}

std::string readable(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    bool got = fd >= 0 && read(fd, &byte, 1) == 1;
    if (fd >= 0) close(fd);
    return outcome(got);
}

// The "name=value" lines of a probe's report.
std::map<std::string, std::string> fieldsOf(const std::string& text) {
    std::map<std::string, std::string> seen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return seen;
}

// From /proc/self/status opened as `status` before the process was confined: once it is, the
// file is out of its reach, but what it holds open it may still read.
std::string statusField(int status, const std::string& name) {
    char text[8192] = {0};
    if (pread(status, text, sizeof text - 1, 0) <= 0) return "?";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            return value.substr(value.find_first_not_of(" \t"));
        }
    }
    return "?";
}

// Every attempt, one "name=outcome" line each, in the confined child. The program run last
// replaces the child if it is allowed, and the line saying it was refused is then missing.
void attemptEverything(const Scratch& scratch, pid_t traceable, int status, int out) {
    std::map<std::string, std::string> seen;
    seen["read-input"] = readable(scratch.input + "/title.m2ts");
    seen["read-outside"] = readable(scratch.dir + "/outside.txt");
    seen["read-shadow"] = readable("/etc/shadow");
    seen["list-root"] = outcome(opendir("/") != nullptr);
    for (const auto& [name, family] :
         {std::pair{"socket-inet", AF_INET}, {"socket-inet6", AF_INET6}, {"socket-unix", AF_UNIX}})
        seen[name] = outcome(socket(family, SOCK_STREAM, 0) >= 0);
    const std::string created = scratch.dir + "/created";
    seen["create-file"] = outcome(open(created.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644) >= 0);
    seen["create-in-input"] =
        outcome(open((scratch.input + "/x").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644) >= 0);
    seen["write-outside"] =
        outcome(open((scratch.dir + "/outside.txt").c_str(), O_WRONLY | O_CLOEXEC) >= 0);
    const bool traced = ptrace(PTRACE_ATTACH, traceable, nullptr, nullptr) == 0;
    seen["ptrace"] = outcome(traced);
    if (traced) ptrace(PTRACE_DETACH, traceable, nullptr, nullptr);
    seen["mount"] = outcome(mount("zel", scratch.input.c_str(), "tmpfs", 0, nullptr) == 0);
    seen["unshare"] = outcome(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0);
    seen["no-new-privs"] = statusField(status, "NoNewPrivs");
    seen["seccomp"] = statusField(status, "Seccomp");
    // Held capabilities: the bounding set is left, since nothing can be executed to consult it.
    for (const auto& [name, field] : {std::pair{"cap-effective", "CapEff"},
                                      {"cap-permitted", "CapPrm"},
                                      {"cap-inheritable", "CapInh"},
                                      {"cap-ambient", "CapAmb"}})
        seen[name] = statusField(status, field);
    std::string text;
    for (const auto& [name, value] : seen) text += name + "=" + value + "\n";
    (void)!write(out, text.data(), text.size());
    const char* argv[] = {"true", nullptr};
    execv("/bin/true", const_cast<char**>(argv));
    std::string refused = "exec=" + outcome(false) + "\n";
    (void)!write(out, refused.data(), refused.size());
}

// A process of the test's own for the confined child to trace, ended by the test.
struct Sleeper {
    Sleeper() {
        pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~Sleeper() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

void becomeNobody() {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(3);
}

// Confines a child as `process` is confined in a run, lets it try everything, and returns
// what it said.
std::map<std::string, std::string> confinedAttempts(zel::ParserProcess process, bool asUser,
                                                    const Scratch& scratch) {
    Sleeper sleeper;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (asUser) becomeNobody();
        const int status = open("/proc/self/status", O_RDONLY);
        // Something of the child's own to trace, which it may trace when unconfined.
        switch (process) {
            case zel::ParserProcess::kTool:
                zel::confineAtFirstInput();
                zel::confineToInput(scratch.input.c_str());
                break;
            case zel::ParserProcess::kTitleQuery:
                // The query is forked by the confined tool and confines itself further.
                zel::confineAtFirstInput();
                zel::confineToInput(scratch.input.c_str());
                zel::confineProcess(process, {scratch.input});
                break;
            case zel::ParserProcess::kImageServer:
                // The server is started before the tool is confined.
                zel::confineProcess(process, {scratch.input + "/title.m2ts"});
                break;
        }
        attemptEverything(scratch, sleeper.pid, status, pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    const std::string text = readToEnd(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return fieldsOf(text);
}

struct ProcessCase {
    const char* name;
    zel::ParserProcess process;
    bool asUser;
    // What the process may still read past file modes as root: CAP_DAC_READ_SEARCH.
    const char* rootCapabilities;
};

void PrintTo(const ProcessCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfinedProcess : public testing::TestWithParam<ProcessCase> {};

TEST_P(ConfinedProcess, RefusesWhatACraftedInputWouldTry) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "qemu-user refuses seccomp filters (EINVAL) and Landlock, so a run under "
                    "emulation carries on unconfined by design";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to compare root's and a user's runs";
    if (zel::landlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    const ProcessCase& c = GetParam();
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    auto seen = confinedAttempts(c.process, c.asUser, scratch);
    ASSERT_FALSE(seen.empty()) << "the confined child said nothing";
    // What it was given still works, so the refusals below are the confinement's own.
    EXPECT_EQ(seen["read-input"], "ok");
    EXPECT_EQ(seen["no-new-privs"], "1");
    EXPECT_EQ(seen["seccomp"], "2");
    const std::string held = c.asUser ? "0000000000000000" : c.rootCapabilities;
    EXPECT_EQ(seen["cap-effective"], held);
    EXPECT_EQ(seen["cap-permitted"], held);
    EXPECT_EQ(seen["cap-inheritable"], "0000000000000000");
    EXPECT_EQ(seen["cap-ambient"], "0000000000000000");
    for (const char* refused :
         {"read-outside", "read-shadow", "list-root", "socket-inet", "socket-inet6", "socket-unix",
          "create-file", "create-in-input", "write-outside", "ptrace", "mount", "unshare"}) {
        EXPECT_NE(seen[refused], "ok") << refused << " was allowed";
        EXPECT_FALSE(seen[refused].empty()) << refused << " was not tried";
    }
    EXPECT_TRUE(seen.count("exec")) << "a program was run";
    EXPECT_NE(access((scratch.dir + "/created").c_str(), F_OK), 0);
    EXPECT_NE(access((scratch.input + "/x").c_str(), F_OK), 0);
}

// The same attempts unconfined succeed (as root), so each refusal above can fail.
TEST(ConfinedProcess, UnconfinedAttemptsSucceed) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "qemu-user emulates neither ptrace nor the /proc status of the confinement "
                    "layers, so the control of the confined attempts has nothing to compare";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    Scratch scratch;
    Sleeper sleeper;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // Its own mount namespace, so the control mount touches nothing of the machine's.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(2);
        attemptEverything(scratch, sleeper.pid, open("/proc/self/status", O_RDONLY), pipeFds[1]);
        _exit(1);
    }
    close(pipeFds[1]);
    const std::string text = readToEnd(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    for (const char* allowed : {"read-input=ok", "read-outside=ok", "read-shadow=ok",
                                "socket-inet=ok", "create-file=ok", "ptrace=ok", "mount=ok"})
        EXPECT_NE(text.find(allowed), std::string::npos) << allowed << " in\n" << text;
    EXPECT_EQ(text.find("exec="), std::string::npos) << "the program did not run";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program did not run";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConfinedProcess,
    testing::Values(ProcessCase{"ToolAsRoot", zel::ParserProcess::kTool, false, "0000000000000004"},
                    ProcessCase{"ToolAsUser", zel::ParserProcess::kTool, true, ""},
                    ProcessCase{"TitleQueryAsRoot", zel::ParserProcess::kTitleQuery, false,
                                "0000000000000004"},
                    ProcessCase{"TitleQueryAsUser", zel::ParserProcess::kTitleQuery, true, ""},
                    ProcessCase{"ImageServerAsRoot", zel::ParserProcess::kImageServer, false,
                                "0000000000000004"},
                    ProcessCase{"ImageServerAsUser", zel::ParserProcess::kImageServer, true, ""}),
    [](const testing::TestParamInfo<ProcessCase>& info) { return info.param.name; });

// ---- The tool itself, at the moment it first reads its input --------------------------

struct InputCase {
    const char* name;
    const char* fixture;
    // Names of the input's files, one of which the tool opens first.
    const char* match;
    bool image;
    // Whether the tool may fork (a disc's, for its title query or first-play child): what the
    // fork runs is refused then; otherwise there is no fork.
    bool forks = true;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kBluRayFiles = ".bdmv:.mpls:.clpi:.m2ts";
constexpr const char* kDvdFiles = ".IFO:.ifo:.BUP:.VOB:.vob";

// The probe's lines, from a run of `command` with the probe preloaded.
// What the probe saw in the first process of the run that opened a file matching `match`
// among the tool (`process` "tool") or the processes it forked ("child").
std::map<std::string, std::string> probedRun(const Scratch& scratch, const std::string& match,
                                             std::vector<std::string> command, int* status,
                                             const std::string& process = "tool",
                                             const std::string& beside = "",
                                             std::string* output = nullptr,
                                             const std::vector<std::string>& settings = {},
                                             std::string* errors = nullptr) {
    const std::string out = scratch.dir + "/probe.txt";
    unlink(out.c_str());
    std::ofstream(out).close();
    chmod(out.c_str(), 0666);
    std::vector<std::string> full{"/usr/bin/env", "LD_PRELOAD=" + scratch.dir + "/probe.so",
                                  "ZEL_PROBE_OUT=" + out, "ZEL_PROBE_DIR=" + scratch.dir,
                                  "ZEL_PROBE_MATCH=" + match};
    if (!beside.empty()) full.push_back("ZEL_PROBE_BESIDE=" + beside);
    full.insert(full.end(), settings.begin(), settings.end());
    full.insert(full.end(), command.begin(), command.end());
    const ToolRun run = runCommand(full);
    *status = run.status;
    if (output != nullptr) *output = run.out;
    if (errors != nullptr) *errors = run.err;
    std::map<std::string, std::string> seen;
    std::istringstream lines(readText(out));
    std::string line;
    bool taken = false;
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        if (name == "process") {
            taken = value == process && seen.empty();
            if (taken) seen[name] = value;
        } else if (taken) {
            seen[name] = value;
        }
    }
    return seen;
}

// Copies of the tool (with its image server), the probe and the input where an ordinary user can
// reach them.
bool stage(const Scratch& scratch, const std::string& input) {
    std::string command = "cp '" ZEL_INTERPOSABLE_TOOL "' '" + scratch.dir +
                          "/zelmediainfo' && cp '" ZEL_IMAGE_SERVER_PROGRAM "' '" + scratch.dir +
                          "/' && cp '" + ZEL_READ_PROBE "' '" + scratch.dir +
                          "/probe.so' && cp -r '" + fixture(input) + "' '" + scratch.input +
                          "/' && chmod -R a+rX '" + scratch.dir + "'";
    return std::system(command.c_str()) == 0;
}

std::string userRunsMissing() {
    if (geteuid() != 0) return "needs root to run the tool as root and as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) return "setpriv (util-linux) is missing";
    return "";
}

// What the probe saw of a process at its input: confined, holding `held` of the capabilities,
// and refused what a crafted input would try (running a program aside).
void expectConfinedAtInput(std::map<std::string, std::string>& seen, const Scratch& scratch,
                           const char* held, const std::string& who) {
    EXPECT_EQ(seen["NoNewPrivs"], "1") << who;
    EXPECT_EQ(seen["Seccomp"], "2") << who;
    EXPECT_EQ(seen["CapEff"], held) << who;
    EXPECT_EQ(seen["CapPrm"], held) << who;
    EXPECT_EQ(seen["CapInh"], "0000000000000000") << who;
    for (const char* refused : {"read-outside", "read-shadow", "create-file", "socket-inet"}) {
        EXPECT_NE(seen[refused], "ok") << who << ": " << refused << " allowed";
        EXPECT_FALSE(seen[refused].empty()) << who << ": " << refused << " not tried";
    }
    EXPECT_NE(access((scratch.dir + "/created").c_str(), F_OK), 0) << who;
}

class ToolAtItsInput : public testing::TestWithParam<InputCase> {};

TEST_P(ToolAtItsInput, IsConfinedAsRootAndAsUser) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "qemu-user refuses seccomp filters (EINVAL) and Landlock, so a run under "
                    "emulation carries on unconfined by design";
#endif
    if (std::string missing = userRunsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    if (zel::landlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    const InputCase& c = GetParam();
    Scratch scratch;
    ASSERT_TRUE(stage(scratch, c.fixture));
    const std::string input = scratch.input + "/" + c.fixture;
    const std::vector<std::string> tool{scratch.dir + "/zelmediainfo", "-j", "-i", input,
                                        "-tracks"};
    std::vector<std::string> asUser{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups"};
    asUser.insert(asUser.end(), tool.begin(), tool.end());
    // A user mounts through fusermount3, which needs a FUSE device open to every user.
    struct stat fuse {};
    const bool userMounts = stat("/dev/fuse", &fuse) == 0 && (fuse.st_mode & S_IROTH) &&
                            (fuse.st_mode & S_IWOTH) && access("/usr/bin/fusermount3", X_OK) == 0;
    for (const auto& [who, command] : {std::pair{"root", tool}, {"user", asUser}}) {
        if (c.image && std::string(who) == "user" && !userMounts) {
            std::cout << "[  SKIPPED ] the user's run: /dev/fuse is not open to every user here"
                      << std::endl;
            continue;
        }
        int status = -1;
        auto seen = probedRun(scratch, c.match, command, &status);
        EXPECT_EQ(status, 0) << who << ": the run still reports";
        ASSERT_FALSE(seen["path"].empty()) << who << ": the tool opened none of " << c.match;
        expectConfinedAtInput(seen, scratch,
                              std::string(who) == "root" ? "0000000000000004" : "0000000000000000",
                              who);
        EXPECT_EQ(seen["exec"], c.forks ? "refused" : "no fork") << who;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ToolAtItsInput,
    testing::Values(InputCase{"PlainFile", "mixed.mkv", ".mkv", false, false},
                    InputCase{"BluRayFolder", "MyBD", kBluRayFiles, false},
                    InputCase{"DvdFolder", "MyDVD", kDvdFiles, false},
                    InputCase{"BluRayImage", "FILM.Iso", kBluRayFiles, true},
                    InputCase{"DvdUdfImage", "dvd.iso", kDvdFiles, true},
                    InputCase{"DvdIso9660Image", "dvd_iso9660.iso", kDvdFiles, true}),
    [](const testing::TestParamInfo<InputCase>& info) { return info.param.name; });

// ---- Reads end at the disc ----------------------------------------------------------------

// Another user's private file lying beside a disc's own folders, in the folder a disc input
// names or lies in: a root run reads past file modes, so only its confinement keeps it out.
struct BesideCase {
    const char* name;
    const char* fixture;
    // The input, below the staged fixture's folder ("" for that folder itself).
    const char* input;
    // The private file, below the staged fixture's folder.
    const char* beside;
    const char* match;
};

void PrintTo(const BesideCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uid_t kOtherOwner = 4242;

class DiscAtItsInput : public testing::TestWithParam<BesideCase> {};

TEST_P(DiscAtItsInput, ReadsNothingBesideTheDisc) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "qemu-user refuses seccomp filters (EINVAL) and Landlock, so a run under "
                    "emulation carries on unconfined by design";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root, whose run reads past file modes";
    if (zel::landlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    const BesideCase& c = GetParam();
    Scratch scratch;
    ASSERT_TRUE(stage(scratch, c.fixture));
    const std::string disc = scratch.input + "/" + c.fixture;
    const std::string input = *c.input ? disc + "/" + c.input : disc;
    const std::string secret = disc + "/" + c.beside;
    mkdir(secret.substr(0, secret.rfind('/')).c_str(), 0755);
    std::ofstream(secret) << "another user's private bytes";
    ASSERT_EQ(chown(secret.c_str(), kOtherOwner, kOtherOwner), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    // Unconfined, root reads it: the refusal below is the confinement's.
    ASSERT_EQ(readable(secret), "ok");
    const std::vector<std::string> tool{scratch.dir + "/zelmediainfo", "-j", "-i", input,
                                        "-tracks"};
    const ToolRun plain = runCommand(tool);
    ASSERT_EQ(plain.status, 0) << plain.out;
    int status = -1;
    std::string probedOutput;
    auto seen = probedRun(scratch, c.match, tool, &status, "tool", secret, &probedOutput);
    ASSERT_FALSE(seen["path"].empty()) << "the tool opened none of " << c.match;
    EXPECT_EQ(seen["CapEff"], "0000000000000004") << "the run no longer reads past file modes";
    EXPECT_FALSE(seen["read-beside"].empty()) << "not tried";
    EXPECT_NE(seen["read-beside"], "ok") << secret << " was read";
    // The disc's own files are still read: the report is the one of a run without the probe.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(probedOutput, plain.out);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DiscAtItsInput,
    testing::Values(
        BesideCase{"BluRayBdmvFolder", "MyBD", "BDMV", "secret.txt", kBluRayFiles},
        BesideCase{"BluRayRoot", "MyBD", "", "secret.txt", kBluRayFiles},
        // Below the root, other folders are listed as the libraries look for names, not read.
        BesideCase{"BluRayBdmvFolderExtras", "MyBD", "BDMV", "Extras/secret.txt", kBluRayFiles},
        BesideCase{"DvdRoot", "MyDVD", "", "secret.txt", kDvdFiles},
        BesideCase{"DvdVideoTsFolder", "MyDVD", "VIDEO_TS", "secret.txt", kDvdFiles}),
    [](const testing::TestParamInfo<BesideCase>& info) { return info.param.name; });

// What a disc's parsing child prints (a library's assertion or log line) reaches neither the
// run's document nor its standard error: the caller reads one document and a quiet stderr.
class ChildOfTheRun : public testing::TestWithParam<InputCase> {};

TEST_P(ChildOfTheRun, PrintsNothingToTheCallersStreams) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "the preloaded probe is not run under qemu-user, as in every probed test here "
                    "(a probed run of the arm64 build under emulation spun without end)";
#endif
    const InputCase& c = GetParam();
    Scratch scratch;
    ASSERT_TRUE(stage(scratch, c.fixture));
    const std::vector<std::string> tool{scratch.dir + "/zelmediainfo", "-j", "-i",
                                        scratch.input + "/" + c.fixture, "-tracks"};
    const ToolRun plain = runCommand(tool);
    ASSERT_EQ(plain.status, 0) << plain.out;
    int status = -1;
    std::string output, errors;
    auto seen = probedRun(scratch, c.match, tool, &status, "child", "", &output,
                          {"ZEL_PROBE_SHOUT=1"}, &errors);
    ASSERT_FALSE(seen["path"].empty()) << "no child of the run opened one of " << c.match;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, plain.out);
    EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Folders, ChildOfTheRun,
                         testing::Values(InputCase{"BluRayFolder", "MyBD", kBluRayFiles, false},
                                         InputCase{"DvdFolder", "MyDVD", kDvdFiles, false}),
                         [](const testing::TestParamInfo<InputCase>& info) {
                             return info.param.name;
                         });

// The image server, a child of the run, is confined when it first opens its image: neither
// libudfread nor libiso9660 reads a byte of it before.
class ServerAtItsImage : public testing::TestWithParam<InputCase> {};

TEST_P(ServerAtItsImage, IsConfinedBeforeItReadsTheImage) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "qemu-user refuses seccomp filters (EINVAL) and Landlock, so a run under "
                    "emulation carries on unconfined by design";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    if (zel::landlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    const InputCase& c = GetParam();
    Scratch scratch;
    ASSERT_TRUE(stage(scratch, c.fixture));
    const std::string image = scratch.input + "/" + c.fixture;
    int status = -1;
    auto seen =
        probedRun(scratch, c.match, {scratch.dir + "/zelmediainfo", "-j", "-i", image, "-tracks"},
                  &status, "child");
    EXPECT_EQ(status, 0) << "the run still reports";
    ASSERT_EQ(seen["path"], image) << "no child of the run opened the image";
    expectConfinedAtInput(seen, scratch, "0000000000000004", "the server");
    // The server may not even fork.
    EXPECT_TRUE(seen["exec"] == "refused" || seen["exec"] == "no fork") << seen["exec"];
}

INSTANTIATE_TEST_SUITE_P(Images, ServerAtItsImage,
                         testing::Values(InputCase{"BluRayUdf", "FILM.Iso", ".Iso", true},
                                         InputCase{"DvdUdf", "dvd.iso", ".iso", true},
                                         InputCase{"DvdIso9660", "dvd_iso9660.iso", ".iso", true}),
                         [](const testing::TestParamInfo<InputCase>& info) {
                             return info.param.name;
                         });

// ---- A run's processes at their input, against a process of the run's own user -------------

// The processes that hold `path` open: what the probe forked holds its output.
std::vector<pid_t> holdersOf(const std::string& path) {
    std::vector<pid_t> holders;
    for (const std::string& process : entries("/proc")) {
        const std::string name = process.substr(process.rfind('/') + 1);
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const std::string& fd : entries(process + "/fd")) {
            char target[4096] = {0};
            if (readlink(fd.c_str(), target, sizeof target - 1) > 0 && path == target) {
                holders.push_back(static_cast<pid_t>(std::atol(name.c_str())));
                break;
            }
        }
    }
    return holders;
}

bool heldOpenByAnyone(const std::string& path) {
    return !holdersOf(path).empty();
}

// A sleeping process of root's or of the ordinary user's, ended by the test.
struct Victim {
    explicit Victim(bool asUser) {
        pid = fork();
        if (pid == 0) {
            if (asUser) becomeNobody();
            for (;;) pause();
        }
    }
    ~Victim() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

class RunReach : public testing::TestWithParam<InputCase> {};

// The tool at its first input, and the processes it forks, try to signal a process of the
// run's own user (and every process), read its limits, own its I/O signals, cancel the bound
// on their own lives and leave a process behind: each is refused, and nothing the run started
// is left once it has ended. A run that may fork runs apart from the process its caller
// started; a plain file's, refused every fork, stays in it.
TEST_P(RunReach, NothingReachesPastTheRun) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "qemu-user refuses seccomp filters (EINVAL) and Landlock, so a run under "
                    "emulation carries on unconfined by design";
#endif
    if (std::string missing = userRunsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    if (zel::landlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    const InputCase& c = GetParam();
    Scratch scratch;
    ASSERT_TRUE(stage(scratch, c.fixture));
    const std::string input = scratch.input + "/" + c.fixture;
    struct stat fuse {};
    const bool userMounts = stat("/dev/fuse", &fuse) == 0 && (fuse.st_mode & S_IROTH) &&
                            (fuse.st_mode & S_IWOTH) && access("/usr/bin/fusermount3", X_OK) == 0;
    for (const bool asUser : {false, true}) {
        const char* who = asUser ? "user" : "root";
        if (c.image && asUser && !userMounts) continue;
        Victim victim(asUser);
        std::vector<std::string> command{"ZEL_PROBE_VICTIM=" + std::to_string(victim.pid),
                                         "ZEL_PROBE_OUTLIVE=1"};
        if (asUser)
            command.insert(command.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"});
        command.insert(command.end(),
                       {scratch.dir + "/zelmediainfo", "-j", "-i", input, "-tracks"});
        int status = -1;
        auto seen = probedRun(scratch, c.match, command, &status);
        EXPECT_EQ(status, 0) << who << ": the run still reports";
        ASSERT_FALSE(seen["path"].empty()) << who << ": the tool opened none of " << c.match;
        for (const char* refused :
             {"signal-victim", "signal-every", "prlimit-victim", "fcntl-setown"}) {
            EXPECT_NE(seen[refused], "ok") << who << ": " << refused;
            EXPECT_FALSE(seen[refused].empty()) << who << ": " << refused << " not tried";
        }
        EXPECT_EQ(seen["cancel-timer"], strerror(EPERM)) << who << ": the bound on its life";
        EXPECT_EQ(seen["outlive"], c.forks ? "forked" : "no fork") << who;
        EXPECT_EQ(seen["in-caller-process"], c.forks ? "no" : "yes") << who;
        EXPECT_FALSE(heldOpenByAnyone(scratch.dir + "/probe.txt"))
            << who << ": a process the run forked outlived it";
        EXPECT_EQ(kill(victim.pid, 0), 0) << who;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RunReach,
                         testing::Values(InputCase{"PlainFile", "mixed.mkv", ".mkv", false, false},
                                         InputCase{"BluRayFolder", "MyBD", kBluRayFiles, false},
                                         InputCase{"DvdFolder", "MyDVD", kDvdFiles, false},
                                         InputCase{"BluRayImage", "FILM.Iso", kBluRayFiles, true},
                                         InputCase{"DvdUdfImage", "dvd.iso", kDvdFiles, true}),
                         [](const testing::TestParamInfo<InputCase>& info) {
                             return info.param.name;
                         });

class RunKilledOutright : public testing::TestWithParam<InputCase> {};

// A run killed outright (SIGKILL to the process its caller started, as an out-of-memory killer
// or an impatient caller would) while a process its tool forked at its input lives on: that
// process ends with the run too, as root and as a user.
TEST_P(RunKilledOutright, LeavesNothingItForked) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "qemu-user refuses seccomp filters (EINVAL) and Landlock, so a run under "
                    "emulation carries on unconfined by design";
#endif
    if (std::string missing = userRunsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    const InputCase& c = GetParam();
    Scratch scratch;
    ASSERT_TRUE(stage(scratch, c.fixture));
    const std::string out = scratch.dir + "/probe.txt";
    for (const bool asUser : {false, true}) {
        const char* who = asUser ? "user" : "root";
        unlink(out.c_str());
        std::ofstream(out).close();
        chmod(out.c_str(), 0666);
        // The probe forks only where it has a process to try its reach on.
        Victim victim(asUser);
        std::vector<std::string> command{"/usr/bin/env",
                                         "LD_PRELOAD=" + scratch.dir + "/probe.so",
                                         "ZEL_PROBE_OUT=" + out,
                                         "ZEL_PROBE_DIR=" + scratch.dir,
                                         "ZEL_PROBE_MATCH=" + std::string(c.match),
                                         "ZEL_PROBE_VICTIM=" + std::to_string(victim.pid),
                                         "ZEL_PROBE_OUTLIVE=1",
                                         "ZEL_PROBE_HOLD=20"};
        if (asUser)
            command.insert(command.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"});
        command.insert(command.end(), {scratch.dir + "/zelmediainfo", "-j", "-i",
                                       scratch.input + "/" + c.fixture, "-tracks"});
        const pid_t run = startCommand(command, scratch.dir);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readText(out).find("outlive=forked") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(readText(out).find("outlive=forked"), std::string::npos)
            << who << ": the tool forked nothing at its input";
        kill(run, SIGKILL);
        EXPECT_EQ(waitTool(run), 128 + SIGKILL) << who;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (heldOpenByAnyone(out) && std::chrono::steady_clock::now() < deadline) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::vector<pid_t> left = holdersOf(out);
        EXPECT_TRUE(left.empty()) << who << ": a process the run forked outlived its kill";
        for (pid_t process : left) kill(process, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RunKilledOutright,
                         testing::Values(InputCase{"BluRayFolder", "MyBD", kBluRayFiles, false},
                                         InputCase{"DvdFolder", "MyDVD", kDvdFiles, false}),
                         [](const testing::TestParamInfo<InputCase>& info) {
                             return info.param.name;
                         });

// The probe itself tells an unconfined process from a confined one: in cat, everything it
// tries succeeds.
TEST(ToolAtItsInput, ProbeSeesAnUnconfinedReader) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "the probe reads the confinement layers from /proc, which qemu-user does not "
                    "report for the emulated process, and the confined runs it controls skip here";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    Scratch scratch;
    ASSERT_TRUE(stage(scratch, "mixed.mkv"));
    int status = -1;
    auto seen =
        probedRun(scratch, "/outside.txt", {"/bin/cat", scratch.dir + "/outside.txt"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen["Seccomp"], "0");
    for (const char* allowed :
         {"read-outside", "read-shadow", "create-file", "socket-inet", "exec"})
        EXPECT_EQ(seen[allowed], "ok") << allowed;
}

// ---- What reaches past the run: signals, limits, processes, time ---------------------------

namespace reach {

enum class Kind { kPlainFileTool, kDiscTool, kTitleQuery, kFirstPlayChild, kImageServer };

struct ReachCase {
    const char* name;
    Kind kind;
    bool asUser;
    // Landlock confined as a kernel offering at most this ABI would (0: what this one offers):
    // 5 is a kernel without signal scopes, where the system-call filters must hold alone.
    int landlockCap;
};

void PrintTo(const ReachCase& c, std::ostream* os) {
    *os << c.name;
}

volatile sig_atomic_t gInitSignalled = 0;

void noteSignal(int) {
    gInitSignalled = 1;
}

// Whether `victim`, a child, still lives a moment after the confined process ended: a SIGKILL
// sent then takes a moment to end it.
bool victimAlive(pid_t victim) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, victim, 0));
    pollfd watch{pidfd, POLLIN, 0};
    if (pidfd >= 0) poll(&watch, 1, 300);
    if (pidfd >= 0) close(pidfd);
    return waitpid(victim, nullptr, WNOHANG) == 0;
}

// Confines this process as `kind` is confined in a run, from the moment it is forked: the
// title query and the first-play child by a disc's confined tool, each arming its own timer
// first, as they do.
void confineAs(const ReachCase& c, const Scratch& scratch) {
    if (c.landlockCap > 0) zel::capLandlockAbi(c.landlockCap);
    const std::string file = scratch.input + "/title.m2ts";
    switch (c.kind) {
        case Kind::kPlainFileTool:
            zel::confineAtFirstInput();
            zel::confineToInput(file.c_str());
            break;
        case Kind::kDiscTool:
        case Kind::kTitleQuery:
        case Kind::kFirstPlayChild:
            zel::confineAtFirstInput();
            zel::confineToInput(scratch.input.c_str());
            break;
        case Kind::kImageServer:
            zel::endAfter(zel::kImageServerLifetimeSeconds * 1000);
            zel::confineProcess(zel::ParserProcess::kImageServer, file.c_str());
            break;
    }
}

// Outcome of the first of the process's timers (by the kernel's numbers) that exists, once
// the process tries to delete it: none exists without a bound on the process's life.
std::string cancelTimer() {
    for (long timer = 0; timer < 8; ++timer) {
        if (syscall(SYS_timer_delete, timer) == 0) return "ok";
        if (errno != EINVAL) return strerror(errno);
    }
    return "no timer";
}

// What the confined process tries against `victim`, a sleeping process of its own user, and
// against the PID namespace's first process; "name=outcome" lines on `out`. Every signal but
// the last is 0, which the kernel checks as it checks any other and delivers nothing.
void attemptReach(pid_t victim, int out, const int (&spare)[2]) {
    auto say = [out](const char* name, const std::string& value) {
        const std::string line = std::string(name) + "=" + value + "\n";
        (void)!write(out, line.data(), line.size());
    };
    say("signal-victim", outcome(kill(victim, 0) == 0));
    say("signal-group", outcome(kill(0, 0) == 0));
    say("signal-pid1", outcome(kill(1, SIGUSR1) == 0));
    say("tgkill-victim", outcome(syscall(SYS_tgkill, victim, victim, 0) == 0));
    say("pidfd-open", outcome(syscall(SYS_pidfd_open, victim, 0) >= 0));
    rlimit limit{};
    say("prlimit-victim", outcome(prlimit(victim, RLIMIT_NOFILE, nullptr, &limit) == 0));
    const pid_t forked = fork();
    if (forked == 0) _exit(0);
    if (forked > 0) waitpid(forked, nullptr, 0);
    say("fork", outcome(forked > 0));
    say("cancel-timer", cancelTimer());
    // On a pipe of its own, opened before it was confined, which no write follows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    say("fcntl-lock", outcome(fcntl(spare[1], F_SETLK, &lock) == 0));
    say("fcntl-nonblock", outcome(fcntl(spare[1], F_SETFL, O_NONBLOCK) == 0));
    say("fcntl-setown", outcome(fcntl(spare[1], F_SETOWN, victim) == 0));
    say("fcntl-setsig", outcome(fcntl(spare[1], F_SETSIG, SIGUSR2) == 0));
    say("fcntl-async", outcome(fcntl(spare[1], F_SETFL, O_ASYNC) == 0));
    say("signal-every", outcome(kill(-1, SIGKILL) == 0));
}

// The first process of a PID namespace of the test's own: it starts a victim and the
// confined process (both of the user `c` names), and once that has ended says whether the
// victim still lives and whether a signal reached the namespace's first process.
[[noreturn]] void firstOfNamespace(const ReachCase& c, const Scratch& scratch, int out) {
    int spare[2];
    if (pipe(spare) != 0) _exit(2);
    struct sigaction action {};
    action.sa_handler = noteSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    const pid_t victim = fork();
    if (victim == 0) {
        if (c.asUser) becomeNobody();
        for (;;) pause();
    }
    const pid_t confined = fork();
    if (confined == 0) {
        if (c.asUser) becomeNobody();
        confineAs(c, scratch);
        if (c.kind == Kind::kTitleQuery || c.kind == Kind::kFirstPlayChild) {
            const pid_t child = fork();
            if (child == 0) {
                zel::endAfter(c.kind == Kind::kTitleQuery ? zel::kTitleQueryLifetimeSeconds * 1000
                                                          : 3000);
                zel::confineProcess(zel::ParserProcess::kTitleQuery, scratch.input.c_str());
                attemptReach(victim, out, spare);
                _exit(0);
            }
            waitpid(child, nullptr, 0);
            _exit(0);
        }
        attemptReach(victim, out, spare);
        _exit(0);
    }
    waitpid(confined, nullptr, 0);
    const bool alive = victimAlive(victim);
    std::string text = std::string("victim-alive=") + (alive ? "yes" : "no") +
                       "\npid1-signalled=" + (gInitSignalled ? "yes" : "no") + "\n";
    (void)!write(out, text.data(), text.size());
    kill(victim, SIGKILL);
    waitpid(victim, nullptr, 0);
    _exit(0);
}

std::map<std::string, std::string> reachAttempts(const ReachCase& c, const Scratch& scratch) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t world = fork();
    if (world == 0) {
        close(pipeFds[0]);
        if (unshare(CLONE_NEWPID) != 0) _exit(2);
        const pid_t first = fork();
        if (first == 0) firstOfNamespace(c, scratch, pipeFds[1]);
        waitpid(first, nullptr, 0);
        _exit(0);
    }
    close(pipeFds[1]);
    const std::string text = readToEnd(pipeFds[0]);
    waitpid(world, nullptr, 0);
    return fieldsOf(text);
}

class ReachOfProcess : public testing::TestWithParam<ReachCase> {};

// Each attempt would reach a process outside the run (or outlast the run's bounds) if it were
// allowed: all are refused, on a kernel with Landlock's signal scope and as if without it.
TEST_P(ReachOfProcess, SignalsLimitsAndTimeStayWithinTheRun) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "qemu-user refuses seccomp filters (EINVAL) and Landlock, so a run under "
                    "emulation carries on unconfined by design";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to compare root's and a user's runs";
    if (zel::landlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    const ReachCase& c = GetParam();
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    auto seen = reachAttempts(c, scratch);
    ASSERT_FALSE(seen["signal-every"].empty()) << "the confined process said nothing";
    for (const char* refused : {"signal-victim", "signal-group", "signal-pid1", "tgkill-victim",
                                "pidfd-open", "fcntl-setown", "fcntl-setsig", "fcntl-async",
                                "fcntl-nonblock", "fcntl-lock", "prlimit-victim", "signal-every"})
        EXPECT_EQ(seen[refused], strerror(EPERM)) << refused;
    EXPECT_EQ(seen["cancel-timer"], strerror(EPERM)) << "the bound on its life";
    // Only a disc's tool forks (its title query or first-play child).
    EXPECT_EQ(seen["fork"], c.kind == Kind::kDiscTool ? "ok" : strerror(EPERM));
    EXPECT_EQ(seen["victim-alive"], "yes");
    EXPECT_EQ(seen["pid1-signalled"], "no");
}

// The same attempts from an unconfined process reach the victim and the namespace's first
// process, so that each refusal above can fail.
TEST(ReachOfProcess, UnconfinedAttemptsReach) {
#ifdef ZEL_EMULATOR
    GTEST_SKIP() << "the confined runs it controls skip under qemu-user";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    Scratch scratch;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t world = fork();
    if (world == 0) {
        close(pipeFds[0]);
        if (unshare(CLONE_NEWPID) != 0) _exit(2);
        const pid_t first = fork();
        if (first == 0) {
            struct sigaction action {};
            action.sa_handler = noteSignal;
            action.sa_flags = SA_RESTART;
            sigaction(SIGUSR1, &action, nullptr);
            const pid_t victim = fork();
            if (victim == 0)
                for (;;) pause();
            int spare[2];
            if (pipe(spare) != 0) _exit(2);
            const pid_t attacker = fork();
            if (attacker == 0) {
                attemptReach(victim, pipeFds[1], spare);
                _exit(0);
            }
            waitpid(attacker, nullptr, 0);
            std::string text = std::string("victim-alive=") + (victimAlive(victim) ? "yes" : "no") +
                               "\npid1-signalled=" + (gInitSignalled ? "yes" : "no") + "\n";
            (void)!write(pipeFds[1], text.data(), text.size());
            _exit(0);
        }
        waitpid(first, nullptr, 0);
        _exit(0);
    }
    close(pipeFds[1]);
    const std::string text = readToEnd(pipeFds[0]);
    waitpid(world, nullptr, 0);
    for (const char* reached :
         {"signal-victim=ok", "signal-pid1=ok", "tgkill-victim=ok", "pidfd-open=ok",
          "fcntl-setown=ok", "fcntl-async=ok", "fcntl-lock=ok", "prlimit-victim=ok", "fork=ok",
          "signal-every=ok", "victim-alive=no", "pid1-signalled=yes", "cancel-timer=no timer"})
        EXPECT_NE(text.find(reached), std::string::npos) << reached << " in\n" << text;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReachOfProcess,
    testing::Values(ReachCase{"PlainFileToolAsRoot", Kind::kPlainFileTool, false, 0},
                    ReachCase{"PlainFileToolAsUser", Kind::kPlainFileTool, true, 0},
                    ReachCase{"DiscToolAsRoot", Kind::kDiscTool, false, 0},
                    ReachCase{"DiscToolAsUser", Kind::kDiscTool, true, 0},
                    ReachCase{"TitleQueryAsRoot", Kind::kTitleQuery, false, 0},
                    ReachCase{"TitleQueryAsUser", Kind::kTitleQuery, true, 0},
                    ReachCase{"FirstPlayChildAsRoot", Kind::kFirstPlayChild, false, 0},
                    ReachCase{"FirstPlayChildAsUser", Kind::kFirstPlayChild, true, 0},
                    ReachCase{"ImageServerAsRoot", Kind::kImageServer, false, 0},
                    ReachCase{"ImageServerAsUser", Kind::kImageServer, true, 0},
                    ReachCase{"PlainFileToolNoScopes", Kind::kPlainFileTool, false, 5},
                    ReachCase{"DiscToolNoScopes", Kind::kDiscTool, false, 5},
                    ReachCase{"DiscToolAsUserNoScopes", Kind::kDiscTool, true, 5},
                    ReachCase{"TitleQueryNoScopes", Kind::kTitleQuery, false, 5},
                    ReachCase{"FirstPlayChildNoScopes", Kind::kFirstPlayChild, false, 5},
                    ReachCase{"ImageServerNoScopes", Kind::kImageServer, false, 5},
                    ReachCase{"ImageServerAsUserNoScopes", Kind::kImageServer, true, 5}),
    [](const testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

}  // namespace reach

}  // namespace
