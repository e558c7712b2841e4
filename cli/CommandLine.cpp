// The argument walk: the first rule that applies decides, and the first error ends it.
#include "cli/CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ControlBytes.h"
#include "cli/CliLog.h"
#include "services/MediaServices.h"

namespace {

// kSkipNext means the option also used the argument after it, so the walk does not read that
// argument as an option of its own.
enum class Step { kContinue, kSkipNext, kStop };

bool isTrackSubCommand(const char* arg) {
    return strcmp(arg, "-atracks") == 0 || strcmp(arg, "-stracks") == 0 ||
           strcmp(arg, "-tracks") == 0;
}

// Anything that is not a known option ends here, a bare word included; it is printed escaped, and
// the walk stops.
Step rejectOption(const char* arg) {
    fprintf(stderr, "Unknow option: %s\n", escapeControlBytes(arg, strlen(arg)).c_str());
    printUsage();
    return Step::kStop;
}

// The next argument becomes the path whatever it looks like, so "-i -j" makes "-j" the input; a
// later -i replaces an earlier one.
Step takeInput(const char* value, CommandOptions* options) {
    if (value == nullptr) {
        fputs("Did not assign input file\n", stderr);
        return Step::kStop;
    }
    options->inputFile = value;
    cliLog("input file = %s\n", value);
    return Step::kSkipNext;
}

// strtol's value held within the field's range, so a large number never wraps into a small
// or negative one.
int32_t seekSeconds(const char* value) {
    // With a 64-bit long, "5000000000" becomes INT32_MAX; text that is not a number gives 0, which
    // runSeekQuery then refuses.
    long seconds = strtol(value, nullptr, 10);
    if (seconds > INT32_MAX) return INT32_MAX;
    if (seconds < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(seconds);
}

Step takeSeek(const char* value, CommandOptions* options) {
    // -ss fills subCommand like the track sub-commands, so it is refused after -tracks, -stracks,
    // -atracks or an earlier -ss, and this check comes before the check for a missing value.
    if (options->subCommand[0] != '\0') {
        fputs("Not support multiple subcommand\n", stderr);
        return Step::kStop;
    }
    if (value == nullptr) {
        fputs("Did not seek time\n", stderr);
        return Step::kStop;
    }
    options->seekTime = seekSeconds(value);
    snprintf(options->subCommand, sizeof options->subCommand, "%s", "-ss");
    cliLog("seekTime = %d\n", options->seekTime);
    return Step::kSkipNext;
}

// `json` picks both the flag to set and the flag to check: asking for the other format than the
// one already chosen stops the walk, while repeating the same format does not.
Step takeFormat(bool json, CommandOptions* options) {
    if (json ? options->useXml : options->useJson) {
        fputs(json ? "the output can only choose one format.\n"
                   : "the output can only choose one format.",
              stderr);
        return Step::kStop;
    }
    (json ? options->useJson : options->useXml) = 1;
    return Step::kContinue;
}

Step takeTrackSubCommand(const char* arg, CommandOptions* options) {
    if (options->subCommand[0] != '\0') {
        fputs("Not support multiple subcommand\n", stderr);
        return Step::kStop;
    }
    snprintf(options->subCommand, sizeof options->subCommand, "%s", arg);
    return Step::kContinue;
}

// The rules are tried in order, so "-h" stops the walk before later arguments are read; "-debug"
// turns logging on only for the arguments after it, since cliLog checks gCliDebug at each call.
Step walkArgument(const char* arg, const char* next, CommandOptions* options) {
    if (arg[0] != '-') return rejectOption(arg);
    if (strcmp(arg, "-h") == 0) {
        printUsage();
        return Step::kStop;
    }
    if (strcmp(arg, "-debug") == 0) {
        gCliDebug = 1;
        zel::enableZelDebugForCli();
        return Step::kContinue;
    }
    if (strcmp(arg, "-i") == 0) return takeInput(next, options);
    if (strcmp(arg, "-ss") == 0) return takeSeek(next, options);
    if (strcmp(arg, "-x") == 0) return takeFormat(false, options);
    if (strcmp(arg, "-j") == 0) return takeFormat(true, options);
    if (isTrackSubCommand(arg)) return takeTrackSubCommand(arg, options);
    return rejectOption(arg);
}

// True when every argument was taken without an error.
bool walkArguments(int argc, char** argv, CommandOptions* options) {
    // The walk starts at 1 to skip the program name; a null entry before argc ends it as if the
    // arguments had run out.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) break;
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        Step step = walkArgument(argv[i], next, options);
        if (step == Step::kStop) return false;
        if (step == Step::kSkipNext) ++i;
    }
    return true;
}

}  // namespace

void printUsage() {
    static const char* const kPieces[] = {
        "Usage: \n",
        "[general command]\n",
        "\t-h                        Show this help\n",
        "\t-i <input>                <real path>  Input file real path. Do not support standard "
        "input Now.\n",
        "[sub command] it can not use together with sub command\n",
        "\t-ss <seek time>           Seek time. \n",
        "\t-tracks                   Get the all embedded audio and subtitle tracks from the "
        "<input>\n",
        "\t-stracks                  Get the subtitle tracks from the <input>\n",
        "\t-atracks                  Get the audiio tracks from the <input>\n",
        "[option command]\n",
        "\t-x                        [default]Using XML to be the result output format\n",
        "\t-j                        Using JSON to be the result output format\n",
    };
    for (const char* piece : kPieces) fputs(piece, stderr);
}

bool parseCommandLine(int argc, char** argv, CommandOptions* options) {
    // Zeroing gives an empty subCommand, a null inputFile and no format chosen, which the checks
    // below and dispatchSubCommand rely on.
    memset(options, 0, sizeof *options);
    bool error = true;
    // `error` stays true for a null argv, for a stopped walk (-h included) and for a missing -i.
    if (argv != nullptr && walkArguments(argc, argv, options)) {
        if (options->inputFile == nullptr) {
            fputs("No Input File\n", stderr);
            printUsage();
        } else {
            error = false;
        }
    }
    // The default applies even on error; takeFormat never lets both flags be set, so exactly one
    // format is chosen.
    if (!options->useXml && !options->useJson) options->useXml = 1;
    return error;
}

// With no sub-command, the empty name matches no row and the run ends with status 0; otherwise the
// handler's result becomes the exit status.
int dispatchSubCommand(const CommandOptions* options) {
    for (const SubCommandRow* row = SubCommandTable; row->name != nullptr; ++row) {
        if (strcmp(row->name, options->subCommand) == 0) return row->handler(options);
    }
    return 0;
}
