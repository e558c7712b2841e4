// The diagnostic log file: one whole record per message, verbatim, never through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "cli/CliLog.h"
#include "tests/support/RunTool.h"

namespace {

class LogFileTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zel-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/__zel_mediainfo_log.log";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    std::string path_;
};

TEST_F(LogFileTest, RecordIsPidTimeAndMessageOnOneLine) {
    time_t before = time(nullptr);
    ASSERT_TRUE(appendLogRecord(path_.c_str(), "input file = /share/a.mkv"));
    time_t after = time(nullptr);
    std::smatch match;
    std::string text = contents();
    ASSERT_TRUE(std::regex_match(text, match, std::regex(R"(\[(\d+):(\d+)\] (.*)\n)")));
    EXPECT_EQ(std::stoi(match[1]), getpid());
    EXPECT_GE(std::stol(match[2]), before);
    EXPECT_LE(std::stol(match[2]), after);
    EXPECT_EQ(match[3], "input file = /share/a.mkv");
}

TEST_F(LogFileTest, ShellCharactersReachTheFileVerbatim) {
    const std::string message = "input file = /share/\"q\" \\b $HOME `id` $(id) 'x' ; | & > *";
    ASSERT_TRUE(appendLogRecord(path_.c_str(), message.c_str()));
    std::string text = contents();
    std::string expectedEnd = "] " + message + "\n";
    ASSERT_GE(text.size(), expectedEnd.size());
    EXPECT_EQ(text.substr(text.size() - expectedEnd.size()), expectedEnd);
}

// A message holds what paths and files hold; its record is one line of plain text: control
// bytes and bytes that are not UTF-8 are escaped, and a newline cannot start a forged record.
struct EscapeCase {
    const char* message;
    const char* record;  // the message as its record holds it
};

TEST_F(LogFileTest, ControlBytesAreEscapedAndARecordStaysOneLine) {
    const EscapeCase cases[] = {
        {"input file = /share/a.mkv", "input file = /share/a.mkv"},
        {"input file = /share/a\n[1:2] forged.mkv\n", "input file = /share/a\\n[1:2] forged.mkv"},
        {"input file = /share/a\r[1:2] b.mkv", "input file = /share/a\\x0d[1:2] b.mkv"},
        {"input file = /share/\x1b[2J\x1b]0;title\x07.mkv",
         "input file = /share/\\x1b[2J\\x1b]0;title\\x07.mkv"},
        {"input file = /share/tab\there\x7f.mkv", "input file = /share/tab\\x09here\\x7f.mkv"},
        {"input file = /share/Fran\xc3\xa7"
         "ais \xe2\x82\xac \xf0\x9f\x8e\xac.mkv",
         "input file = /share/Fran\xc3\xa7"
         "ais \xe2\x82\xac \xf0\x9f\x8e\xac.mkv"},
        {"input file = /share/\xc2\x9b"
         "2J.mkv",
         "input file = /share/\\xc2\\x9b2J.mkv"},
        {"input file = /share/\xff\xc0\x8a\xe0\x80\x8a\xed\xa0\x80.mkv",
         "input file = /share/\\xff\\xc0\\x8a\\xe0\\x80\\x8a\\xed\\xa0\\x80.mkv"},
        {"input file = /share/cut\xc3", "input file = /share/cut\\xc3"},
        {"input file = C:\\share\\x41.mkv", "input file = C:\\share\\x41.mkv"},
    };
    for (const EscapeCase& c : cases) {
        unlink(path_.c_str());
        ASSERT_TRUE(appendLogRecord(path_.c_str(), c.message));
        const std::string text = contents();
        const size_t start = text.find("] ");
        ASSERT_NE(start, std::string::npos) << c.record;
        EXPECT_EQ(text.substr(start + 2), std::string(c.record) + "\n") << c.record;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.record;
    }
}

TEST_F(LogFileTest, NewFileIsMode0666WhateverTheUmaskAndUmaskIsKept) {
    mode_t previous = umask(077);
    ASSERT_TRUE(appendLogRecord(path_.c_str(), "x"));
    mode_t during = umask(previous);
    EXPECT_EQ(during, 077u);
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

// One trailing newline is the record's own; a message without one still ends its line, and a
// further newline stays in the record as an escape.
TEST_F(LogFileTest, OnlyOneTrailingNewlineIsRemoved) {
    ASSERT_TRUE(appendLogRecord(path_.c_str(), "one\n"));
    ASSERT_TRUE(appendLogRecord(path_.c_str(), "two\n\n"));
    ASSERT_TRUE(appendLogRecord(path_.c_str(), "three"));
    ASSERT_TRUE(appendLogRecord(path_.c_str(), ""));
    std::regex record(R"(\[\d+:\d+\] )");
    EXPECT_EQ(std::regex_replace(contents(), record, "|"), "|one\n|two\\n\n|three\n|\n");
}

TEST_F(LogFileTest, ExistingFileIsAppendedNotTruncatedNorReModed) {
    { std::ofstream(path_) << "earlier\n"; }
    chmod(path_.c_str(), 0640);
    ASSERT_TRUE(appendLogRecord(path_.c_str(), "later"));
    std::string text = contents();
    EXPECT_EQ(text.rfind("earlier\n[", 0), 0u) << text;
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A link anywhere on the way, to the file or to any folder above it, drops the record and
// creates nothing where the link points.
TEST_F(LogFileTest, LinkAnywhereOnThePathDropsTheRecord) {
    const std::string real = dir_ + "/real";
    const std::string victim = real + "/__zel_mediainfo_log.log";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((real + "/Public").c_str(), 0755), 0);
    { std::ofstream(victim) << "precious\n"; }
    ASSERT_TRUE(appendLogRecord((real + "/Public/log").c_str(), "control"));

    ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
    EXPECT_FALSE(appendLogRecord(path_.c_str(), "through the file link"));
    unlink(path_.c_str());
    ASSERT_EQ(symlink((dir_ + "/dangling").c_str(), path_.c_str()), 0);
    EXPECT_FALSE(appendLogRecord(path_.c_str(), "through a dangling link"));
    EXPECT_NE(access((dir_ + "/dangling").c_str(), F_OK), 0);

    ASSERT_EQ(symlink(real.c_str(), (dir_ + "/folder").c_str()), 0);
    EXPECT_FALSE(appendLogRecord((dir_ + "/folder/__zel_mediainfo_log.log").c_str(), "folder"));
    ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/up").c_str()), 0);
    EXPECT_FALSE(appendLogRecord((dir_ + "/up/real/Public/new.log").c_str(), "grandparent"));
    EXPECT_FALSE(appendLogRecord((real + "/../real/Public/log").c_str(), "dot-dot"));
    EXPECT_FALSE(appendLogRecord("relative.log", "relative"));

    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_NE(access((real + "/Public/new.log").c_str(), F_OK), 0);
}

// A second name for the log, such as a hard link planted before the first run, would send
// the records into another file.
TEST_F(LogFileTest, HardLinkedLogIsNotAppended) {
    const std::string victim = dir_ + "/victim";
    { std::ofstream(victim) << "precious\n"; }
    ASSERT_EQ(link(victim.c_str(), path_.c_str()), 0);
    EXPECT_FALSE(appendLogRecord(path_.c_str(), "redirected"));
    EXPECT_EQ(readFile(victim), "precious\n");
    unlink(victim.c_str());
    EXPECT_TRUE(appendLogRecord(path_.c_str(), "own file again"));
}

TEST_F(LogFileTest, PlantedFifoDoesNotBlock) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
    EXPECT_FALSE(appendLogRecord(path_.c_str(), "x"));
}

TEST_F(LogFileTest, OverlappingRunsWriteWholeRecords) {
    constexpr int kRuns = 50;
    const std::string payload(1500, 'p');
    std::vector<pid_t> children;
    for (int i = 0; i < kRuns; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int k = 0; k < 20; ++k) ok &= appendLogRecord(path_.c_str(), payload.c_str());
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::istringstream lines(contents());
    std::string line;
    int whole = 0;
    const std::regex record(R"(\[\d+:\d+\] p{1500})");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, record)) << line.substr(0, 80);
        ++whole;
    }
    EXPECT_EQ(whole, kRuns * 20);
}

// The tool itself, with -debug, in a namespace of its own: the real Public folder gets the
// record; a Public folder replaced by a link to another folder gets nothing there.
TEST(CliLog, ToolWritesOnlyThroughTheRealPublicFolder) {
    SKIP_UNLESS_ROOT();
    const std::vector<std::string> args{"-debug", "-i", "/share/a.mkv", "-atracks"};
    ToolRun real = runToolWithPrivateLog(args);
    EXPECT_EQ(real.log, std::vector<std::string>{"input file = /share/a.mkv"});
    ToolRun linked = runToolWithPrivateLog(
        args, "", "mv /share/Public /share/elsewhere && ln -s elsewhere /share/Public");
    EXPECT_EQ(linked.err.rfind("input file = /share/a.mkv\n", 0), 0u) << linked.err;
    EXPECT_TRUE(linked.log.empty()) << linked.log.front();
}

// A path that carries a newline and terminal escapes: the log gets one record of it, and
// standard error (the log's echo and the services' print) no raw control byte; each line of
// standard error still ends as a line.
TEST(CliLog, ControlBytesInTheInputPathReachNeitherChannelRaw) {
    SKIP_UNLESS_ROOT();
    const std::string path = "/share/a\n[1:1] forged\x1b[2J\x1b]0;t\x07.mkv";
    const std::string escaped = "/share/a\\n[1:1] forged\\x1b[2J\\x1b]0;t\\x07.mkv";
    ToolRun run = runToolWithPrivateLog({"-debug", "-i", path, "-atracks"});
    EXPECT_EQ(run.log, std::vector<std::string>{"input file = " + escaped});
    EXPECT_EQ(run.err.rfind("input file = " + escaped + "\n", 0), 0u) << run.err;
    // The services' print names the path it could not open.
    EXPECT_NE(run.err.find("open media file " + escaped + " failed\n"), std::string::npos)
        << run.err;
    for (char byte : run.err)
        EXPECT_TRUE(byte == '\n' || (static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7f))
            << static_cast<int>(byte);
    ToolRun seek = runTool({"-i", path, "-ss", "10"});
    EXPECT_EQ(seek.status, 1);
    EXPECT_EQ(seek.err, "get " + escaped + " media info errot\n");
}

// Without -debug, cliLog writes nothing at all on stderr.
TEST(CliLog, SilentUnlessDebugging) {
    testing::internal::CaptureStderr();
    gCliDebug = 0;
    cliLog("input file = %s\n", "/share/a.mkv");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
