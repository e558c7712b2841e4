// The XML form of the track report.
#pragma once

#include "services/XMLNode.h"

struct AVFormatContext;
struct CommandOptions;
class ZelMediaFileHandle;

class XMLWrapper {
public:
    static XMLWrapper& getInstance();

    int getAudioTracks(const CommandOptions* options, XMLNode& section);
    int getSubtitleTracks(const CommandOptions* options, XMLNode& section);
    void genAudioTracks(XMLNode& section, ZelMediaFileHandle& handle, AVFormatContext* context);
    void genSubtitleTracks(XMLNode& section, ZelMediaFileHandle& handle,
                           AVFormatContext* context);
    void setStatus(int status, XMLNode& root);
    void appendNode(const XMLNode& child, XMLNode& parent);
    void printResult(const XMLNode& root);

private:
    XMLWrapper() = default;
};
