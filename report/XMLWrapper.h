// The XML form of the track report.
#pragma once

#include <initializer_list>

#include "report/ReportPipeline.h"
#include "services/XMLNode.h"
#include "tracks/TrackRules.h"

struct AVFormatContext;
struct CommandOptions;
class ZelMediaFileHandle;

class XMLWrapper {
  public:
    static XMLWrapper& getInstance();

    int getAudioTracks(const CommandOptions* options, XMLNode& section);
    int getSubtitleTracks(const CommandOptions* options, XMLNode& section);
    void genAudioTracks(XMLNode& section, ZelMediaFileHandle& handle, AVFormatContext* context);
    void genSubtitleTracks(XMLNode& section, ZelMediaFileHandle& handle, AVFormatContext* context);
    void setStatus(int status, XMLNode& root);
    void appendNode(const XMLNode& child, XMLNode& parent);
    void printResult(const XMLNode& root);

  private:
    XMLWrapper() = default;
};

// The sections in order through the report pipeline, printed as one XML document.
int writeXmlReport(const CommandOptions* options, std::initializer_list<Section> sections,
                   OpenInput open = openSectionInput);

// Writes a section's entries and its count under the section node.
void writeXmlSection(XMLNode& section, const TrackList& tracks);
