#include "report/XMLWrapper.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandOptions.h"
#include "cli/StatusCode.h"
#include "report/Reports.h"
#include "report/SectionInput.h"
#include "report/TextSanitize.h"
#include "tracks/TrackRules.h"

namespace {

void addTextChild(XMLNode& parent, const char* name, const std::string& text) {
    XMLNode child = parent.addChild(name, 0, -1);
    if (!child.isEmpty()) child.addText(sanitizeText(text).c_str(), -1);
}

std::string decimal(int value) {
    char buffer[10] = {0};
    snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

void printNode(const XMLNode& node) {
    char* text = node.createXMLString(1, nullptr);
    if (text != nullptr) {
        std::cout << text;
    } else {
        std::cout.setstate(std::ios::failbit);
    }
    freeXMLString(text);
}

int audioSection(const CommandOptions* options, XMLNode& out) {
    return XMLWrapper::getInstance().getAudioTracks(options, out);
}

int subtitleSection(const CommandOptions* options, XMLNode& out) {
    return XMLWrapper::getInstance().getSubtitleTracks(options, out);
}

}  // namespace

void writeXmlSection(XMLNode& section, const TrackList& tracks) {
    for (const TrackEntry& entry : tracks) {
        XMLNode track = section.addChild("Track", 0, -1);
        if (track.isEmpty()) continue;
        if (entry.index) addTextChild(track, "TrackIndex", decimal(*entry.index));
        for (const std::string& language : entry.languages)
            addTextChild(track, "TrackLanguage", language);
        if (entry.codec) addTextChild(track, "TrackCodec", *entry.codec);
    }
    addTextChild(section, "TrackCount", decimal(static_cast<int>(tracks.size())));
}

XMLWrapper& XMLWrapper::getInstance() {
    static XMLWrapper instance;
    return instance;
}

int XMLWrapper::getAudioTracks(const CommandOptions* options, XMLNode& section) {
    return withOpenInput(options->inputFile, [&](ZelMediaFileHandle& handle, AVFormatContext* c) {
        section = XMLNode::createXMLTopNode("AudioTracks", 0);
        genAudioTracks(section, handle, c);
    });
}

int XMLWrapper::getSubtitleTracks(const CommandOptions* options, XMLNode& section) {
    return withOpenInput(options->inputFile, [&](ZelMediaFileHandle& handle, AVFormatContext* c) {
        section = XMLNode::createXMLTopNode("SubtitleTracks", 0);
        genSubtitleTracks(section, handle, c);
    });
}

void XMLWrapper::genAudioTracks(XMLNode& section, ZelMediaFileHandle& handle,
                                AVFormatContext* context) {
    writeXmlSection(section, describeAudioTracks(handle, context, {"XMLWrapper", 47}));
}

void XMLWrapper::genSubtitleTracks(XMLNode& section, ZelMediaFileHandle& handle,
                                   AVFormatContext* context) {
    writeXmlSection(section, describeSubtitleTracks(handle, context, {"XMLWrapper", 153}));
}

void XMLWrapper::setStatus(int status, XMLNode& root) {
    root = XMLNode::createXMLTopNode("root", 0);
    addTextChild(root, "Status", decimal(status));
    if (status == 0) return;
    char reason[1024] = {0};
    getStatusReason(status, reason, sizeof reason);
    addTextChild(root, "Reason", reason);
}

void XMLWrapper::appendNode(const XMLNode& child, XMLNode& parent) {
    parent.addChild(child, -1);
}

void XMLWrapper::printResult(const XMLNode& root) {
    printNode(XMLNode::createXMLTopNode("xml version=\"1.0\" encoding=\"UTF-8\"", 1));
    printNode(root);
    std::cout.flush();
}

int writeXmlReport(const CommandOptions* options,
                   std::initializer_list<XmlSectionBuilder> builders) {
    XMLWrapper& wrapper = XMLWrapper::getInstance();
    XMLNode root;
    std::vector<XMLNode> sections;
    for (XmlSectionBuilder build : builders) {
        XMLNode section;
        int status = build(options, section);
        if (status != 0) {
            wrapper.setStatus(status, root);
            wrapper.printResult(root);
            return status;
        }
        sections.push_back(section);
    }
    wrapper.setStatus(0, root);
    for (const XMLNode& section : sections) wrapper.appendNode(section, root);
    wrapper.printResult(root);
    return 0;
}

int xmlTracks(const CommandOptions* options) {
    return writeXmlReport(options, {audioSection, subtitleSection});
}

int xmlAudioTracks(const CommandOptions* options) {
    return writeXmlReport(options, {audioSection});
}

int xmlSubtitleTracks(const CommandOptions* options) {
    return writeXmlReport(options, {subtitleSection});
}
