// The JSON form of the track report.
#pragma once

#include <json/value.h>

#include <initializer_list>

#include "report/ReportPipeline.h"
#include "tracks/TrackRules.h"

struct AVFormatContext;
struct CommandOptions;
class ZelMediaFileHandle;

class JsoncppWrapper {
  public:
    static JsoncppWrapper& getInstance();

    int getAudioTracks(const CommandOptions* options, Json::Value& document);
    int getSubtitleTracks(const CommandOptions* options, Json::Value& document);
    void genAudioTracks(Json::Value& document, ZelMediaFileHandle& handle,
                        AVFormatContext* context);
    void genSubtitleTracks(Json::Value& document, ZelMediaFileHandle& handle,
                           AVFormatContext* context);
    void setStatus(int status, Json::Value& document);
    void printResult(const Json::Value& document);

  private:
    JsoncppWrapper() = default;
};

// The sections in order through the report pipeline, printed as one line of JSON.
int writeJsonReport(const CommandOptions* options, std::initializer_list<Section> sections,
                    OpenInput open = openSectionInput);

// Writes a section's entries and its count into document["root"][name].
void writeJsonSection(Json::Value& document, const char* name, const TrackList& tracks);
