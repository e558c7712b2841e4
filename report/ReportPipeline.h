// One track report, whatever its format: each section opens the input on its own, is
// described by the track rules and handed to the format; the first failure decides the status,
// and one document is printed.
#pragma once

#include <functional>
#include <initializer_list>

#include "base/DiagnosticSites.h"
#include "tracks/TrackRules.h"

struct AVFormatContext;
struct CommandOptions;
class ZelMediaFileHandle;

// The writers, as the diagnostics name them.
enum ReportWriter { kXmlWriter, kJsonWriter, kWriterCount };

struct SectionRow {
    const char* name;
    TrackList (*describe)(const TrackSource& source, const AVFormatContext* context);
    // The diagnostic of a stream whose clip gave no language, per writer.
    const char* function;
    const char* clipFailureMessage;
    DiagnosticSite clipFailure[kWriterCount];
};

enum Section { kAudioSection, kSubtitleSection };
extern const SectionRow SectionTable[];

// What a format knows: its syntax. Sections arrive in order; a non-zero status replaces them
// with a document of the status and its reason.
class ReportFormat {
  public:
    virtual ~ReportFormat() = default;
    virtual ReportWriter writer() const = 0;
    virtual void writeSection(const char* name, const TrackList& tracks) = 0;
    virtual void writeStatus(int status) = 0;
    virtual void print() = 0;
};

// A section's use of the prepared input; the container is closed before the handle tears the
// disc down.
using SectionFill = std::function<void(ZelMediaFileHandle&, AVFormatContext*)>;
using OpenInput = int (*)(const char* inputFile, const SectionFill& fill);
int openSectionInput(const char* inputFile, const SectionFill& fill);

// The section's entries, with the diagnostic of each failed clip lookup written at the
// writer's site.
TrackList describeSection(Section section, ReportWriter writer, const ZelMediaFileHandle& handle,
                          const AVFormatContext* context);

// Opens the input for one section and hands its entries to the format.
int buildSection(const CommandOptions* options, Section section, ReportFormat& format,
                 OpenInput open = openSectionInput);

int runReport(const CommandOptions* options, std::initializer_list<Section> sections,
              ReportFormat& format, OpenInput open = openSectionInput);
