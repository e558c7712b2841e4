// The libraries' own logs, routed into the diagnostic print from the start of the run: what
// they printed on their own would reach stderr, which without -debug must stay silent.
#pragma once

#include <dvdread/dvd_reader.h>

namespace zel {

// libdvdread takes its logger per reader; every reader gets this one.
const dvd_logger_cb* dvdLogger();

}  // namespace zel
