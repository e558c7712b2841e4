#include "services/Confinement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "SyscallFilters.h"
#include "platform/ChildSignals.h"
#include "platform/PathUtil.h"
#include "platform/confinement/ToolConfinement.h"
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
#ifndef __NR_pidfd_send_signal
#define __NR_pidfd_send_signal 424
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

// Folders whose shared objects a process may still load after it is confined.
constexpr const char* kLibraryFolders[] = {"/lib", "/lib64", "/usr/lib", "/usr/lib64",
                                           "/usr/local/lib"};

// The rights of a folder are tried first: the kernel refuses them for a file, which is then
// given those of its rights that a file can have. Takes `fd` (an O_PATH descriptor, or -1
// when the open failed with errno set) and closes it.
bool allowOpened(int ruleset, int fd, uint64_t rights) {
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;  // nothing there to allow
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights;
    rule.parent_fd = fd;
    bool added =
        syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    struct stat info;
    if (!added && errno == EINVAL && (rights & ~kFileOnlyRights) != 0 && fstat(fd, &info) == 0 &&
        !S_ISDIR(info.st_mode)) {
        rule.allowed_access = rights & kFileOnlyRights;
        added = syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    }
    close(fd);
    return added;
}

bool allowBeneath(int ruleset, const char* path, uint64_t rights) {
    return allowOpened(ruleset, open(path, O_PATH | O_CLOEXEC), rights);
}

// The folders of a disc that a run reads files from, in any letter case: a Blu-ray's BDMV and
// those libbluray opens files in beside it (CERTIFICATE for the disc's identity, AACS and
// BDSVM to tell an encrypted disc, whose answer must not change), and a DVD-Video's VIDEO_TS.
constexpr const char* kDiscFolders[] = {"BDMV", "CERTIFICATE", "AACS", "BDSVM", "VIDEO_TS"};

bool isDiscFolder(const char* name) {
    for (const char* folder : kDiscFolders)
        if (strcasecmp(name, folder) == 0) return true;
    return false;
}

// A disc root may be listed, with every folder below it (both libraries find a name by
// listing its folder), and only the files of its disc folders read: a file lying beside them
// (another user's, in a share) stays out of reach even of a root run, which reads past file
// modes. Every entry so named, whatever its case, is allowed, as a folder of its own: one that
// is a link or a file is not followed. Takes `root` (a descriptor the folder can be listed
// through, or -1 with errno set) and closes it; `discFolders` counts the folders allowed.
bool allowDiscRoot(int ruleset, int root, int& discFolders) {
    discFolders = 0;
    if (root < 0) return true;  // not to be listed by this process either
    bool added = true;
    alignas(dirent64) char entries[2048];
    for (ssize_t got; added && (got = getdents64(root, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; added && at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (!isDiscFolder(entry->d_name)) continue;
            const int folder =
                openat(root, entry->d_name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) ++discFolders;
            added = allowOpened(ruleset, folder, kReadRights) || errno == ELOOP;
        }
    }
    if (!added) {
        close(root);
        return false;
    }
    return allowOpened(ruleset, root, LANDLOCK_ACCESS_FS_READ_DIR);
}

// The input, as a disc: a folder named BDMV with the disc root above it, which the Blu-ray
// services read from (as its "..", which is where they look), or a disc root itself (but an
// image's mount, which holds its disc alone and is not read before the run is confined), each
// as allowDiscRoot allows it; anything else (a media file, a VIDEO_TS folder) whole. Folders
// are opened from the input's own descriptor, so no path is built.
bool allowInput(int ruleset, const char* input, bool imageMount) {
    const int fd = open(input, O_PATH | O_CLOEXEC);
    int discFolders = 0;
    if (fd >= 0 && lastNameIs(input, "BDMV")) {
        const bool added = allowDiscRoot(
            ruleset, openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC), discFolders);
        return allowOpened(ruleset, fd, kReadRights) && added;
    }
    if (fd >= 0 && !imageMount) {
        const int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listed >= 0) {
            const bool added = allowDiscRoot(ruleset, listed, discFolders);
            if (!added || discFolders > 0) {
                close(fd);
                return added;
            }
        }
    }
    return allowOpened(ruleset, fd, kReadRights);
}

// What a process may read besides the libraries: one path given as it is, or the tool's
// input read as a disc where it is one (see allowInput), or a list.
struct Readable {
    const char* path = nullptr;
    bool asDisc = false;
    bool imageMount = false;
    const std::vector<std::string>* paths = nullptr;
};

// The process reads `readable` and the libraries, and creates, writes, removes and executes
// nothing (what it holds open stays usable). From ABI 4 it cannot make TCP connections either,
// and from ABI 6 it cannot signal or reach abstract sockets outside its own domain: the tool
// still signals the children it forks once confined (their domains lie within its own), not
// the image servers it started before (which end when their control channel closes, or by
// their own timers).
bool restrictFileSystem(int abi, const Readable& readable) {
    RulesetAttributes attributes{handledFileRights(abi), 0, 0};
    size_t size = sizeof attributes.handledAccessFs;
    if (abi >= 4) {
        attributes.handledAccessNet =
            LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        size = 2 * sizeof(uint64_t);
    }
    if (abi >= 6) {
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        size = sizeof attributes;
    }
    int ruleset = static_cast<int>(createRuleset(&attributes, size, 0));
    if (ruleset < 0) return false;
    bool ready = true;
    if (readable.path != nullptr)
        ready = readable.asDisc ? allowInput(ruleset, readable.path, readable.imageMount)
                                : allowBeneath(ruleset, readable.path, kReadRights);
    if (readable.paths != nullptr)
        for (const std::string& path : *readable.paths)
            ready = ready && allowBeneath(ruleset, path.c_str(), kReadRights);
    for (const char* path : kLibraryFolders)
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
bool limitResources(int seconds) {
    const rlimit noCore{0, 0};
    bool set = setrlimit(RLIMIT_CORE, &noCore) == 0;
    // Processor time within the process's time on the clock (its timer, below).
    const rlimit processor{rlim_t(seconds), rlim_t(seconds)};
    set = setrlimit(RLIMIT_CPU, &processor) == 0 && set;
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

// Every capability goes from the effective, permitted, inheritable and ambient sets, so the
// process holds none, except that a root run's processes keep the right to read past file
// modes for as long as they live: a share's files belong to its users, and a root caller's
// input is read whoever owns it, yet no process knows which files it will open until it has
// parsed some (the tool opens a disc's navigation files, clips and VOBs as the title it reads
// names them; the title query reads the whole disc; the image server's libraries open the
// image by name once it is confined, so that no library touches it before). Landlock bounds
// what that right reaches to the input (of a disc root, its listing and its disc folders) and
// the library folders; without Landlock it reaches every file, as README says. The bounding set is
// left as it is: it is consulted only when a program is executed, and execution is refused twice
// (the system-call filter refuses execve and execveat, Landlock grants no execution outside the
// library folders), while no_new_privs keeps any execution from gaining what the process does not
// hold. Dropping it cost a system call and a copy of the credentials per capability, about 40 of
// them.
bool dropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    static_assert(CAP_DAC_READ_SEARCH < 32, "in the first word");
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    const uint32_t readBit = 1u << CAP_DAC_READ_SEARCH;
    const uint32_t kept = data[0].permitted & readBit;
    for (auto& word : data) word.effective = word.permitted = word.inheritable = 0;
    data[0].effective = data[0].permitted = kept;
    return syscall(SYS_capset, &header, data) == 0;
}

// The filters are compiled when the tool is built (SyscallFilterGenerator.cpp), for
// the architecture it runs on: loading one is a single system call.
#if defined(__x86_64__)
static_assert(ZEL_SYSCALL_FILTER_ARCH == AUDIT_ARCH_X86_64, "filters of another architecture");
#elif defined(__aarch64__)
static_assert(ZEL_SYSCALL_FILTER_ARCH == AUDIT_ARCH_AARCH64, "filters of another architecture");
#elif defined(__arm__)
static_assert(ZEL_SYSCALL_FILTER_ARCH == AUDIT_ARCH_ARM, "filters of another architecture");
#else
#error "no system-call filter for this architecture"
#endif

template <size_t kLength>
bool loadFilter(const sock_filter (&program)[kLength]) {
    static_assert(kLength <= BPF_MAXINSNS, "a filter longer than the kernel takes");
    sock_fprog filter{static_cast<unsigned short>(kLength), const_cast<sock_filter*>(program)};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

// Which tool: one whose input is a folder (a disc, or an image's mount) forks its title query
// or first-play child; a plain file's forks nothing.
bool filterSystemCalls(ParserProcess process, bool forks) {
    namespace filters = syscall_filters;
#ifdef ZEL_SANITIZED
    (void)forks;
    switch (process) {
        case ParserProcess::kTool:
            return loadFilter(filters::kToolSanitized);
        case ParserProcess::kTitleQuery:
            return loadFilter(filters::kTitleQuerySanitized);
        case ParserProcess::kImageServer:
            return loadFilter(filters::kImageServerSanitized);
    }
#else
    switch (process) {
        case ParserProcess::kTool:
            return forks ? loadFilter(filters::kTool) : loadFilter(filters::kPlainFileTool);
        case ParserProcess::kTitleQuery:
            return loadFilter(filters::kTitleQuery);
        case ParserProcess::kImageServer:
            return loadFilter(filters::kImageServer);
    }
#endif
    return false;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "an argument's low word first");

// The timer whose SIGKILL bounds this process's life (endAfter), -1 while it has none. A child
// forked after it was armed knows its parent's number here, and takes another for its own.
int& lifetimeTimer() {
    static int timer = -1;
    return timer;
}

// A second filter, made when the process confines itself since it names the process: `kill`
// and `tgkill` reach the process itself only (not 0, a group or every process: a negative
// pid), `pidfd_send_signal` only the children whose descriptors it held then, and the timer
// that bounds its life can be neither changed nor deleted. The compiled filter allows the
// calls; seccomp refuses what either refuses. It goes in first: the compiled filters of the
// title query and the image server refuse loading another. Landlock's signal scope (from
// kernel 6.12) keeps signals within the run too, and this holds without it.
bool filterOwnProcess() {
#ifdef ZEL_SANITIZED
    // The leak check's helper stops the process's threads from outside; those builds are not
    // shipped.
    return true;
#endif
    constexpr uint32_t kArgLow = offsetof(seccomp_data, args[0]);
    constexpr uint32_t kArgHigh = kArgLow + 4;
#ifdef __NR_timer_settime64
    constexpr uint32_t kSetTime64 = __NR_timer_settime64;
#else
    constexpr uint32_t kSetTime64 = __NR_timer_settime;
#endif
    const HeldChildren& held = heldChildren();
    const size_t fds = held.count < kMostHeldChildren ? held.count : kMostHeldChildren;
    // The head, the descriptors' checks, then the pid's, the high word's and the timer's, then
    // the two verdicts.
    constexpr size_t kHead = 9;
    const size_t pidCheck = kHead + fds + 2, highCheck = pidCheck + 2, timerCheck = highCheck + 2,
                 allowed = timerCheck + 2, refused = allowed + 1;
    sock_filter program[kHead + kMostHeldChildren + 10];
    size_t at = 0;
    auto to = [&](size_t target) { return static_cast<uint8_t>(target - at - 1); };
    auto put = [&](uint16_t code, uint32_t k, size_t ifTrue = 0, size_t ifFalse = 0) {
        const uint8_t jt = ifTrue != 0 ? to(ifTrue) : 0, jf = ifFalse != 0 ? to(ifFalse) : 0;
        program[at++] = sock_filter{code, jt, jf, k};
    };
    constexpr uint16_t kLoad = BPF_LD | BPF_W | BPF_ABS, kIs = BPF_JMP | BPF_JEQ | BPF_K;
    put(kLoad, offsetof(seccomp_data, arch));
    put(kIs, ZEL_SYSCALL_FILTER_ARCH, 0, allowed);
    put(kLoad, offsetof(seccomp_data, nr));
    put(kIs, __NR_kill, pidCheck);
    put(kIs, __NR_tgkill, pidCheck);
    put(kIs, __NR_timer_settime, timerCheck);
    put(kIs, kSetTime64, timerCheck);
    put(kIs, __NR_timer_delete, timerCheck);
    put(kIs, __NR_pidfd_send_signal, 0, allowed);
    put(kLoad, kArgLow);
    for (size_t i = 0; i < fds; ++i) put(kIs, static_cast<uint32_t>(held.pidfds[i]), highCheck);
    put(BPF_JMP | BPF_JA, static_cast<uint32_t>(refused - at - 1));
    put(kLoad, kArgLow);
    put(kIs, static_cast<uint32_t>(getpid()), 0, refused);
    put(kLoad, kArgHigh);
    put(kIs, 0, allowed, refused);
    put(kLoad, kArgLow);
    put(kIs, static_cast<uint32_t>(lifetimeTimer()), refused, allowed);
    put(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    put(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    sock_fprog filter{static_cast<unsigned short>(at), program};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

int& landlockAbiCap() {
    static int cap = 0;
    return cap;
}

}  // namespace

int landlockAbi() {
    long abi = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

void capLandlockAbi(int abi) {
    landlockAbiCap() = abi;
}

// A timer that signals is the kernel's own number in the C library's timer_t. A child's
// first timer may take the number its parent's filter protects: it then takes the next.
bool endAfter(int milliseconds) {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    timer_t timer{};
    for (int tries = 0; tries < 2; ++tries) {
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
        if (static_cast<int>(reinterpret_cast<intptr_t>(timer)) != lifetimeTimer()) break;
    }
    itimerspec when{};
    when.it_value.tv_sec = milliseconds / 1000;
    when.it_value.tv_nsec = long(milliseconds % 1000) * 1000000;
    if (timer_settime(timer, 0, &when, nullptr) != 0) return false;
    lifetimeTimer() = static_cast<int>(reinterpret_cast<intptr_t>(timer));
    return true;
}

namespace {

// How long each process may run at most, on the clock and in processor time: the tool as a
// last resort, each child a little past the bound its parent waits for it.
int lifetimeSeconds(ParserProcess process) {
    switch (process) {
        case ParserProcess::kTool:
            return kToolSeconds;
        case ParserProcess::kTitleQuery:
            return kTitleQueryLifetimeSeconds;
        case ParserProcess::kImageServer:
            return kImageServerLifetimeSeconds;
    }
    return kToolSeconds;
}

ConfinementLayers confine(ParserProcess process, const Readable& readable, bool forks) {
    ConfinementLayers layers;
    layers.limits = limitResources(lifetimeSeconds(process));
    if (process == ParserProcess::kTool)
        layers.limits = endAfter(kToolSeconds * 1000) && layers.limits;
    layers.capabilities = dropCapabilities();
    layers.noNewPrivileges = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    int abi = landlockAbi();
    if (landlockAbiCap() > 0 && abi > landlockAbiCap()) abi = landlockAbiCap();
    if (abi > 0 && restrictFileSystem(abi, readable)) layers.landlockAbi = abi;
    heldChildren().confined = true;
    layers.seccomp =
        layers.noNewPrivileges && filterOwnProcess() && filterSystemCalls(process, forks);
    if (!layers.limits) LOG_CONFINEMENT("%s", "resource limits not set\n");
    if (!layers.capabilities) LOG_CONFINEMENT("%s", "capabilities not dropped\n");
    if (!layers.noNewPrivileges) LOG_CONFINEMENT("%s", "no_new_privs not set\n");
    if (abi == 0) LOG_CONFINEMENT("%s", "Landlock not offered by the kernel\n");
    if (abi > 0 && layers.landlockAbi == 0)
        LOG_CONFINEMENT("Landlock ABI %d refused the rules\n", abi);
    if (!layers.seccomp) LOG_CONFINEMENT("%s", "seccomp filter not loaded\n");
    return layers;
}

}  // namespace

ConfinementLayers confineProcess(ParserProcess process, const std::vector<std::string>& readable) {
    return confine(process, Readable{nullptr, false, false, &readable}, true);
}

ConfinementLayers confineProcess(ParserProcess process, const char* readable) {
    return confine(process, Readable{readable, false, false, nullptr}, true);
}

namespace {

// Set once a run stays in its caller's process: from then on its tool is confined as a
// plain file's, whatever its path holds when it is confined.
bool& heldToPlainFile() {
    static bool held = false;
    return held;
}

}  // namespace

bool holdToolToPlainFile() {
#ifdef ZEL_SANITIZED
    // Those builds' filters let the leak check fork.
    return false;
#else
    // A filter at no address is refused for the address (EFAULT) only where filters can be
    // loaded at all: not under qemu-user or a kernel without them (EINVAL).
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr, 0, 0) == 0 || errno != EFAULT)
        return false;
    heldToPlainFile() = true;
    return true;
#endif
}

void confineToolTo(const char* input, bool imageMount) {
    struct stat info;
    const bool held = heldToPlainFile();
    const bool folder = !held && stat(input, &info) == 0 && S_ISDIR(info.st_mode);
    const ConfinementLayers layers =
        confine(ParserProcess::kTool, Readable{input, true, imageMount, nullptr}, folder);
    // Nothing else keeps what such a run might start from outliving it.
    if (held && !layers.seccomp) _exit(1);
}

}  // namespace zel
