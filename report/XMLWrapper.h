// The XML form of the track report.
#pragma once

#include <initializer_list>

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

// Builds the sections in order and prints one document: the first failing section decides
// the status, and a failure document holds only "Status" and "Reason".
using XmlSectionBuilder = int (*)(const CommandOptions*, XMLNode&);
int writeXmlReport(const CommandOptions* options,
                   std::initializer_list<XmlSectionBuilder> builders);

// Writes a section's entries and its count under the section node.
void writeXmlSection(XMLNode& section, const TrackList& tracks);
