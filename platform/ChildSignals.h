// Children of the services run code of their own. Their parent's handlers act for the parent
// (the image services' handler stops the run's image servers and ends the run) and must not
// run in a child, nor may a child keep a signal its parent blocked or ignored.
#pragma once

#include <sys/types.h>

#include <csignal>

namespace zel {

// The signals whose default action ends a process and that a process may catch or ignore.
inline constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                         SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// kEndingSignals as a set.
sigset_t endingSignalSet();

// fork(), with every signal held from before the fork until the child has set every
// disposition to its default and unblocked every signal, so none reaches the child's copy of
// a parent handler. The parent's mask is as it was. Returns what fork() returns.
pid_t forkWithDefaultSignals();

// Closes a parsing child's standard output and error to writing, before it confines itself:
// what its library prints there (an assertion's message, a log line) is not the run's
// document and must not reach the caller raw. The diagnostic print keeps its own descriptor.
void quietStandardOutputs();

// The process descriptors of the children a process started before it confined itself (the
// image servers and their folders' keepers): once confined, it may signal these and no other
// process (Confinement.cpp), so each is signalled through its descriptor, which also never
// names a process that took a reaped child's number.
constexpr size_t kMostHeldChildren = 16;
struct HeldChildren {
    int pidfds[kMostHeldChildren];
    size_t count = 0;
    bool confined = false;
};
HeldChildren& heldChildren();
// Opens the descriptor of the child `pid` and holds it; -1 where the kernel (or an emulator)
// has none, or when too many are held.
int holdChildProcessFd(pid_t pid);
// Closes a held descriptor; once the process is confined its number stays taken instead, so
// that no descriptor opened later (a /proc folder's, on a kernel without Landlock) gets a
// number the process may signal through.
void releaseChildProcessFd(int pidfd);
// Sends `signal` to the child, through its descriptor when it has one.
void signalChild(pid_t pid, int pidfd, int signal);

}  // namespace zel
