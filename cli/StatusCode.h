// Reason texts of the status codes.
#pragma once

#include "base/StatusCode.h"

void getStatusReason(int code, char* buffer, int size);
