/*
 * Runs a track report without depending on its output format. For each section, runReport opens
 * the input through an OpenInput. It describes that section's tracks with the SectionTable row for
 * it and passes the list to a ReportFormat. It ends by writing a status and printing. Each
 * SectionTable row gives a section's name, its describer, and the message and per-writer source
 * site that are logged when a track's clip language is missing.
 */
#include "report/ReportPipeline.h"

#include <string>

#include "base/LocalOpen.h"
#include "base/StatusCode.h"
#include "command/CommandOptions.h"
#include "media/ZelMediaFileHandle.h"
#include "services/MediaServices.h"

// A Section value indexes this table directly, so a row's position must equal its section's value.
const SectionRow SectionTable[] = {
    {"AudioTracks",
     describeAudioTracks,
     "genAudioTracks",
     "getLanguageFromClip() failed.\n",
     {site::kXmlAudioClip, site::kJsonAudioClip}},
    {"SubtitleTracks",
     describeSubtitleTracks,
     "genSubtitleTracks",
     "getLanguageFromClip failed\n",
     {site::kXmlSubtitleClip, site::kJsonSubtitleClip}},
};

int openSectionInput(const char* inputFile, const SectionFill& fill) {
    ZelMediaFileHandle handle(inputFile);
    int status = handle.resolvePath();
    if (status != kStatusOk) return status;
    std::string mediaPath = handle.getMediaPath();
    AVFormatContext* context = nullptr;
    status = handle.AVOpen(mediaPath.c_str(), &context);
    if (status != kStatusOk) return status;
    // An open can succeed and still leave no context. The fill is then skipped and the section
    // stays empty, yet the status is still kStatusOk.
    if (context != nullptr) {
        fill(handle, context);
        closeInput(&context);
    }
    return kStatusOk;
}

TrackList describeSection(Section section, ReportWriter writer, const ZelMediaFileHandle& handle,
                          const AVFormatContext* context) {
    const SectionRow& row = SectionTable[section];
    TrackList tracks = row.describe(trackSourceOf(handle), context);
    // clipFailure is indexed by ReportWriter: the XML site comes first and the JSON site second.
    const DiagnosticSite& where = row.clipFailure[writer];
    for (const TrackEntry& entry : tracks) {
        if (entry.clipLanguageMissing)
            zel::zelDebugUtilWrapperPrint(5, 0, where.source, where.line, row.function, "%s",
                                          row.clipFailureMessage);
    }
    return tracks;
}

int buildSection(const CommandOptions* options, Section section, ReportFormat& format,
                 OpenInput open) {
    return open(options->inputFile, [&](ZelMediaFileHandle& handle, AVFormatContext* context) {
        TrackList tracks = describeSection(section, format.writer(), handle, context);
        format.writeSection(SectionTable[section].name, tracks);
    });
}

int runReport(const CommandOptions* options, std::initializer_list<Section> sections,
              ReportFormat& format, OpenInput open) {
    for (Section section : sections) {
        // Every section opens the input again. The first failure stops the loop, so later sections
        // are never built.
        int status = buildSection(options, section, format, open);
        if (status != kStatusOk) {
            format.writeStatus(status);
            format.print();
            return status;
        }
    }
    format.writeStatus(kStatusOk);
    format.print();
    return kStatusOk;
}
