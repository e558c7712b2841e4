// The JSON form of the track report.
#pragma once

#include <json/value.h>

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
