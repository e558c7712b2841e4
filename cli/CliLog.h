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

// With debugging on, opens the log file (creating it as a record would) and keeps it open for
// the rest of the run: a confined run can no longer open it. Each record is still one append.
void holdCliLogOpen();
