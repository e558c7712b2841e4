// The front end's diagnostic log: echoed on stderr and appended to a shared file.
#pragma once

extern int gCliDebug;

constexpr const char* kCliLogPath = "/share/Public/__zel_mediainfo_log.log";

void cliLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends "[pid:time] message\n" to `path` in one write, the message without its one trailing
// newline; the file is created mode 0666, reached through no symbolic link in any component
// of the absolute `path`, and written only when it is a regular file with one link. False
// when nothing was written.
bool appendLogRecord(const char* path, const char* message);
