// The libraries' own logs, routed into the diagnostic print before a library first reads
// anything of the run's input: what they printed on their own would reach stderr, which
// without -debug must stay silent.
#pragma once

#include <dvdread/dvd_reader.h>

namespace zel {

// Routes libavformat's and libiso9660's logs (libbluray's is routed when it is loaded). Called
// before an input is opened or an image mounted, rather than at start: a run that reads no
// input pays nothing for it.
void routeLibraryLogs();

// libdvdread takes its logger per reader; every reader gets this one.
const dvd_logger_cb* dvdLogger();

}  // namespace zel
