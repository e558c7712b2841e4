#include "services/Confinement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "BluRayLibrary.h"
#include "services/MediaServices.h"

// The kernel's headers of the oldest build machine may predate the later Landlock rights;
// their values are fixed by the kernel's ABI.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#define __NR_landlock_add_rule 445
#define __NR_landlock_restrict_self 446
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_SANITIZED 1
#endif
#endif

namespace zel {
namespace {

#define LOG_CONFINEMENT(...) \
    zelDebugUtilWrapperPrint(5, 0, "Confinement", __LINE__, "confineProcess", __VA_ARGS__)

// Ruleset attributes as the newest ABI lays them out; the size passed tells the kernel how
// much of it to read.
struct RulesetAttributes {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

long createRuleset(const RulesetAttributes* attributes, size_t size, uint32_t flags) {
    return syscall(__NR_landlock_create_ruleset, attributes, size, flags);
}

// Every file-system right the kernel's ABI knows: those not granted by a rule are refused.
uint64_t handledFileRights(int abi) {
    uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

constexpr uint64_t kReadRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kFileOnlyRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE;

bool allowBeneath(int ruleset, const std::string& path, uint64_t rights) {
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;  // nothing there to allow
    struct stat info;
    if (fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) rights &= kFileOnlyRights;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights;
    rule.parent_fd = fd;
    bool added =
        syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    close(fd);
    return added;
}

// The process reads `readable` and the libraries, and creates, writes, removes and executes
// nothing (what it holds open stays usable). From ABI 4 it cannot make TCP connections either,
// and from ABI 6 the processes forked after the tool (title query, image server) cannot signal
// or reach abstract sockets outside their own domain.
bool restrictFileSystem(int abi, ParserProcess process, const std::vector<std::string>& readable) {
    RulesetAttributes attributes{handledFileRights(abi), 0, 0};
    size_t size = sizeof attributes.handledAccessFs;
    if (abi >= 4) {
        attributes.handledAccessNet =
            LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        size = 2 * sizeof(uint64_t);
    }
    // The tool signals the image server, which it forked before it was confined.
    if (abi >= 6 && process != ParserProcess::kTool) {
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        size = sizeof attributes;
    }
    int ruleset = static_cast<int>(createRuleset(&attributes, size, 0));
    if (ruleset < 0) return false;
    bool ready = true;
    for (const std::string& path : readable)
        ready = ready && allowBeneath(ruleset, path, kReadRights);
    for (const std::string& path : libraryFolders())
        ready = ready && allowBeneath(ruleset, path, kReadRights | LANDLOCK_ACCESS_FS_EXECUTE);
    ready = ready && allowBeneath(ruleset, "/etc/ld.so.cache", LANDLOCK_ACCESS_FS_READ_FILE);
#ifdef ZEL_SANITIZED
    // A sanitizer's report reads the process's maps and binaries and runs a symbolizer; its
    // leak check lists the threads. Those builds are not shipped.
    ready = ready && allowBeneath(ruleset, "/", kReadRights | LANDLOCK_ACCESS_FS_EXECUTE);
#endif
    ready = ready && syscall(__NR_landlock_restrict_self, ruleset, 0) == 0;
    close(ruleset);
    return ready;
}

// Core dumps of a crafted input's crash would write the process's memory out; the address
// space bound ends a library that allocates what the file claims rather than what it holds.
// Sanitizers reserve terabytes of address space, so their builds keep it unbounded.
bool limitResources() {
    const rlimit noCore{0, 0};
    bool set = setrlimit(RLIMIT_CORE, &noCore) == 0;
#ifndef ZEL_SANITIZED
    const rlim_t addressSpace = sizeof(void*) == 8 ? rlim_t(8) << 30 : rlim_t(3) << 30;
    rlimit current{};
    if (getrlimit(RLIMIT_AS, &current) == 0 &&
        (current.rlim_cur == RLIM_INFINITY || current.rlim_cur > addressSpace)) {
        const rlimit bounded{addressSpace, addressSpace};
        set = setrlimit(RLIMIT_AS, &bounded) == 0 && set;
    }
#endif
    // A handful of descriptors per open file; the title query and image server add a pipe.
    constexpr rlim_t kFiles = 256;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur > kFiles) {
        const rlimit bounded{kFiles, kFiles};
        set = setrlimit(RLIMIT_NOFILE, &bounded) == 0 && set;
    }
    return set;
}

// All capabilities go, from the bounding set too, so nothing executed could regain them. A
// root tool and its title query keep the right to read past file modes, so that they read
// every input a root caller can (a share's files belong to its users); Landlock bounds what
// that right reaches.
bool dropCapabilities(ParserProcess process) {
    const bool keepReading = process != ParserProcess::kImageServer;
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        if (keepReading && cap == CAP_DAC_READ_SEARCH) continue;
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t readBit = 1u << CAP_DAC_READ_SEARCH;  // in the first word
    const uint32_t kept = keepReading ? data[0].permitted & readBit : 0;
    for (auto& word : data) word.effective = word.permitted = word.inheritable = 0;
    data[0].effective = data[0].permitted = kept;
    return syscall(SYS_capset, &header, data) == 0;
}

// System calls by name, resolved for the architecture the filter runs on; a name the
// architecture lacks (open on arm64, the 32-bit time calls on 64-bit) is skipped.
void allow(scmp_filter_ctx filter, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        int number = seccomp_syscall_resolve_name(name);
        if (number != __NR_SCMP_ERROR) seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0);
    }
}

template <typename... Conditions>
void allowWhen(scmp_filter_ctx filter, const char* name, Conditions... conditions) {
    int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) return;
    const scmp_arg_cmp list[] = {conditions...};
    seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, number, sizeof...(conditions), list);
}

// What reading files, allocating, keeping time and ending need, in every parsing process.
void allowParsing(scmp_filter_ctx filter) {
    allow(filter, {"read",
                   "readv",
                   "pread64",
                   "preadv",
                   "preadv2",
                   "write",
                   "writev",
                   "lseek",
                   "_llseek",
                   "close",
                   "fstat",
                   "fstat64",
                   "newfstatat",
                   "fstatat64",
                   "stat",
                   "stat64",
                   "lstat",
                   "lstat64",
                   "statx",
                   "statfs",
                   "statfs64",
                   "fstatfs",
                   "fstatfs64",
                   "getdents",
                   "getdents64",
                   "getcwd",
                   "readlink",
                   "readlinkat",
                   "access",
                   "faccessat",
                   "faccessat2",
                   "fcntl",
                   "fcntl64",
                   "dup",
                   "dup2",
                   "dup3",
                   "fadvise64",
                   "fadvise64_64",
                   "arm_fadvise64_64",
                   "mmap",
                   "mmap2",
                   "munmap",
                   "mremap",
                   "mprotect",
                   "madvise",
                   "brk",
                   "futex",
                   "futex_time64",
                   "rt_sigaction",
                   "rt_sigprocmask",
                   "rt_sigreturn",
                   "sigreturn",
                   "sigaltstack",
                   "clock_gettime",
                   "clock_gettime64",
                   "clock_getres",
                   "clock_getres_time64",
                   "gettimeofday",
                   "time",
                   "nanosleep",
                   "clock_nanosleep",
                   "clock_nanosleep_time64",
                   "getpid",
                   "getppid",
                   "gettid",
                   "getuid",
                   "geteuid",
                   "getgid",
                   "getegid",
                   "getuid32",
                   "geteuid32",
                   "getgid32",
                   "getegid32",
                   "getrandom",
                   "sched_yield",
                   "sched_getaffinity",
                   "uname",
                   "poll",
                   "ppoll",
                   "ppoll_time64",
                   "alarm",
                   "setitimer",
                   "getitimer",
                   "timer_create",
                   "timer_settime",
                   "timer_settime64",
                   "timer_delete",
                   "getrlimit",
                   "ugetrlimit",
                   "restart_syscall",
                   "exit",
                   "exit_group",
                   "set_robust_list",
                   "rseq",
                   "cacheflush",
                   "set_tls",
                   "tgkill"});
    // Files open for reading only: anything else is refused, whatever Landlock allows.
    const scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    allowWhen(filter, "open", SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0));
    allowWhen(filter, "openat", SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0));
    // Terminal queries of stdio and the size of what a pipe holds; not the rest of ioctl.
    for (scmp_datum_t request : {scmp_datum_t(TCGETS), scmp_datum_t(TIOCGWINSZ),
                                 scmp_datum_t(FIONREAD), scmp_datum_t(FIOCLEX)})
        allowWhen(filter, "ioctl", SCMP_A1(SCMP_CMP_EQ, request));
    allowWhen(filter, "prlimit64", SCMP_A2(SCMP_CMP_EQ, 0));
}

// The tool forks the title query (a plain fork: no namespace, no shared memory), waits for it
// and the image server, and stops them; the query confines itself further.
void allowSupervising(scmp_filter_ctx filter) {
    const scmp_datum_t namespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                    CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP | CLONE_VM;
    allowWhen(filter, "clone", SCMP_A0(SCMP_CMP_MASKED_EQ, namespaces, 0));
    allow(filter,
          {"wait4", "waitid", "kill", "pipe", "pipe2", "setrlimit", "prlimit64", "capget", "capset",
           "seccomp", "landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"});
    for (int option : {PR_SET_PDEATHSIG, PR_SET_NO_NEW_PRIVS, PR_GET_NO_NEW_PRIVS, PR_CAPBSET_READ,
                       PR_CAPBSET_DROP, PR_CAP_AMBIENT, PR_SET_SECCOMP, PR_GET_SECCOMP})
        allowWhen(filter, "prctl", SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option)));
}

bool filterSystemCalls(ParserProcess process) {
    // Anything not listed fails with EPERM: a library's unexpected call fails as an I/O error
    // would, instead of ending the run.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) return false;
    allowParsing(filter);
    // Threads are started with clone3 first and with clone when it is missing.
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (process == ParserProcess::kTool) allowSupervising(filter);
    // The server waits for the keeper of its mount folder to have removed it.
    if (process == ParserProcess::kImageServer) allow(filter, {"wait4", "waitid"});
#ifdef ZEL_SANITIZED
    // The leak check stops the threads from a helper that it forks and that traces them; a
    // report is symbolized by a program that the sanitizer runs.
    allow(filter, {"clone", "ptrace", "prctl", "wait4", "waitid", "execve", "pipe", "pipe2", "kill",
                   "vfork"});
#endif
    int loaded = seccomp_load(filter);
    seccomp_release(filter);
    return loaded == 0;
}

}  // namespace

int landlockAbi() {
    long abi = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

const std::vector<std::string>& libraryFolders() {
    static const std::vector<std::string> folders{"/lib", "/lib64", "/usr/lib", "/usr/lib64",
                                                  "/usr/local/lib"};
    return folders;
}

ConfinementLayers confineProcess(ParserProcess process, const std::vector<std::string>& readable) {
    ConfinementLayers layers;
    layers.limits = limitResources();
    layers.capabilities = dropCapabilities(process);
    layers.noNewPrivileges = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    const int abi = landlockAbi();
    if (abi > 0 && restrictFileSystem(abi, process, readable)) layers.landlockAbi = abi;
    layers.seccomp = layers.noNewPrivileges && filterSystemCalls(process);
    if (!layers.limits) LOG_CONFINEMENT("%s", "resource limits not set\n");
    if (!layers.capabilities) LOG_CONFINEMENT("%s", "capabilities not dropped\n");
    if (!layers.noNewPrivileges) LOG_CONFINEMENT("%s", "no_new_privs not set\n");
    if (abi == 0) LOG_CONFINEMENT("%s", "Landlock not offered by the kernel\n");
    if (abi > 0 && layers.landlockAbi == 0)
        LOG_CONFINEMENT("Landlock ABI %d refused the rules\n", abi);
    if (!layers.seccomp) LOG_CONFINEMENT("%s", "seccomp filter not loaded\n");
    return layers;
}

}  // namespace zel

namespace zel {
namespace {

// A folder named BDMV stands for the disc whose root holds it, which the Blu-ray services
// read from.
std::vector<std::string> inputTrees(const std::string& input) {
    std::vector<std::string> trees{input};
    std::string path = input;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (strcasecmp(name.c_str(), "BDMV") == 0)
        trees.push_back(slash == std::string::npos ? "." : path.substr(0, slash + 1));
    return trees;
}

enum class ToolState { kFree, kArmed, kConfined };

ToolState& toolState() {
    static ToolState state = ToolState::kFree;
    return state;
}

}  // namespace

void confineAtFirstInput() {
    if (toolState() == ToolState::kFree) toolState() = ToolState::kArmed;
}

void confineToInput(const char* input) {
    if (toolState() != ToolState::kArmed || input == nullptr) return;
    toolState() = ToolState::kConfined;
    // Loaded now, libbluray does not have to be read from its folder once the process is
    // bounded to the input.
    prepareBluRayLibraryFor(input);
    confineProcess(ParserProcess::kTool, inputTrees(input));
}

}  // namespace zel
