// The image server's program: the tool starts it for each image it mounts (see
// ../ServerProtocol.h), and it is of no use on its own. It is linked to the shared C library, so
// that starting it costs an exec of a small program and not a copy of the static tool, and
// libudfread loads beside the C library already there (a static program's dlopen loads a second
// one).

// The FUSE version the server is written against, for every FUSE header below.
#define FUSE_USE_VERSION 35

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/DiagnosticPrint.h"
#include "platform/image/MountLog.h"
#include "platform/image/ServerProtocol.h"
#include "platform/image/server/StderrCapture.h"
#include "platform/image/server/UdfReadLibrary.h"
#include "platform/image/server/VolumeOperations.h"
#include "services/Confinement.h"

namespace zel {
namespace {

// One request reads at most a few hundred kilobytes; a whole probe of a disc is bounded by
// the 30 s of the container open and the 10 s of the title query.
constexpr int kRequestSeconds = 5;

// What asks the server to end: its parent's end (the death signal) or a signal to it.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2};

// The write end of the pipe the stop handler wakes the server's loop through.
int gStopPipe = -1;

void requestStop(int) {
    const int saved = errno;
    (void)!write(gStopPipe, "", 1);
    errno = saved;
}

int64_t monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Everything the server runs. It never returns. Confined, it unmounts and removes nothing:
// a user's mount and folder go by the run's folder keeper, a root run's with its namespace.
// Its signal handler only writes to a pipe: every end it chooses (its parent gone or done, a
// signal, the mount's time up) comes through its loop, which ends the session and the process
// (libfuse's own handlers only set a flag, which a loop asleep in poll() would not look at
// before the next request).
// Its watchdog is the alarm's default action: a request or a volume read that outlasts its
// bound ends the process where it is, with nothing more run in it, and the folder's keeper
// (or, when the run is gone too, the next run) takes the mount and the folder away.
class Server {
  public:
    Server(const std::string& image, const char* folder, int fuse, int ready, int control)
        : image_(image), folder_(folder), fuse_(fuse), ready_(ready), control_(control) {}

    [[noreturn]] void run(pid_t parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        // Its watchdogs below are alarms, which a server a crafted image took over could
        // cancel: this bound on its whole life it cannot, and with it ends every request the
        // run waits on.
        endAfter(kImageServerLifetimeSeconds * 1000);
        isolate();
        capture_ = std::make_unique<StderrCapture>();
        alarm(kServerReadySeconds);
        // Everything the server may no longer do once confined comes first: fusermount3
        // mounts for a user, and libudfread is loaded from its folder. Not a byte of the image
        // is read before the confinement.
        if (stopRequested() || !mountVolume()) end(1);
        udfReadLibrary();
        confineProcess(ParserProcess::kImageServer, image_.c_str());
        // What the volume's root holds tells the parent which disc it is, and so whether to
        // load the Blu-ray library before it confines itself.
        if (stopRequested() || !openVolume(volume_, image_, capture_.get())) end(1);
        const char kind = volumeHoldsBluRay(volume_) ? kServedBluRay : kServedOther;
        (void)!write(ready_, &kind, 1);
        alarm(0);
        // One more byte tells the parent that the image is served: the kernel holds the
        // parent's first request until the server reads it.
        (void)!write(ready_, "", 1);
        close(ready_);
        if (!awaitMounted()) end(1);
        serve();
        end(0);
    }

  private:
    // Writes nothing on stdout, which carries the caller's one document; stderr is captured
    // for the diagnostic print. The run started it with every signal at its default.
    void isolate() {
        int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            close(devNull);
        }
        if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) _exit(1);
        gStopPipe = stop_[1];
        struct sigaction action {};
        action.sa_handler = requestStop;
        // The loop learns of the signal from the pipe; a library's call goes on.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
    }

    bool stopRequested() const {
        pollfd watch{stop_[0], POLLIN, 0};
        return poll(&watch, 1, 0) > 0;
    }

    // A root run has mounted the device it passed (as /dev/fd/N, which libfuse takes as
    // mounted); otherwise fusermount3 mounts it here, under the source and type that a root
    // run's mount gives it.
    bool mountVolume() {
        char options[96];
        snprintf(options, sizeof options, "ro,fsname=%s,subtype=%s,auto_unmount",
                 kServedMountSource, kServedMountSubtype);
        const char* argv[] = {"zelmediainfo", "-o", options};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
        fuse_lowlevel_ops operations = volumeOperations();
        session_ = fuse_session_new(&args, &operations, sizeof operations, &volume_);
        fuse_opt_free_args(&args);
        if (session_ == nullptr) return false;
        char device[32];
        snprintf(device, sizeof device, "/dev/fd/%d", fuse_);
        if (fuse_session_mount(session_, fuse_ >= 0 ? device : folder_) == 0) return true;
        // Without root the reason is fusermount3's own.
        capture_->forward("fuse_mount", "libfuse");
        LOG_MOUNT("FUSE mount at %s failed (no /dev/fuse, or no right to mount)\n",
                  folder_ ? folder_ : "");
        return false;
    }

    // A root run mounts the device itself while the server starts, and says when it has: the
    // device cannot be read before (a read would fail, and the server end).
    bool awaitMounted() {
        if (fuse_ < 0) return true;
        pollfd watch[2] = {{control_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (poll(watch, 2, -1) < 0 && errno == EINTR) {
        }
        char said = 0;
        return watch[1].revents == 0 && read(control_, &said, 1) == 1;
    }

    // Serves until the parent closes its end of the control pipe (or dies), a signal asks
    // the server to stop, or the mount's time is up, then still answers what is queued: the
    // kernel sends the release of a closed file after close() has returned. One request may
    // take kRequestSeconds; past that, the alarm ends the server.
    void serve() {
        fuse_session* session = session_;
        const int64_t deadline = monotonicSeconds() + kServeSeconds;
        fuse_buf buffer{};
        for (;;) {
            int64_t left = deadline - monotonicSeconds();
            if (left <= 0) break;
            pollfd watch[3] = {{fuse_session_fd(session), POLLIN, 0},
                               {control_, POLLIN, 0},
                               {stop_[0], POLLIN, 0}};
            int ready = poll(watch, 3, static_cast<int>(left * 1000));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || watch[1].revents != 0 || watch[2].revents != 0) break;
            if (ready == 0) continue;
            if (!answer(session, buffer, watch[0].revents, left)) break;
        }
        for (;;) {
            pollfd watch{fuse_session_fd(session), POLLIN, 0};
            if (poll(&watch, 1, 0) <= 0 || !answer(session, buffer, watch.revents, 1)) break;
        }
        free(buffer.mem);
    }

    bool answer(fuse_session* session, fuse_buf& buffer, short events, int64_t left) {
        if (events & (POLLERR | POLLHUP | POLLNVAL)) return false;
        int got = fuse_session_receive_buf(session, &buffer);
        if (got == -EINTR) return true;
        if (got <= 0) return false;
        alarm(static_cast<unsigned>(left < kRequestSeconds ? left : kRequestSeconds));
        fuse_session_process_buf(session, &buffer);
        alarm(0);
        capture_->forward("udfread_read");
        return true;
    }

    // Every end the server chooses, within a request's bound. The mount (lazily, a reader may
    // still hold a file) and the folder go after the server's end, by the run's folder keeper,
    // which also finds a mount that fusermount3 made while libfuse gave up waiting for it.
    [[noreturn]] void end(int status) {
        alarm(kRequestSeconds);
        if (session_ != nullptr) fuse_session_destroy(session_);
        capture_.reset();
        _exit(status);
    }

    std::string image_;
    const char* folder_;
    int fuse_;
    int ready_;
    int control_;
    int stop_[2] = {-1, -1};
    ServedVolume volume_;
    fuse_session* session_ = nullptr;
    std::unique_ptr<StderrCapture> capture_;
};

// The numbers argv carries: descriptors the tool passed down, or its pid.
bool parseNumber(const char* text, long& number) {
    char* end = nullptr;
    errno = 0;
    number = strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && number >= -1 && number <= INT32_MAX;
}

}  // namespace
}  // namespace zel

// argv: the tool's pid, the image, the mount folder ("" for a root run's), then the
// descriptors: the FUSE device (-1 for a user's run), the ready pipe, the control channel,
// the diagnostic print (-1 while it is off). See spawnImageServer.
int main(int argc, char** argv) {
    long numbers[5] = {0};
    const int positions[5] = {1, 4, 5, 6, 7};
    bool valid = argc == 8;
    for (int i = 0; valid && i < 5; ++i) valid = zel::parseNumber(argv[positions[i]], numbers[i]);
    if (!valid) {
        fprintf(stderr, "%s: started by zelmediainfo only\n", argv[0]);
        return 1;
    }
    zel::adoptDiagnosticPrint(static_cast<int>(numbers[4]));
    zel::routeCdioLog();
    const char* folder = argv[3][0] != '\0' ? argv[3] : nullptr;
    zel::Server(argv[2], folder, static_cast<int>(numbers[1]), static_cast<int>(numbers[2]),
                static_cast<int>(numbers[3]))
        .run(static_cast<pid_t>(numbers[0]));
}
