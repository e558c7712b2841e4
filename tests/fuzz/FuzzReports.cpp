// Sanitising and both writers on arbitrary texts: every document must parse again and carry
// the texts as sanitised.
#include <json/reader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "report/JsoncppWrapper.h"
#include "report/TextSanitize.h"
#include "report/XMLWrapper.h"

namespace {

// Splits the input at each 0x1E byte into at most 64 tracks, each holding its piece as its one
// language; a trailing separator or an empty input still adds an empty piece, so tracks[0] always
// exists. For example, "\x01x\x1e" gives "\x01x" with index 2 and no codec (bit 1 clear), then an
// empty track.
TrackList tracksFrom(const uint8_t* data, size_t size) {
    TrackList tracks;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size() && tracks.size() < 64) {
        size_t end = text.find('\x1e', start);
        std::string piece = text.substr(start, end == std::string::npos ? end : end - start);
        TrackEntry entry;
        if (!piece.empty() && (piece[0] & 1)) entry.index = static_cast<int>(piece.size());
        entry.languages.push_back(piece);
        if (!piece.empty() && (piece[0] & 2)) entry.codec = piece.substr(0, 15);
        tracks.push_back(entry);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return tracks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrackList tracks = tracksFrom(data, size);
    std::string clean = sanitizeText(std::string(reinterpret_cast<const char*>(data), size));
    // Sanitising must be idempotent: a sanitised text passes through unchanged.
    if (sanitizeText(clean) != clean) __builtin_trap();
    std::string jsonClean =
        sanitizeJsonText(std::string(reinterpret_cast<const char*>(data), size));
    if (sanitizeJsonText(jsonClean) != jsonClean) __builtin_trap();

    XMLNode section = XMLNode::createXMLTopNode("AudioTracks", 0);
    writeXmlSection(section, tracks);
    char* xml = section.createXMLString(1, nullptr);
    pugi::xml_document parsed;
    // Whitespace-only text is kept by parse_ws_pcdata, so a language of spaces is still compared
    // below.
    if (xml == nullptr || !parsed.load_string(xml, pugi::parse_default | pugi::parse_ws_pcdata))
        __builtin_trap();
    freeXMLString(xml);
    // Line ends are normalised by any XML parser, so texts holding "\r" are not compared.
    const std::string& written = tracks[0].languages[0];
    // Reads the first track's language back from the parsed document, which must equal the written
    // text as sanitised.
    std::string read = parsed.child("AudioTracks").child("Track").child_value("TrackLanguage");
    if (written.find('\r') == std::string::npos && read != sanitizeText(written)) __builtin_trap();

    Json::Value document(Json::nullValue);
    writeJsonSection(document, "AudioTracks", tracks);
    // Written as the tool prints it: one line, whatever the texts hold.
    char* printed = nullptr;
    size_t printedSize = 0;
    // The printer writes to stdout, so stdout points at a memory stream for the call and is
    // restored before fclose, which fixes the buffer and its size.
    FILE* memory = open_memstream(&printed, &printedSize);
    if (memory == nullptr) __builtin_trap();
    FILE* standardOutput = stdout;
    stdout = memory;
    JsoncppWrapper::getInstance().printResult(document);
    stdout = standardOutput;
    fclose(memory);
    std::string line(printed, printedSize);
    free(printed);
    // The output must hold exactly one newline, as its last byte.
    if (line.empty() || line.find('\n') != line.size() - 1) __builtin_trap();
    Json::Value back;
    std::istringstream in(line);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &back, &errors)) __builtin_trap();
    // The printed line must parse back to an equal document, and the first track's language must
    // be the JSON-sanitised input piece.
    if (back != document) __builtin_trap();
    if (back["root"]["AudioTracks"]["Track"][0]["TrackLanguage"].asString() !=
        sanitizeJsonText(written))
        __builtin_trap();
    return 0;
}
