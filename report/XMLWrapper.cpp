/*
 * Builds the XML track report: XmlFormat keeps each section as its own top node, writeStatus makes
 * a fresh root holding Status (and Reason on failure) and appends the sections only on success,
 * and print sends the declaration and then the root to standard output. The XMLWrapper singleton
 * exposes the same steps to callers that build one section at a time through sectionInto.
 */
#include "report/XMLWrapper.h"

#include <cstdio>
#include <string>
#include <vector>

#include "command/StatusCode.h"
#include "report/Reports.h"
#include "report/TextSanitize.h"

namespace {

void addTextChild(XMLNode& parent, const char* name, const std::string& text) {
    XMLNode child = parent.addChild(name, 0, -1);
    // A child that could not be added gets no text; characters XML cannot carry become U+FFFD.
    if (!child.isEmpty()) child.addText(sanitizeText(text).c_str(), -1);
}

std::string decimal(int value) {
    char buffer[10] = {0};
    snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

// Standard output through stdio: the C++ streams would be set up, with their locale, at the
// start of every run. A node that cannot be printed ends the output.
bool printNode(const XMLNode& node) {
    char* text = node.createXMLString(1, nullptr);
    if (text != nullptr) fputs(text, stdout);
    // Only the pointer value is tested after freeing; null means the node could not be rendered.
    freeXMLString(text);
    return text != nullptr;
}

// Each section is a top node of its own until the status is known; a success document then
// holds "Status" followed by the sections.
class XmlFormat : public ReportFormat {
  public:
    ReportWriter writer() const override { return kXmlWriter; }

    void writeSection(const char* name, const TrackList& tracks) override {
        XMLNode section = XMLNode::createXMLTopNode(name, 0);
        writeXmlSection(section, tracks);
        // Kept apart from mRoot because setStatus rebuilds the root, so the sections wait for the
        // status.
        mSections.push_back(section);
    }

    void writeStatus(int status) override {
        XMLWrapper& wrapper = XMLWrapper::getInstance();
        wrapper.setStatus(status, mRoot);
        // On failure the sections are dropped, leaving a document of only Status and Reason.
        if (status != 0) return;
        for (const XMLNode& section : mSections) wrapper.appendNode(section, mRoot);
    }

    void print() override { XMLWrapper::getInstance().printResult(mRoot); }

    const std::vector<XMLNode>& sections() const { return mSections; }

  private:
    XMLNode mRoot;
    std::vector<XMLNode> mSections;
};

// A section builder's node is replaced only when the section was written.
int sectionInto(const CommandOptions* options, Section section, XMLNode& node) {
    XmlFormat format;
    int status = buildSection(options, section, format);
    // The last written section replaces the caller's node; when none was written, the node stays
    // as passed in.
    if (!format.sections().empty()) node = format.sections().back();
    return status;
}

}  // namespace

void writeXmlSection(XMLNode& section, const TrackList& tracks) {
    for (const TrackEntry& entry : tracks) {
        XMLNode track = section.addChild("Track", 0, -1);
        // A track node that could not be added is skipped, yet TrackCount below still counts every
        // entry.
        if (track.isEmpty()) continue;
        if (entry.index) addTextChild(track, "TrackIndex", decimal(*entry.index));
        for (const std::string& language : entry.languages)
            addTextChild(track, "TrackLanguage", language);
        if (entry.codec) addTextChild(track, "TrackCodec", *entry.codec);
    }
    addTextChild(section, "TrackCount", decimal(static_cast<int>(tracks.size())));
}

XMLWrapper& XMLWrapper::getInstance() {
    // Function-local static: built on first call and shared by every report in the process.
    static XMLWrapper instance;
    return instance;
}

int XMLWrapper::getAudioTracks(const CommandOptions* options, XMLNode& section) {
    return sectionInto(options, kAudioSection, section);
}

int XMLWrapper::getSubtitleTracks(const CommandOptions* options, XMLNode& section) {
    return sectionInto(options, kSubtitleSection, section);
}

void XMLWrapper::genAudioTracks(XMLNode& section, ZelMediaFileHandle& handle,
                                AVFormatContext* context) {
    writeXmlSection(section, describeSection(kAudioSection, kXmlWriter, handle, context));
}

void XMLWrapper::genSubtitleTracks(XMLNode& section, ZelMediaFileHandle& handle,
                                   AVFormatContext* context) {
    writeXmlSection(section, describeSection(kSubtitleSection, kXmlWriter, handle, context));
}

void XMLWrapper::setStatus(int status, XMLNode& root) {
    // Replaces whatever root was passed, so any earlier children are discarded on each call.
    root = XMLNode::createXMLTopNode("root", 0);
    addTextChild(root, "Status", decimal(status));
    if (status == 0) return;
    char reason[1024] = {0};
    // The buffer starts zeroed, so Reason is empty if the lookup writes nothing into it.
    getStatusReason(status, reason, sizeof reason);
    addTextChild(root, "Reason", reason);
}

void XMLWrapper::appendNode(const XMLNode& child, XMLNode& parent) {
    parent.addChild(child, -1);
}

void XMLWrapper::printResult(const XMLNode& root) {
    // When the declaration cannot be printed, the root is not printed either, but stdout is still
    // flushed.
    if (printNode(XMLNode::createXMLTopNode("xml version=\"1.0\" encoding=\"UTF-8\"", 1)))
        printNode(root);
    fflush(stdout);
}

int writeXmlReport(const CommandOptions* options, std::initializer_list<Section> sections,
                   OpenInput open) {
    // A fresh format per report, so no sections carry over from an earlier report in the process.
    XmlFormat format;
    return runReport(options, sections, format, open);
}

int xmlTracks(const CommandOptions* options) {
    // Audio comes before subtitles, the order this list hands to runReport.
    return writeXmlReport(options, {kAudioSection, kSubtitleSection});
}

int xmlAudioTracks(const CommandOptions* options) {
    return writeXmlReport(options, {kAudioSection});
}

int xmlSubtitleTracks(const CommandOptions* options) {
    return writeXmlReport(options, {kSubtitleSection});
}
