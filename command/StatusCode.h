// Reason texts of the status codes, which every report prints beside its status.
#pragma once

#include "base/StatusCode.h"

void getStatusReason(int code, char* buffer, int size);
