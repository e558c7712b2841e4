// The run's side of its image servers' ends. A server ends when its control pipe closes,
// and its folder's keeper unmounts and removes the folder when its release pipe does; these
// make sure the run does not end before either has.
//
// While any server is watched, one handler owns the run's ending signals (those still at
// their default), however many mounts are live or parked: it asks every watched server to
// stop, waits for the servers and their keepers within the stop bound, and then ends the run
// by the same signal. It only closes, polls, waits and raises, so it may interrupt anything;
// the unmounting itself happens in the keepers. The handlers go when the last server is let
// go.
#pragma once

#include <sys/types.h>

#include <csignal>

namespace zel {

constexpr int kStopMilliseconds = 5000;

struct WatchedServer {
    pid_t pid = -1;
    int pidfd = -1;     // becomes readable when the server ends; -1 where the kernel has none
    int control = -1;   // its end closing tells the server that the run is gone
    int release = -1;   // its end closing lets the folder's keeper unmount at once
    pid_t keeper = -1;  // the folder's keeper, a child of the run too
    int keeperPidfd = -1;
    pid_t guard = -1;  // kills the server at the mount's bound (startServerGuard)
    int guardPidfd = -1;
    WatchedServer* next = nullptr;
};

// Holds the run's ending signals back (in a scope), so that a watched server and the list
// are never seen half changed by the handler.
class EndingSignalsHeld {
  public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// `server` stays where it is until it is let go.
void watchServer(WatchedServer& server);
void releaseServer(WatchedServer& server);

// Tells a server to end: lets its folder's keeper unmount and remove the folder alongside,
// closes the control pipe (whose copies in other children of the run may keep it
// open) and sends SIGTERM, which its loop sees at once. With the ending signals held, or from
// the handler.
void askToStop(WatchedServer& server);

// The mount's bound on a server's life, from its start: its time to get ready and to serve
// (ServerProtocol.h). A caller may shorten it, never lengthen it, with
// ZELMEDIAINFO_IMAGE_BOUND_MS (1000 at least): it only ends the caller's own run sooner, as
// an image failure, as killing the server would.
int serverBoundMilliseconds();

// Starts the server's guard, a child of the run that kills the server (through `serverPidfd`)
// once `milliseconds` have passed, and ends as soon as the server has. A server's own
// watchdogs are alarms it could cancel once a crafted image took it over, and a tool whose
// read the server does not answer waits in the kernel, past SIGKILL: the server's death closes
// its FUSE device, which aborts every request, and the tool's read then fails. The guard
// holds nothing but the server's process descriptor (not the device, whose last copy must
// go with the server), and the confined server cannot signal it. -1 without a descriptor.
pid_t startServerGuard(int serverPidfd, int milliseconds);

// Waits up to `milliseconds` for the child `pid` to end and reaps it; false when it still
// runs. Without a process descriptor the child is looked at every millisecond.
bool awaitEnd(pid_t pid, int pidfd, int milliseconds);

// Waits for a server asked to stop, its keeper and its guard, which end side by side, within
// the stop bound, and kills what is left then. Their pids are cleared, their process
// descriptors left to the caller. Not for the handler.
void awaitStopped(WatchedServer& server);

}  // namespace zel
