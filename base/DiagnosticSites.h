// Sources and lines of the fixed diagnostic messages: the appliance's callers match them, so
// they keep the values the tool has always printed, whatever the code around them becomes.
#pragma once

struct DiagnosticSite {
    const char* source;
    int line;
};

namespace site {

constexpr DiagnosticSite kEmptyPath{"ZelMediaFileHandle", 97};
constexpr DiagnosticSite kMountFailed{"ZelMediaFileHandle", 113};
constexpr DiagnosticSite kBluRayMainVideo{"ZelMediaFileHandle", 124};
constexpr DiagnosticSite kBluRayClipFile{"ZelMediaFileHandle", 129};
constexpr DiagnosticSite kBluRayOpenClip{"ZelMediaFileHandle", 133};
constexpr DiagnosticSite kDvdMainTitleSet{"ZelMediaFileHandle", 143};
constexpr DiagnosticSite kOpenMedia{"ZelMediaFileHandle", 73};
constexpr DiagnosticSite kNoContext{"ZelMediaFileHandle", 77};
constexpr DiagnosticSite kNoStreams{"ZelMediaFileHandle", 82};
constexpr DiagnosticSite kXmlAudioClip{"XMLWrapper", 47};
constexpr DiagnosticSite kXmlSubtitleClip{"XMLWrapper", 153};
constexpr DiagnosticSite kJsonAudioClip{"JsoncppWrapper", 141};
constexpr DiagnosticSite kJsonSubtitleClip{"JsoncppWrapper", 213};
constexpr DiagnosticSite kSeekKeyFrame{"ZelMediaInfo", 278};
constexpr DiagnosticSite kDvdFeatureTitle{"Dvd", 404};

}  // namespace site
