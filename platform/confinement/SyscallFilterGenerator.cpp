// Compiles the system-call filter of each parsing process once, when the tool is built, for the
// architecture the tool is built for, and writes the programs as a header that
// platform/confinement/Confinement.cpp loads. Compiling them with libseccomp in every process took
// longer than the rest of the confinement together. Usage: SyscallFilterGenerator ARCH OUTPUT, ARCH
// as libseccomp names it (x86_64, aarch64, arm). It runs on the build machine: a cross build names
// its target and libseccomp translates each system call to that architecture's number. The
// arguments compared below (open flags, ioctl requests, clone flags, prctl options) have the same
// values on every architecture shipped.
#include <fcntl.h>
#include <linux/filter.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// System calls by name; a name the architecture lacks (open on arm64, the 32-bit time calls on
// 64-bit) is left out of its filter.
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
    // Limits are read, and set for the process itself only (a pid of 0).
    allowWhen(filter, "prlimit64", SCMP_A0(SCMP_CMP_EQ, 0));
    // Descriptor flags and copies; not an owner or a signal for I/O, leases, notices or
    // locks. The status flags may be set without I/O signals, waiting or appending (a
    // navigation file's O_NONBLOCK is cleared once it is checked), so nothing changes for a
    // caller sharing the descriptor.
    for (const char* name : {"fcntl", "fcntl64"}) {
        for (scmp_datum_t command :
             {scmp_datum_t(F_GETFD), scmp_datum_t(F_SETFD), scmp_datum_t(F_GETFL),
              scmp_datum_t(F_DUPFD), scmp_datum_t(F_DUPFD_CLOEXEC)})
            allowWhen(filter, name, SCMP_A1(SCMP_CMP_EQ, command));
        const scmp_datum_t shared = O_ASYNC | O_NONBLOCK | O_APPEND | O_NOATIME;
        allowWhen(filter, name, SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(F_SETFL)),
                  SCMP_A2(SCMP_CMP_MASKED_EQ, shared, 0));
    }
}

// The tool waits for the image servers it started before it was confined and stops them,
// signalling a server through the process descriptor it opened then (which process each
// signal may reach, a filter of the process's own says: see Confinement.cpp). A disc's tool
// also forks its title query or first-play child (a plain fork: no namespace, no shared
// memory, no thread), which confines itself further.
void allowSupervising(scmp_filter_ctx filter, bool forks) {
    const scmp_datum_t namespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                    CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP | CLONE_VM |
                                    CLONE_THREAD | CLONE_PARENT;
    if (forks) allowWhen(filter, "clone", SCMP_A0(SCMP_CMP_MASKED_EQ, namespaces, 0));
    allow(filter, {"wait4", "waitid", "kill", "pidfd_send_signal", "pipe", "pipe2", "setrlimit",
                   "capget", "capset", "seccomp", "landlock_create_ruleset", "landlock_add_rule",
                   "landlock_restrict_self"});
    for (int option : {PR_SET_PDEATHSIG, PR_SET_NO_NEW_PRIVS, PR_GET_NO_NEW_PRIVS, PR_CAPBSET_READ,
                       PR_CAPBSET_DROP, PR_CAP_AMBIENT, PR_SET_SECCOMP, PR_GET_SECCOMP})
        allowWhen(filter, "prctl", SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option)));
}

enum class Process { kTool, kPlainFileTool, kTitleQuery, kImageServer };

// The filter of `process`, for a sanitizer build when `sanitized`, as a BPF program.
bool compile(uint32_t arch, Process process, bool sanitized, std::vector<sock_filter>& program) {
    // Anything not listed fails with EPERM: a library's unexpected call fails as an I/O error
    // would, instead of ending the run.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) return false;
    // A binary search of the system-call number: each call of the run, and the kernel's check
    // of which calls the filter always allows when it is loaded, walk a few instructions
    // instead of the whole list.
    bool made = seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2) == 0;
    made = made &&
           (arch == seccomp_arch_native() || (seccomp_arch_add(filter, arch) == 0 &&
                                              seccomp_arch_remove(filter, SCMP_ARCH_NATIVE) == 0));
    if (made) {
        allowParsing(filter);
        // Threads are started with clone3 first and with clone when it is missing.
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
        if (process == Process::kTool || process == Process::kPlainFileTool)
            allowSupervising(filter, process == Process::kTool);
        // The leak check stops the threads from a helper that it forks and that traces them; a
        // report is symbolized by a program that the sanitizer runs. Those builds are not
        // shipped.
        if (sanitized)
            allow(filter, {"clone", "ptrace", "prctl", "wait4", "waitid", "execve", "pipe", "pipe2",
                           "kill", "vfork"});
    }
    FILE* out = made ? tmpfile() : nullptr;
    made = out != nullptr && seccomp_export_bpf(filter, fileno(out)) == 0;
    seccomp_release(filter);
    if (made) {
        rewind(out);
        sock_filter instruction;
        while (fread(&instruction, sizeof instruction, 1, out) == 1) program.push_back(instruction);
        made = !program.empty() && !ferror(out);
    }
    if (out != nullptr) fclose(out);
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCH OUTPUT\n", argv[0]);
        return 2;
    }
    const uint32_t arch = seccomp_arch_resolve_name(argv[1]);
    if (arch == 0) {
        std::fprintf(stderr, "%s: libseccomp knows no architecture %s\n", argv[0], argv[1]);
        return 2;
    }
    std::string text =
        "// Made by platform/confinement/SyscallFilterGenerator.cpp when the tool is built: do not "
        "edit.\n"
        "#pragma once\n\n#include <linux/filter.h>\n\n";
    text += "#define ZEL_SYSCALL_FILTER_ARCH " + std::to_string(arch) + "u  // " + argv[1] + "\n\n";
    text += "namespace zel {\nnamespace syscall_filters {\n";
    const struct {
        const char* name;
        Process process;
    } processes[] = {{"Tool", Process::kTool},
                     {"PlainFileTool", Process::kPlainFileTool},
                     {"TitleQuery", Process::kTitleQuery},
                     {"ImageServer", Process::kImageServer}};
    for (bool sanitized : {false, true}) {
        for (const auto& [name, process] : processes) {
            std::vector<sock_filter> program;
            if (!compile(arch, process, sanitized, program)) {
                std::fprintf(stderr, "%s: libseccomp could not compile the filter of %s\n", argv[0],
                             name);
                return 1;
            }
            text += std::string("\nconstexpr sock_filter k") + name +
                    (sanitized ? "Sanitized" : "") + "[] = {\n";
            char line[64];
            for (const sock_filter& op : program) {
                std::snprintf(line, sizeof line, "    {0x%04x, %u, %u, 0x%08x},\n", op.code, op.jt,
                              op.jf, op.k);
                text += line;
            }
            text += "};\n";
        }
    }
    text += "\n}  // namespace syscall_filters\n}  // namespace zel\n";
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
