// Sub-command table and the routing of track reports to their output format.
#include "cli/CommandLine.h"
#include "report/Reports.h"

// The null row ends the table; names are compared exactly, so an empty or unknown sub-command
// matches no row.
const SubCommandRow SubCommandTable[] = {
    {"-ss", runSeekQuery},          {"-tracks", routeTracks}, {"-stracks", routeSubtitleTracks},
    {"-atracks", routeAudioTracks}, {nullptr, nullptr},
};

namespace {

// XML wins when both flags are set and is used when neither is, though parseCommandLine always
// leaves exactly one set.
int route(const CommandOptions* options, SubCommandHandler xml, SubCommandHandler json) {
    if (options->useXml) return xml(options);
    if (options->useJson) return json(options);
    return xml(options);
}

}  // namespace

int routeTracks(const CommandOptions* options) {
    return route(options, xmlTracks, jsonTracks);
}

int routeSubtitleTracks(const CommandOptions* options) {
    return route(options, xmlSubtitleTracks, jsonSubtitleTracks);
}

int routeAudioTracks(const CommandOptions* options) {
    return route(options, xmlAudioTracks, jsonAudioTracks);
}
