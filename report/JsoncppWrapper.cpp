#include "report/JsoncppWrapper.h"

#include <json/writer.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/CommandOptions.h"
#include "cli/StatusCode.h"
#include "report/Reports.h"
#include "report/SectionInput.h"
#include "report/TextSanitize.h"
#include "tracks/TrackRules.h"

namespace {

Json::Value text(const std::string& value) {
    return Json::Value(sanitizeText(value));
}

std::string decimal(int value) {
    char buffer[10] = {0};
    snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

int audioSection(const CommandOptions* options, Json::Value& out) {
    return JsoncppWrapper::getInstance().getAudioTracks(options, out);
}

int subtitleSection(const CommandOptions* options, Json::Value& out) {
    return JsoncppWrapper::getInstance().getSubtitleTracks(options, out);
}

}  // namespace

// An entry with nothing set writes nothing: its place in "Track" stays null or absent.
void writeJsonSection(Json::Value& document, const char* name, const TrackList& tracks) {
    Json::Value& section = document["root"][name];
    for (size_t k = 0; k < tracks.size(); ++k) {
        const TrackEntry& entry = tracks[k];
        int position = static_cast<int>(k);
        if (entry.index) section["Track"][position]["TrackIndex"] = text(decimal(*entry.index));
        for (const std::string& language : entry.languages)
            section["Track"][position]["TrackLanguage"] = text(language);
        if (entry.codec) section["Track"][position]["TrackCodec"] = text(*entry.codec);
    }
    section["TrackCount"] = text(decimal(static_cast<int>(tracks.size())));
}

JsoncppWrapper& JsoncppWrapper::getInstance() {
    static JsoncppWrapper instance;
    return instance;
}

int JsoncppWrapper::getAudioTracks(const CommandOptions* options, Json::Value& document) {
    return withOpenInput(options->inputFile, [&](ZelMediaFileHandle& handle, AVFormatContext* c) {
        genAudioTracks(document, handle, c);
    });
}

int JsoncppWrapper::getSubtitleTracks(const CommandOptions* options, Json::Value& document) {
    return withOpenInput(options->inputFile, [&](ZelMediaFileHandle& handle, AVFormatContext* c) {
        genSubtitleTracks(document, handle, c);
    });
}

void JsoncppWrapper::genAudioTracks(Json::Value& document, ZelMediaFileHandle& handle,
                                    AVFormatContext* context) {
    writeJsonSection(document, "AudioTracks",
                     describeAudioTracks(handle, context, {"JsoncppWrapper", 141}));
}

void JsoncppWrapper::genSubtitleTracks(Json::Value& document, ZelMediaFileHandle& handle,
                                       AVFormatContext* context) {
    writeJsonSection(document, "SubtitleTracks",
                     describeSubtitleTracks(handle, context, {"JsoncppWrapper", 213}));
}

void JsoncppWrapper::setStatus(int status, Json::Value& document) {
    document["root"]["Status"] = text(decimal(status));
    if (status == 0) return;
    char reason[1024] = {0};
    getStatusReason(status, reason, sizeof reason);
    document["root"]["Reason"] = text(reason);
}

void JsoncppWrapper::printResult(const Json::Value& document) {
    // FastWriter is deprecated in jsoncpp 1.9, but its compact form is the report's format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
#pragma GCC diagnostic pop
    std::string line = writer.write(document);
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

int writeJsonReport(const CommandOptions* options,
                    std::initializer_list<JsonSectionBuilder> builders) {
    JsoncppWrapper& wrapper = JsoncppWrapper::getInstance();
    Json::Value document(Json::nullValue);
    for (JsonSectionBuilder build : builders) {
        int status = build(options, document);
        if (status != 0) {
            Json::Value failure(Json::nullValue);
            wrapper.setStatus(status, failure);
            wrapper.printResult(failure);
            return status;
        }
    }
    wrapper.setStatus(0, document);
    wrapper.printResult(document);
    return 0;
}

int jsonTracks(const CommandOptions* options) {
    return writeJsonReport(options, {audioSection, subtitleSection});
}

int jsonAudioTracks(const CommandOptions* options) {
    return writeJsonReport(options, {audioSection});
}

int jsonSubtitleTracks(const CommandOptions* options) {
    return writeJsonReport(options, {subtitleSection});
}
