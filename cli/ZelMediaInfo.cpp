#include "cli/CommandLine.h"

int main(int argc, char** argv) {
    CommandOptions options;
    if (parseCommandLine(argc, argv, &options)) return 1;
    return dispatchSubCommand(&options);
}
