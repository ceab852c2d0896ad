#include "TestSupport.h"

#include <cctz/civil_time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ov-serve-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void makeDirectories(const std::string& path) { fs::create_directories(path); }

void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TestFileManager::TestFileManager(std::string homePath)
    : home(std::move(homePath)), real_(OrvaServePlatform::HostEnvironment{home, std::nullopt, std::nullopt, "UTC"}) {}

std::optional<std::vector<std::string>> TestFileManager::contentsOfDirectory(const std::string& directory,
                                                                             bool includeHidden) const {
    return real_.contentsOfDirectory(directory, includeHidden);
}

bool TestFileManager::readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const {
    return real_.readRegularFile(path, into, maxBytes);
}

std::optional<std::string> TestFileManager::destinationOfSymbolicLink(const std::string& path) const {
    if (auto found = links.find(path); found != links.end()) return found->second;
    return real_.destinationOfSymbolicLink(path);
}

OrvaServeMeetings::Uuid uuid(const std::string& text) {
    auto parsed = OrvaServeMeetings::Uuid::parse(text);
    if (!parsed) throw std::invalid_argument("bad uuid in test: " + text);
    return *parsed;
}

OrvaServeMeetings::Date utc(int year, int month, int day, int hour, int minute, int second) {
    const auto instant = cctz::convert(cctz::civil_second(year, month, day, hour, minute, second), cctz::utc_time_zone());
    return OrvaServeMeetings::Date::fromUnix(static_cast<double>(instant.time_since_epoch().count()));
}

OrvaServeMeetings::Segment segment(double start, double end, const std::string& text,
                                   std::optional<OrvaServeMeetings::Uuid> speaker) {
    OrvaServeMeetings::Segment s;
    s.start = {static_cast<std::int64_t>(start * 1000), 1000};
    s.end = {static_cast<std::int64_t>(end * 1000), 1000};
    s.text = text;
    s.speakerID = speaker;
    return s;
}

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string dateText(OrvaServeMeetings::Date date) {
    const auto seconds = static_cast<std::int64_t>(date.unixSeconds());
    const auto civil = cctz::convert(std::chrono::system_clock::from_time_t(seconds), cctz::utc_time_zone());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(civil.year()), civil.month(),
                  civil.day(), civil.hour(), civil.minute(), civil.second());
    return buffer;
}

std::string mediaTime(const OrvaServeMeetings::MediaTime& time) {
    return "{\"value\":" + std::to_string(time.value) + ",\"timescale\":" + std::to_string(time.timescale) + "}";
}

}  // namespace

std::string sessionJson(const OrvaServeMeetings::Meeting& meeting) {
    std::string out = "{\"id\":" + quoted(meeting.id.text()) + ",\"title\":" + quoted(meeting.title) +
                      ",\"languageCode\":" + quoted(meeting.languageCode) + ",\"startedAt\":" +
                      quoted(dateText(meeting.startedAt));
    if (meeting.endedAt) out += ",\"endedAt\":" + quoted(dateText(*meeting.endedAt));
    out += ",\"state\":" + quoted(meeting.state) + ",\"speakers\":[";
    for (std::size_t i = 0; i < meeting.speakers.size(); ++i) {
        const auto& speaker = meeting.speakers[i];
        if (i) out += ",";
        out += "{\"id\":" + quoted(speaker.id.text()) + ",\"displayName\":" + quoted(speaker.displayName) +
               ",\"isLocalUser\":" + (speaker.isLocalUser ? "true" : "false");
        if (speaker.mergedIntoSpeakerID) out += ",\"mergedIntoSpeakerID\":" + quoted(speaker.mergedIntoSpeakerID->text());
        out += "}";
    }
    out += "],\"transcriptSegments\":[";
    for (std::size_t i = 0; i < meeting.transcriptSegments.size(); ++i) {
        const auto& s = meeting.transcriptSegments[i];
        if (i) out += ",";
        out += "{\"start\":" + mediaTime(s.start) + ",\"end\":" + mediaTime(s.end) + ",\"text\":" + quoted(s.text);
        if (s.speakerID) out += ",\"speakerID\":" + quoted(s.speakerID->text());
        if (s.isLikelyEcho) out += std::string(",\"isLikelyEcho\":") + (*s.isLikelyEcho ? "true" : "false");
        if (s.attributionState) out += ",\"attributionState\":" + quoted(*s.attributionState);
        out += "}";
    }
    return out + "]}";
}

std::string writeSession(const std::string& root, const std::string& folder, const OrvaServeMeetings::Meeting& meeting) {
    const std::string directory = root + "/" + folder;
    writeFile(directory + "/session.json", sessionJson(meeting));
    return directory;
}

}  // namespace TestSupport
