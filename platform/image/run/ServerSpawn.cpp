#include "platform/image/run/ServerSpawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DiagnosticPrint.h"
#include "platform/image/MountLog.h"

extern char** environ;

namespace zel {
namespace {

// The server's program lies beside the tool's own file (a link to the tool leads there too).
const std::string& serverProgram() {
    static const std::string path = [] {
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) return std::string();
        std::string folder(self, static_cast<size_t>(length));
        return folder.substr(0, folder.rfind('/') + 1) + ZEL_IMAGE_SERVER;
    }();
    return path;
}

// The descriptors the server is given keep their numbers in it; the run's own are
// close-on-exec and stay behind.
class ServerStart {
  public:
    ServerStart() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // No handler of the run's may act for the server, nor a mask or an ignored signal of
        // the run's stay with it.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~ServerStart() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    ServerStart(const ServerStart&) = delete;
    ServerStart& operator=(const ServerStart&) = delete;

    // Keeps `fd` open across the exec, under its number; -1 passes nothing.
    std::string pass(int fd) {
        if (fd >= 0) posix_spawn_file_actions_adddup2(&actions_, fd, fd);
        return std::to_string(fd);
    }

    pid_t start(const std::string& program, const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t child = -1;
        const int failed =
            posix_spawn(&child, program.c_str(), &actions_, &attributes_, argv.data(), environ);
        if (failed == 0) return child;
        const std::string reason = program + ": " + strerror(failed);
        LOG_MOUNT("image server not started (%s)\n", reason.c_str());
        return -1;
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

pid_t spawnImageServer(const std::string& image, const char* folder, int fuse, int hold, int& ready,
                       int& control) {
    if (serverProgram().empty()) return -1;
    // The server writes to the ready pipe and reads the control channel. The control channel
    // is a socket pair, so that the parent's word to a server already gone fails with EPIPE
    // instead of raising SIGPIPE (which ends the run).
    int readyPipe[2], controlPipe[2];
    if (pipe2(readyPipe, O_CLOEXEC) != 0) return -1;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, controlPipe) != 0) {
        close(readyPipe[0]);
        close(readyPipe[1]);
        return -1;
    }
    fflush(nullptr);
    ServerStart start;
    // `hold` is only held: the server's end closes it, which tells the keeper.
    start.pass(hold);
    const pid_t server = start.start(
        serverProgram(),
        {ZEL_IMAGE_SERVER, std::to_string(getpid()), image, folder ? folder : "", start.pass(fuse),
         start.pass(readyPipe[1]), start.pass(controlPipe[0]), start.pass(diagnosticPrintFd())});
    close(readyPipe[1]);
    close(controlPipe[0]);
    if (server < 0) {
        close(readyPipe[0]);
        close(controlPipe[1]);
        return -1;
    }
    ready = readyPipe[0];
    control = controlPipe[1];
    return server;
}

}  // namespace zel
