// Stands in for a Java VM library: loading it leaves a mark, so a test can tell whether
// anything in the tool loaded a "libjvm".
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void markLoaded() {
    const char* mark = getenv("ZEL_FAKE_JVM_MARK");
    if (mark == nullptr) return;
    int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}
