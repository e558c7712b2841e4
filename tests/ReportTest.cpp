// The three track sub-commands end to end, in both formats, parsed by real parsers.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command/CommandOptions.h"
#include "report/JsoncppWrapper.h"
#include "report/TextSanitize.h"
#include "report/XMLWrapper.h"
#include "tests/support/RunTool.h"

namespace {

// Joins the compile-time ZEL_SOURCE root and a relative path; schemas, the JSON validator script
// and golden documents are all found this way.
std::string sourceFile(const std::string& relative) {
    return std::string(ZEL_SOURCE) + "/" + relative;
}

// Reads in binary mode so that golden documents compare byte for byte with captured stdout.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// mkstemp rewrites the XXXXXX in the array itself, so the array must be writable and the returned
// path is the real file name. EXPECT is used rather than ASSERT because ASSERT cannot return from
// a function that returns a value. The caller must unlink the file.
std::string writeTemp(const std::string& text) {
    char path[] = "/tmp/zel-report-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
}

// Writes the document to a temporary file, appends its quoted path to the command and discards all
// output. Only an exit status of 0 counts as valid. The file is removed whatever the result.
bool validates(const std::string& command, const std::string& document) {
    std::string path = writeTemp(document);
    int status = std::system((command + " '" + path + "' > /dev/null 2>&1").c_str());
    unlink(path.c_str());
    return status == 0;
}

// xmllint checks the document against the repository's XSD; --noout keeps it from echoing the
// document.
bool xmlValid(const std::string& document) {
    return validates(
        "xmllint --noout --schema '" + sourceFile("report/zelmediainfo-report.xsd") + "'",
        document);
}

// The Python validator gets the JSON schema first and the document path last, as validates appends
// it.
bool jsonValid(const std::string& document) {
    return validates("/usr/bin/python3 '" + sourceFile("tests/support/validate_json.py") + "' '" +
                         sourceFile("report/zelmediainfo-report.schema.json") + "'",
                     document);
}

// A report as a structure both formats can be compared in.
struct Track {
    // False for a track written with no fields: an XML <Track /> or a JSON null entry.
    bool present = true;
    std::string index, codec;
    // A list because XML may repeat TrackLanguage within one track, while JSON holds at most one.
    std::vector<std::string> languages;
    // Needed by EXPECT_EQ on vectors of tracks when the two formats are compared.
    bool operator==(const Track& o) const {
        return present == o.present && index == o.index && codec == o.codec &&
               languages == o.languages;
    }
};
struct Section {
    // False when the element is absent. The count is kept as the text the report wrote, not as a
    // number.
    bool present = false;
    std::vector<Track> tracks;
    std::string count;
};
struct Report {
    // Kept as text in both formats; a missing Reason reads as an empty string.
    std::string status, reason;
    Section audio, subtitles;
};

// A null node yields an absent section. Otherwise every child must be a Track, except a TrackCount
// that must come last.
Section xmlSection(const pugi::xml_node& node) {
    Section section;
    if (!node) return section;
    section.present = true;
    for (pugi::xml_node child : node.children()) {
        std::string name = child.name();
        if (name == "TrackCount") {
            section.count = child.text().get();
            EXPECT_FALSE(child.next_sibling()) << "TrackCount must be last";
            continue;
        }
        EXPECT_EQ(name, "Track");
        Track track;
        // A Track element with no children, such as <Track />, is recorded as an empty track.
        track.present = child.first_child() != nullptr;
        std::string order;
        for (pugi::xml_node field : child.children()) {
            std::string fieldName = field.name();
            // The sixth character of each field name is appended, so a track with an index, two
            // languages and a codec gives "ILLC".
            order += fieldName[5];  // I, L or C
            if (fieldName == "TrackIndex") track.index = field.text().get();
            if (fieldName == "TrackLanguage") track.languages.push_back(field.text().get());
            if (fieldName == "TrackCodec") track.codec = field.text().get();
        }
        // Any out-of-order sequence of I, L and C has one of these adjacent descending pairs.
        // Rejecting them enforces Index, then Languages, then Codec: "ILLC" passes, while "LIC"
        // fails on "LI".
        EXPECT_TRUE(order.find("LI") == std::string::npos &&
                    order.find("CL") == std::string::npos && order.find("CI") == std::string::npos)
            << order;
        section.tracks.push_back(track);
    }
    return section;
}

// Without parse_declaration, pugixml drops the <?xml ?> node and the first-child check below could
// never see it. Status must be the root's first child.
Report parseXml(const std::string& text) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(text.c_str(), pugi::parse_default | pugi::parse_declaration))
        << text;
    EXPECT_EQ(document.first_child().type(), pugi::node_declaration);
    pugi::xml_node root = document.child("root");
    Report report;
    report.status = root.child("Status").text().get();
    report.reason = root.child("Reason").text().get();
    EXPECT_STREQ(root.first_child().name(), "Status");
    report.audio = xmlSection(root.child("AudioTracks"));
    report.subtitles = xmlSection(root.child("SubtitleTracks"));
    // When both sections are present, subtitles must directly follow audio.
    if (report.audio.present && report.subtitles.present) {
        EXPECT_EQ(root.child("AudioTracks").next_sibling(), root.child("SubtitleTracks"));
    }
    return report;
}

// A missing key read through a const jsoncpp value is null, which gives an absent section. A null
// entry in the Track array becomes an empty track, and missing fields default to empty text.
Section jsonSection(const Json::Value& value) {
    Section section;
    if (value.isNull()) return section;
    section.present = true;
    section.count = value["TrackCount"].asString();
    for (const Json::Value& entry : value["Track"]) {
        Track track;
        track.present = !entry.isNull();
        track.index = entry.get("TrackIndex", "").asString();
        track.codec = entry.get("TrackCodec", "").asString();
        if (entry.isMember("TrackLanguage"))
            track.languages.push_back(entry["TrackLanguage"].asString());
        section.tracks.push_back(track);
    }
    return section;
}

// The document must be exactly one line: a single newline, and that newline last.
Report parseJson(const std::string& text) {
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(text.back(), '\n');
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &document, &errors)) << errors;
    const Json::Value& root = document["root"];
    EXPECT_TRUE(root["Status"].isString());
    Report report;
    report.status = root["Status"].asString();
    // A missing Reason defaults to empty text, matching what XML gives for a missing Reason
    // element.
    report.reason = root.get("Reason", "").asString();
    report.audio = jsonSection(root["AudioTracks"]);
    report.subtitles = jsonSection(root["SubtitleTracks"]);
    return report;
}

// JSON keeps the last language of an entry where XML keeps them all.
Section lastLanguageOnly(Section section) {
    // Reduces the XML view to what JSON carries; for example, languages {"eng","fre"} become
    // {"fre"}.
    for (Track& track : section.tracks) {
        if (track.languages.size() > 1) track.languages = {track.languages.back()};
    }
    // JSON writes nothing for trailing empty entries.
    while (!section.tracks.empty() && !section.tracks.back().present) section.tracks.pop_back();
    return section;
}

// JSON carries characters that XML replaces; seen as XML would carry them, both agree.
Section asXmlCarriesIt(Section section) {
    // Only languages go through sanitizeText; index and codec are compared as they stand.
    for (Track& track : section.tracks) {
        for (std::string& language : track.languages) language = sanitizeText(language);
    }
    return section;
}

// status is both the expected exit code and the Status text in each document.
struct EndToEndCase {
    const char* name;
    std::string input;
    const char* subCommand;
    int status;
};

// gtest prints the case name in failure output instead of a byte dump of the struct.
void PrintTo(const EndToEndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndToEnd : public testing::TestWithParam<EndToEndCase> {};

// Each input runs twice, as XML by default and as JSON with -j. Standard error must stay empty
// even for the failing statuses.
TEST_P(EndToEnd, BothFormatsAreValidAndAgree) {
    const EndToEndCase& c = GetParam();
    ToolRun xml = runTool({"-i", c.input, c.subCommand});
    ToolRun json = runTool({"-j", "-i", c.input, c.subCommand});
    EXPECT_EQ(xml.status, c.status);
    EXPECT_EQ(json.status, c.status);
    EXPECT_EQ(xml.err, "");
    EXPECT_EQ(json.err, "");
    EXPECT_TRUE(xmlValid(xml.out)) << xml.out;
    EXPECT_TRUE(jsonValid(json.out)) << json.out;
    Report x = parseXml(xml.out), j = parseJson(json.out);
    EXPECT_EQ(x.status, std::to_string(c.status));
    EXPECT_EQ(j.status, x.status);
    EXPECT_EQ(j.reason, x.reason);
    const std::string sub = c.subCommand;
    // Sections appear only on success: -stracks leaves out audio, -atracks leaves out subtitles,
    // and -tracks writes both.
    bool wantAudio = c.status == 0 && sub != "-stracks";
    bool wantSubtitles = c.status == 0 && sub != "-atracks";
    EXPECT_EQ(x.audio.present, wantAudio);
    EXPECT_EQ(x.subtitles.present, wantSubtitles);
    // The bindings copy each section, so the reshaping helpers below work on copies.
    for (auto [xs, js] : {std::pair{x.audio, j.audio}, std::pair{x.subtitles, j.subtitles}}) {
        EXPECT_EQ(xs.present, js.present);
        EXPECT_EQ(xs.count, js.count);
        // A present section's count is its number of tracks as text, for example 3 tracks give
        // "3". The 9-character cap only matters at a billion tracks. An absent section expects the
        // empty count it was parsed with.
        EXPECT_EQ(xs.count, std::to_string(xs.tracks.size()).substr(0, xs.present ? 9 : 0));
        // The XML side is cut down to JSON's content, and the JSON side is sanitized as XML would
        // be. After that the track lists must be equal.
        EXPECT_EQ(lastLanguageOnly(xs).tracks, asXmlCarriesIt(js).tracks);
    }
}

// Test names come from the case names, so each must be unique and a valid identifier. The non-zero
// statuses here expect no sections in either format.
INSTANTIATE_TEST_SUITE_P(
    Inputs, EndToEnd,
    testing::Values(EndToEndCase{"MkvTracks", fixture("mixed.mkv"), "-tracks", 0},
                    EndToEndCase{"MkvAudio", fixture("mixed.mkv"), "-atracks", 0},
                    EndToEndCase{"MkvSubtitles", fixture("mixed.mkv"), "-stracks", 0},
                    EndToEndCase{"EmptyEntry", fixture("subs_unknown.mkv"), "-tracks", 0},
                    EndToEndCase{"Mp4", fixture("tracks.mp4"), "-tracks", 0},
                    EndToEndCase{"NoSubtitles", fixture("audio_only.m4a"), "-stracks", 0},
                    EndToEndCase{"BluRay", fixture("MyBD"), "-tracks", 0},
                    EndToEndCase{"Dvd", fixture("MyDVD"), "-tracks", 0},
                    EndToEndCase{"DvdEdited", fixture("DVD_EDITED/VIDEO_TS"), "-tracks", 0},
                    EndToEndCase{"HostileMetadata", fixture("hostile_meta.nut"), "-tracks", 0},
                    EndToEndCase{"CannotOpen", fixture("random.mkv"), "-tracks", 6},
                    EndToEndCase{"EmptyPath", "", "-stracks", 1},
                    EndToEndCase{"BrokenDvd", fixture("DVD_BROKEN"), "-tracks", 5},
                    EndToEndCase{"BrokenBluRay", fixture("BD_BADCLIP"), "-atracks", 4}),
    [](const testing::TestParamInfo<EndToEndCase>& info) { return info.param.name; });

// A file is opened as what it holds, whatever its name suggests: every report and seek
// answer is the one for the same bytes under a name that suggests no container.
struct NamingCase {
    // Both paths are relative to the fixture directory, and both name files with the same bytes.
    const char* name;
    const char* named;
    const char* unnamed;
};

void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.name;
}

class Naming : public testing::TestWithParam<NamingCase> {};

// Every command runs on both names. Exit status and stdout must match exactly. Standard error is
// compared after each path is replaced, and command.back() labels failures, for example "3" for
// the seek.
TEST_P(Naming, ReportsFollowTheContentNotTheName) {
    const NamingCase& c = GetParam();
    const std::vector<std::vector<std::string>> commands{
        {"-tracks"}, {"-j", "-atracks"}, {"-j", "-stracks"}, {"-ss", "3"}};
    // A failed seek names its input.
    auto withoutInput = [](std::string text, const std::string& input) {
        // The search restarts from the beginning after each replacement, so every occurrence of
        // the path is replaced.
        for (size_t at; (at = text.find(input)) != std::string::npos;)
            text.replace(at, input.size(), "INPUT");
        return text;
    };
    for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> named{"-i", fixture(c.named)}, unnamed{"-i", fixture(c.unnamed)};
        named.insert(named.end(), command.begin(), command.end());
        unnamed.insert(unnamed.end(), command.begin(), command.end());
        ToolRun byName = runTool(named), byContent = runTool(unnamed);
        EXPECT_EQ(byName.status, byContent.status) << command.back();
        EXPECT_EQ(byName.out, byContent.out) << command.back();
        EXPECT_EQ(withoutInput(byName.err, named[1]), withoutInput(byContent.err, unnamed[1]))
            << command.back();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Naming,
    testing::Values(NamingCase{"Matroska", "mixed.mkv", "unnamed/mixed"},
                    NamingCase{"Mp4", "tracks.mp4", "unnamed/tracks"},
                    NamingCase{"TransportStream", "late_video.ts", "unnamed/late_video"},
                    NamingCase{"Mp4NamedMatroska", "mp4_named.mkv", "unnamed/tracks"},
                    NamingCase{"MatroskaNamedMp4", "mkv_named.mp4", "unnamed/mixed"},
                    NamingCase{"TransportStreamNamedAvi", "ts_named.avi", "unnamed/late_video"},
                    NamingCase{"MatroskaCutShort", "cut.mkv", "unnamed/cut"},
                    NamingCase{"RandomBytesNamedMatroska", "random.mkv", "unnamed/random"}),
    [](const testing::TestParamInfo<NamingCase>& info) { return info.param.name; });

// An empty subtitle entry must appear as <Track /> in XML and as a null between objects in JSON.
// jsoncpp keeps object keys sorted, so TrackCodec comes before TrackIndex here, unlike XML's field
// order.
TEST(Report, EmptySubtitleEntryIsAnEmptyTrackAndANullPosition) {
    ToolRun xml = runTool({"-i", fixture("subs_unknown.mkv"), "-stracks"});
    EXPECT_NE(xml.out.find("<Track />"), std::string::npos) << xml.out;
    ToolRun json = runTool({"-j", "-i", fixture("subs_unknown.mkv"), "-stracks"});
    EXPECT_NE(json.out.find("\"Track\":[{\"TrackCodec\":\"SRip\",\"TrackIndex\":\"0\"},null,{"),
              std::string::npos)
        << json.out;
}

// On failure, JSON holds only Reason and Status, in sorted key order, with Status as the string
// "6" and the exit code equal to it.
TEST(Report, FailureIsOneLineWithReasonBeforeStatus) {
    ToolRun json = runTool({"-j", "-i", fixture("random.mkv"), "-stracks"});
    EXPECT_EQ(json.out, "{\"root\":{\"Reason\":\"Open avformat failed.\",\"Status\":\"6\"}}\n");
    EXPECT_EQ(json.status, 6);
}

// XML cannot carry U+0001 and replaces it; JSON carries it escaped. Invalid UTF-8 is
// replaced in both.
TEST(Report, EscapesAndReplacesWhatEachFormatCannotCarry) {
    ToolRun xml = runTool({"-i", fixture("hostile_meta.nut"), "-atracks"});
    EXPECT_NE(
        xml.out.find("<TrackLanguage>a&amp;b&lt;c&gt;\xEF\xBF\xBD\xEF\xBF\xBDz</TrackLanguage>"),
        std::string::npos)
        << xml.out;
    ToolRun json = runTool({"-j", "-i", fixture("hostile_meta.nut"), "-atracks"});
    EXPECT_NE(json.out.find("\"TrackLanguage\":\"a&b<c>\\u0001\\ufffdz\""), std::string::npos)
        << json.out;
}

// Tab, newline and carriage return are kept, while NUL, other C0 controls and U+FFFE are replaced.
// Invalid UTF-8 is replaced one mark per byte: the overlong pair gives two, the surrogate three,
// and the sequence above U+10FFFF four.
TEST(TextSanitize, KeepsValidTextAndReplacesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"tab\tnew\nline\r", "tab\tnew\nline\r"},
        {"Fran\xC3\xA7"
         "ais \xE4\xB8\xAD \xF0\x9F\x8E\xAC",
         "Fran\xC3\xA7"
         "ais \xE4\xB8\xAD \xF0\x9F\x8E\xAC"},
        {std::string("a\0b", 3),
         "a\xEF\xBF\xBD"
         "b"},
        {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                          // U+FFFE
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeText(in), out);
}

// For JSON, every valid character is kept, including NUL, DEL and U+FFFE, since JSON can escape
// them. Invalid UTF-8 gets the same per-byte replacement as sanitizeText.
TEST(TextSanitize, JsonKeepsEveryValidCharacterAndReplacesInvalidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {std::string("a\0b\x01\x1F\x7F", 6), std::string("a\0b\x01\x1F\x7F", 6)},
        {"\xEF\xBF\xBE \xF0\x9F\x8E\xAC", "\xEF\xBF\xBE \xF0\x9F\x8E\xAC"},  // U+FFFE kept
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeJsonText(in), out);
}

// The first failing section decides; what earlier sections built is not printed.
int openings = 0;
// Counts calls in the global openings. The second call returns 6 without opening anything, and
// every other call goes to openSectionInput. openings must be reset before each report.
int secondOpeningFails(const char* inputFile, const SectionFill& fill) {
    return ++openings == 2 ? 6 : openSectionInput(inputFile, fill);
}

// options is value-initialised, and inputFile points into input, which must outlive both report
// calls.
TEST(Report, SecondSectionFailingLeavesOnlyStatusAndReason) {
    CommandOptions options{};
    std::string input = fixture("mixed.mkv");
    options.inputFile = input.c_str();
    openings = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(writeXmlReport(&options, {kAudioSection, kSubtitleSection}, secondOpeningFails), 6);
    std::string xml = testing::internal::GetCapturedStdout();
    // Two openings show that the audio section was opened and built before subtitles failed, yet
    // none of its output appears.
    EXPECT_EQ(openings, 2);
    Report report = parseXml(xml);
    EXPECT_EQ(report.status, "6");
    EXPECT_EQ(report.reason, "Open avformat failed.");
    EXPECT_FALSE(report.audio.present) << xml;
    // Reset so that the JSON report's second opening is again the one that fails.
    openings = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(writeJsonReport(&options, {kAudioSection, kSubtitleSection}, secondOpeningFails), 6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "{\"root\":{\"Reason\":\"Open avformat failed.\",\"Status\":\"6\"}}\n");
    EXPECT_EQ(openings, 2);
}

// One byte-exact document per format pins the layout.
TEST(Report, GoldenDocuments) {
    // Default XML and -j JSON output for the same input must equal the stored golden files byte
    // for byte.
    EXPECT_EQ(runTool({"-i", fixture("mixed.mkv"), "-tracks"}).out,
              readFile(sourceFile("tests/golden/mixed.tracks.xml")));
    EXPECT_EQ(runTool({"-j", "-i", fixture("mixed.mkv"), "-tracks"}).out,
              readFile(sourceFile("tests/golden/mixed.tracks.json")));
}

// The builders' one-section operations, composed as a handler composes them, give the same
// documents as the handlers: each section opened on its own (get*Tracks), or both written
// from one opened input (gen*Tracks).
TEST(Report, BuilderOperationsGiveTheHandlersDocuments) {
    // Both passes build from one value-initialised options whose inputFile points into input.
    CommandOptions options{};
    std::string input = fixture("mixed.mkv");
    options.inputFile = input.c_str();
    XMLWrapper& xml = XMLWrapper::getInstance();
    JsoncppWrapper& json = JsoncppWrapper::getInstance();

    // The first pass opens each section on its own through get*Tracks. The second opens the input
    // once and fills both sections from it through gen*Tracks. SCOPED_TRACE names the pass in
    // failures.
    for (bool generated : {false, true}) {
        SCOPED_TRACE(generated ? "gen*Tracks" : "get*Tracks");
        XMLNode root, audio, subtitles;
        // The JSON document starts null, and the builder calls add sections to it.
        Json::Value document(Json::nullValue);
        if (generated) {
            // In the gen* pass, the section nodes are created up front for the gen calls to fill.
            audio = XMLNode::createXMLTopNode("AudioTracks", 0);
            subtitles = XMLNode::createXMLTopNode("SubtitleTracks", 0);
            // One opened handle and context serve all four gen calls; the opener must return 0.
            EXPECT_EQ(openSectionInput(input.c_str(),
                                       [&](ZelMediaFileHandle& handle, AVFormatContext* context) {
                                           xml.genAudioTracks(audio, handle, context);
                                           xml.genSubtitleTracks(subtitles, handle, context);
                                           json.genAudioTracks(document, handle, context);
                                           json.genSubtitleTracks(document, handle, context);
                                       }),
                      0);
        } else {
            EXPECT_EQ(xml.getAudioTracks(&options, audio), 0);
            EXPECT_EQ(xml.getSubtitleTracks(&options, subtitles), 0);
            EXPECT_EQ(json.getAudioTracks(&options, document), 0);
            EXPECT_EQ(json.getSubtitleTracks(&options, document), 0);
        }
        // Status is set before the sections are appended, because parseXml requires Status first
        // and the golden file has audio before subtitles.
        xml.setStatus(0, root);
        xml.appendNode(audio, root);
        xml.appendNode(subtitles, root);
        testing::internal::CaptureStdout();
        xml.printResult(root);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  readFile(sourceFile("tests/golden/mixed.tracks.xml")));
        // JSON Status can be set after the sections, since jsoncpp writes object keys in sorted
        // order whatever the insertion order.
        json.setStatus(0, document);
        testing::internal::CaptureStdout();
        json.printResult(document);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  readFile(sourceFile("tests/golden/mixed.tracks.json")));
    }
}

}  // namespace
