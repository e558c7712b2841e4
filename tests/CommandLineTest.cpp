// The command line as callers meet it: exit status, stdout and stderr, byte for byte.
#include <gtest/gtest.h>

#include "tests/support/RunTool.h"

namespace {

// Printed alone for -h and after the "No Input File" or "Unknow option" line otherwise; every case
// compares it byte for byte, so any change to the tool's help text must be copied here.
const std::string kUsage =
    "Usage: \n"
    "[general command]\n"
    "\t-h                        Show this help\n"
    "\t-i <input>                <real path>  Input file real path. Do not support standard "
    "input Now.\n"
    "[sub command] it can not use together with sub command\n"
    "\t-ss <seek time>           Seek time. \n"
    "\t-tracks                   Get the all embedded audio and subtitle tracks from the "
    "<input>\n"
    "\t-stracks                  Get the subtitle tracks from the <input>\n"
    "\t-atracks                  Get the audiio tracks from the <input>\n"
    "[option command]\n"
    "\t-x                        [default]Using XML to be the result output format\n"
    "\t-j                        Using JSON to be the result output format\n";

// It has no trailing newline: the table expects it bare for -j then -x, and with a newline for -x
// then -j.
const std::string kFormatError = "the output can only choose one format.";
const std::string kMultiple = "Not support multiple subcommand\n";

// One row: `name` names the test instance, `args` go to the tool unchanged, and `status` and `err`
// must match exactly.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
};

// Makes gtest print only the row's name when a case fails, not the struct's raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineErrors : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineErrors, ExitStatusAndMessagesAreExact) {
    const CommandLineCase& c = GetParam();
    ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, c.status);
    // Every row, including those that exit 0, expects nothing on standard output.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
}

// The order of arguments decides the outcome: the first unknown option or -h ends the scan ("-q
// -h" reports -q; "-h -q" prints only the usage), and a second sub command is reported before a
// missing seek value. The last argument names each instance after `name`, so names must stay
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineErrors,
    testing::Values(
        CommandLineCase{"NoArguments", {}, 1, "No Input File\n" + kUsage},
        CommandLineCase{"BareWord", {"movie.mkv"}, 1, "Unknow option: movie.mkv\n" + kUsage},
        CommandLineCase{"UnknownDashOption", {"-help"}, 1, "Unknow option: -help\n" + kUsage},
        CommandLineCase{"NearMissInput", {"-i5"}, 1, "Unknow option: -i5\n" + kUsage},
        CommandLineCase{"NearMissSeek", {"-s", "5"}, 1, "Unknow option: -s\n" + kUsage},
        CommandLineCase{"CapitalX", {"-X"}, 1, "Unknow option: -X\n" + kUsage},
        CommandLineCase{
            "NearMissTracks", {"-i", "a", "-track"}, 1, "Unknow option: -track\n" + kUsage},
        CommandLineCase{"Help", {"-h"}, 1, kUsage},
        CommandLineCase{"HelpWithInputAndSubCommand", {"-i", "a", "-tracks", "-h"}, 1, kUsage},
        CommandLineCase{"ErrorBeforeHelpWins", {"-q", "-h"}, 1, "Unknow option: -q\n" + kUsage},
        CommandLineCase{"ArgumentsAfterHelpIgnored", {"-h", "-q"}, 1, kUsage},
        CommandLineCase{"InputLast", {"-i"}, 1, "Did not assign input file\n"},
        CommandLineCase{"SeekLast", {"-i", "a", "-ss"}, 1, "Did not seek time\n"},
        CommandLineCase{
            "SecondSubCommandBeforeMissingSeek", {"-i", "a", "-tracks", "-ss"}, 1, kMultiple},
        CommandLineCase{"TwoTrackSubCommands", {"-i", "a", "-tracks", "-stracks"}, 1, kMultiple},
        CommandLineCase{"TracksThenSeek", {"-i", "a", "-tracks", "-ss", "5"}, 1, kMultiple},
        CommandLineCase{"XAfterJ", {"-j", "-x"}, 1, kFormatError},
        CommandLineCase{"JAfterX", {"-x", "-j"}, 1, kFormatError + "\n"},
        CommandLineCase{"SubCommandWithoutInput", {"-atracks"}, 1, "No Input File\n" + kUsage},
        CommandLineCase{"InputNoSubCommand", {"-i", "movie.mkv"}, 0, ""},
        CommandLineCase{"RepeatedFormats", {"-x", "-x", "-i", "a"}, 0, ""},
        CommandLineCase{"RepeatedJson", {"-j", "-j", "-i", "a"}, 0, ""},
        CommandLineCase{"SeekZero", {"-i", "a.mkv", "-ss", "0"}, 1, ""},
        CommandLineCase{"SeekNegative", {"-i", "a.mkv", "-ss", "-5"}, 1, ""},
        CommandLineCase{"SeekNotANumber", {"-i", "a.mkv", "-ss", "abc"}, 1, ""}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// The input path is taken whole, whatever it looks like; the last -i wins.
TEST(CommandLine, InputValueIsTakenVerbatimAndLastWins) {
    // "-x" directly after -i is taken as the path, and -j then selects JSON; the tool's status 6
    // also appears as the document's "Status" field.
    ToolRun dashInput = runTool({"-i", "-x", "-j", "-atracks"});
    EXPECT_EQ(dashInput.status, 6);
    EXPECT_EQ(dashInput.out.back(), '\n');
    EXPECT_NE(dashInput.out.find("\"Status\":\"6\""), std::string::npos) << dashInput.out;

    // The empty second -i replaces the first, so the run fails with status 1 and reports the
    // parameter error on standard output.
    ToolRun lastWins = runTool({"-i", "/nonexistent/a", "-i", "", "-j", "-atracks"});
    EXPECT_EQ(lastWins.status, 1);
    EXPECT_NE(lastWins.out.find("Parameter error or not found."), std::string::npos);
}

// Needs root because the private log exists only inside the namespace that runToolWithPrivateLog
// sets up.
TEST(CommandLine, DebugLogsInputOnlyAfterItIsSwitchedOn) {
    SKIP_UNLESS_ROOT();
    // -debug placed after -i does not log the input that was already read; with no sub command,
    // the run exits 0 and stays silent.
    ToolRun late = runToolWithPrivateLog({"-i", "/nonexistent/a", "-debug"});
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.err, "");
    EXPECT_TRUE(late.log.empty());
    // "12x" is read as 12, which shows that seek parsing stops at the first non-digit character.
    ToolRun early = runToolWithPrivateLog({"-debug", "-i", "/nonexistent/a", "-ss", "12x"});
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.err,
              "input file = /nonexistent/a\nseekTime = 12\nget /nonexistent/a media info errot\n");
    EXPECT_EQ(early.log,
              (std::vector<std::string>{"input file = /nonexistent/a", "seekTime = 12"}));
}

// The echo and the record of a message longer than the log's buffer are both cut to 2047
// characters.
TEST(CommandLine, DebugMessagesAreCutTo2047Characters) {
    SKIP_UNLESS_ROOT();
    // The input is 3000 characters of path, so "input file = " plus it is far past the
    // 2047-character cut.
    const std::string input = "/nonexistent/" + std::string(3000, 'm');
    ToolRun run = runToolWithPrivateLog({"-debug", "-i", input, "-ss", "1x"});
    const std::string cut = ("input file = " + input).substr(0, 2047);
    // The cut removes the message's newline, so the next echo, "seekTime = 1\n", follows directly
    // on the same line.
    const std::string echo = cut + "seekTime = 1\n";
    EXPECT_EQ(run.err.substr(0, echo.size()), echo);
    EXPECT_EQ(run.log, (std::vector<std::string>{cut, "seekTime = 1"}));
}

}  // namespace
