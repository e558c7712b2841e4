// The JSON form of the track report.
#pragma once

#include <json/value.h>

#include <initializer_list>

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

// Builds the sections in order and prints one document: the first failing section decides
// the status, and a failure document holds only "Status" and "Reason".
using JsonSectionBuilder = int (*)(const CommandOptions*, Json::Value&);
int writeJsonReport(const CommandOptions* options,
                    std::initializer_list<JsonSectionBuilder> builders);

// Writes a section's entries and its count into document["root"][name].
void writeJsonSection(Json::Value& document, const char* name, const TrackList& tracks);
