// Status codes of the track reports and their reason texts.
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

void getStatusReason(int code, char* buffer, int size);
