#include "cli/CliLog.h"
#include "cli/CommandLine.h"
#include "services/Confinement.h"

int main(int argc, char** argv) {
    CommandOptions options;
    if (parseCommandLine(argc, argv, &options)) return 1;
    // The log is opened before the input is read, so that the confined run can still write it.
    holdCliLogOpen();
    zel::confineAtFirstInput();
    return dispatchSubCommand(&options);
}
