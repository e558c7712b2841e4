// Results of preparing and opening an input, returned up to the exit status. The texts that
// explain them are in command/, beside the parsed command line.
#pragma once

enum StatusCode {
    kStatusOk = 0,
    kStatusParameter = 1,
    kStatusMountIso = 2,
    kStatusMemory = 3,
    kStatusBluRay = 4,
    kStatusDvd = 5,
    kStatusAvFormat = 6,
};
