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

// fork(), with every signal held from before the fork until the child has set every
// disposition to its default and unblocked every signal, so none reaches the child's copy of
// a parent handler. The parent's mask is as it was. Returns what fork() returns.
pid_t forkWithDefaultSignals();

}  // namespace zel
