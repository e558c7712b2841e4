#include "base/Run.h"
#include "cli/CliLog.h"
#include "cli/CommandLine.h"
#include "services/Confinement.h"

int main(int argc, char** argv) {
    CommandOptions options;
    if (parseCommandLine(argc, argv, &options)) return 1;
    // The log is opened before the input is read, so that the confined run can still write it.
    holdCliLogOpen();
    if (options.subCommand[0] != '\0') zel::runApart(options.inputFile);
    zel::confineAtFirstInput();
    // What the services hold between calls (a parked input, a disc's facts, image mounts) is
    // released when the answer has been written, in the order base/Run.h gives.
    zel::Run run;
    return dispatchSubCommand(&options);
}
