/*
 * Writes the track report as JSON. JsonFormat plugs into the report pipeline and writes each
 * section's entries into a caller-owned Json::Value under "root". At the end it adds a status, and
 * a reason when the status is not zero. It then prints the document as one compact line on stdout.
 * The JsoncppWrapper singleton holds the status and print steps, and it lets callers fill a
 * document one section at a time.
 */
#include "report/JsoncppWrapper.h"

#include <json/writer.h>

#include <cstdio>
#include <string>

#include "command/StatusCode.h"
#include "report/Reports.h"
#include "report/TextSanitize.h"

namespace {

Json::Value text(const std::string& value) {
    return Json::Value(sanitizeJsonText(value));
}

// Each number in the report, indexes, counts and status alike, is written as a JSON string.
std::string decimal(int value) {
    char buffer[10] = {0};
    snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

// Sections go straight into the document; a failure prints a new document of its own, so
// what earlier sections wrote is dropped.
class JsonFormat : public ReportFormat {
  public:
    explicit JsonFormat(Json::Value& document) : mDocument(document) {}

    ReportWriter writer() const override { return kJsonWriter; }

    void writeSection(const char* name, const TrackList& tracks) override {
        writeJsonSection(mDocument, name, tracks);
    }

    void writeStatus(int status) override {
        // Resetting to null leaves root.Status and root.Reason as the only members printed.
        if (status != 0) mDocument = Json::Value(Json::nullValue);
        JsoncppWrapper::getInstance().setStatus(status, mDocument);
    }

    void print() override { JsoncppWrapper::getInstance().printResult(mDocument); }

  private:
    // The caller owns the document, and it must outlive this format.
    Json::Value& mDocument;
};

int sectionInto(const CommandOptions* options, Section section, Json::Value& document) {
    JsonFormat format(document);
    return buildSection(options, section, format);
}

}  // namespace

// An entry with nothing set writes nothing: its place in "Track" stays null or absent.
void writeJsonSection(Json::Value& document, const char* name, const TrackList& tracks) {
    // operator[] creates "root" and the section member as objects when they are absent.
    Json::Value& section = document["root"][name];
    for (size_t k = 0; k < tracks.size(); ++k) {
        const TrackEntry& entry = tracks[k];
        int position = static_cast<int>(k);
        if (entry.index) section["Track"][position]["TrackIndex"] = text(decimal(*entry.index));
        // Each language overwrites the one before it. For languages {"eng", "fre"}, TrackLanguage
        // ends up as "fre".
        for (const std::string& language : entry.languages)
            section["Track"][position]["TrackLanguage"] = text(language);
        if (entry.codec) section["Track"][position]["TrackCodec"] = text(*entry.codec);
    }
    // An empty list writes "0" and no "Track" member.
    section["TrackCount"] = text(decimal(static_cast<int>(tracks.size())));
}

JsoncppWrapper& JsoncppWrapper::getInstance() {
    static JsoncppWrapper instance;
    return instance;
}

int JsoncppWrapper::getAudioTracks(const CommandOptions* options, Json::Value& document) {
    return sectionInto(options, kAudioSection, document);
}

int JsoncppWrapper::getSubtitleTracks(const CommandOptions* options, Json::Value& document) {
    return sectionInto(options, kSubtitleSection, document);
}

void JsoncppWrapper::genAudioTracks(Json::Value& document, ZelMediaFileHandle& handle,
                                    AVFormatContext* context) {
    writeJsonSection(document, SectionTable[kAudioSection].name,
                     describeSection(kAudioSection, kJsonWriter, handle, context));
}

void JsoncppWrapper::genSubtitleTracks(Json::Value& document, ZelMediaFileHandle& handle,
                                       AVFormatContext* context) {
    writeJsonSection(document, SectionTable[kSubtitleSection].name,
                     describeSection(kSubtitleSection, kJsonWriter, handle, context));
}

void JsoncppWrapper::setStatus(int status, Json::Value& document) {
    // On success no Reason is written.
    document["root"]["Status"] = text(decimal(status));
    if (status == 0) return;
    char reason[1024] = {0};
    // The reason text is cut to fit the 1024-byte buffer.
    getStatusReason(status, reason, sizeof reason);
    document["root"]["Reason"] = text(reason);
}

void JsoncppWrapper::printResult(const Json::Value& document) {
    // FastWriter is deprecated in jsoncpp 1.9, but its compact form is the report's format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
#pragma GCC diagnostic pop
    // FastWriter writes no indentation and ends the text with a newline.
    std::string line = writer.write(document);
    // stdio, not the C++ streams, whose set-up would cost every run.
    fwrite(line.data(), 1, line.size(), stdout);
    // Flushed here so the whole line has left the stdio buffer when the call returns.
    fflush(stdout);
}

int writeJsonReport(const CommandOptions* options, std::initializer_list<Section> sections,
                    OpenInput open) {
    Json::Value document(Json::nullValue);
    // The format writes into this local document, and runReport prints it before returning.
    JsonFormat format(document);
    return runReport(options, sections, format, open);
}

int jsonTracks(const CommandOptions* options) {
    // Audio comes before subtitles. If the subtitle section fails, the audio entries already
    // written are dropped along with the document.
    return writeJsonReport(options, {kAudioSection, kSubtitleSection});
}

int jsonAudioTracks(const CommandOptions* options) {
    return writeJsonReport(options, {kAudioSection});
}

int jsonSubtitleTracks(const CommandOptions* options) {
    return writeJsonReport(options, {kSubtitleSection});
}
