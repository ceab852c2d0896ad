// Writes a heavy user's home for the benchmarks: a meeting store and the preferences that switch
// meeting access on. The same arguments give the same bytes on every machine, except that the
// current saved summaries are fingerprinted in this machine's system time zone, as the host
// application would have done.
//
//   ov-serve-bench-store <home> [--meetings N] [--minutes M | --minutes A-B]
//                        [--format indented|compact|mixed] [--seed S] [--runs L]
//
// Besides finished meetings the store holds what a real one collects: meetings still recording
// or processing, meetings whose every segment is an echo or that have none, damaged session
// files of several kinds, hidden folders, stray files, folders without a session file, equal
// start times, and saved summaries that are current, stale or written for another prompt.
//
// With --runs L every turn says the letter "a" L times, three times over, and the last turn
// stored in each meeting says it L + 1 times: a query of L + 1 such letters finds that turn
// only, and may start a match at every byte before it.

#include "StoreModel.h"

#include "Meetings/Store.h"
#include "Meetings/SummaryInput.h"
#include "Platform/Host.h"
#include "Platform/Unicode.h"

#include <cctz/civil_time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace OrvaServeBench;
using OrvaServeMeetings::Date;
using OrvaServeMeetings::Meeting;

namespace {

constexpr std::string_view customPrompt = "List decisions and owners first.";

struct Arguments {
    fs::path home;
    long meetings = 200;
    long shortest = 50;
    long longest = 50;
    std::string format = "indented";
    std::uint64_t seed = 1;
    long runs = 0;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << problem << "\nusage: ov-serve-bench-store <home> [--meetings N] [--minutes M | --minutes A-B] "
                            "[--format indented|compact|mixed] [--seed S] [--runs L]\n";
    std::exit(2);
}

long number(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0) usage("not a number: " + text);
    return value;
}

Arguments parse(int argc, char** argv) {
    if (argc < 2) usage("no home folder");
    Arguments arguments;
    arguments.home = argv[1];
    for (int i = 2; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) usage(name + " needs a value");
        const std::string value = argv[i + 1];
        if (name == "--meetings") {
            arguments.meetings = number(value);
        } else if (name == "--minutes") {
            const auto dash = value.find('-');
            arguments.shortest = number(value.substr(0, dash));
            arguments.longest = dash == std::string::npos ? arguments.shortest : number(value.substr(dash + 1));
            if (arguments.longest < arguments.shortest || arguments.shortest < 1) usage("bad --minutes " + value);
        } else if (name == "--format") {
            if (value != "indented" && value != "compact" && value != "mixed") usage("bad --format " + value);
            arguments.format = value;
        } else if (name == "--seed") {
            arguments.seed = static_cast<std::uint64_t>(number(value));
        } else if (name == "--runs") {
            arguments.runs = number(value);
        } else {
            usage("unknown option " + name);
        }
    }
    return arguments;
}

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::cerr << "cannot write " << path << "\n";
        std::exit(1);
    }
}

std::string folderName(const Meeting& meeting, std::set<std::string>& used) {
    const std::string date = internetDate(meeting.startedAt, 0);
    std::string name = date.substr(0, 10) + " " + date.substr(11, 2) + date.substr(14, 2) + " ";
    std::string title = meeting.title.empty() ? "Untitled" : meeting.title;
    for (char& c : title) {
        if (c == '/') c = '-';
    }
    name += title;
    std::string unique = name;
    for (int n = 2; !used.insert(unique).second; ++n) unique = name + " " + std::to_string(n);
    return unique;
}

// Replaces the first `from` after `after` with `to`; false when there is none.
bool replaceFirst(std::string& text, std::string_view from, std::string_view to, std::size_t after = 0) {
    const std::size_t at = text.find(from, after);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// One of the ways a session file goes bad, each of which rejects the whole file.
void damage(std::string& json, bool indented, Random& random) {
    const std::string separator = indented ? ": " : ":";
    const auto key = [&](std::string_view name) { return "\"" + std::string(name) + "\"" + separator; };
    switch (random.below(9)) {
    case 0:  // written halfway when the host was stopped
        json.resize(static_cast<std::size_t>(random.below(json.size())));
        return;
    case 1:
        json.clear();
        return;
    case 2: {
        const std::size_t at = json.find(key("timescale"));
        if (at != std::string::npos) json.replace(at, json.find_first_of(",\n}", at) - at, key("timescale") + "1.5");
        return;
    }
    case 3:
        if (!replaceFirst(json, key("isLikelyEcho") + "false", key("isLikelyEcho") + "1"))
            replaceFirst(json, key("state"), key("state") + "0, \"x\"" + separator);
        return;
    case 4:  // a byte that is not UTF-8 inside a text
        replaceFirst(json, key("text") + "\"", key("text") + "\"\xFF");
        return;
    case 5: {
        const std::size_t at = json.find(key("startedAt"));
        json.replace(at, json.find('"', at + key("startedAt").size() + 1) + 1 - at, key("startedAt") + "786000000");
        return;
    }
    case 6:
        replaceFirst(json, key("speakerID") + "\"", key("speakerID") + "\"Z");
        replaceFirst(json, key("id") + "\"", key("id") + "\"Z");
        return;
    case 7:
        json = "[" + json + "]";
        return;
    default:
        replaceFirst(json, key("transcriptSegments"), key("TranscriptSegments"));
        return;
    }
}

std::string summaryJson(std::string_view transcriptHash, std::optional<std::string> promptHash, const Meeting& meeting,
                        Random& random) {
    std::string text = "## " + (meeting.title.empty() ? std::string("Meeting") : meeting.title) + "\n\n";
    for (int i = 0; i < 6; ++i) text += "- The team agreed on the next step for item " + std::to_string(i + 1) + ".\n";
    std::string json = "{\n  \"transcriptHash\": " + OrvaServeBench::quoted(transcriptHash) +
                       ",\n  \"text\": " + OrvaServeBench::quoted(text);
    if (promptHash) json += ",\n  \"promptHash\": " + OrvaServeBench::quoted(*promptHash);
    json += ",\n  \"providerID\": \"on-device\",\n  \"providerName\": \"Orvane\"";
    if (random.perMille(700)) json += ",\n  \"modelName\": \"orvane-summarizer-1\"";
    const auto generatedAt = static_cast<std::int64_t>(meeting.startedAt.sinceReferenceDate) + 7200;
    json += ",\n  \"generatedAt\": " + std::to_string(generatedAt);
    return json + "\n}\n";
}

const char* preferences = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>OrvaServeMeetingAccessEnabled</key>
  <true/>
  <key>MeetingSummaryCustomPrompt</key>
  <string>List decisions and owners first.</string>
</dict>
</plist>
)";

}  // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parse(argc, argv);
    const fs::path root = arguments.home / ".local/share/Orvane/Meetings";
    if (fs::exists(root)) {
        std::cerr << root << " already exists; remove it first\n";
        return 1;
    }
    fs::create_directories(root);
    write(arguments.home / ".config/com.OrvaApp.app.plist", preferences);

    OrvaServePlatform::HostEnvironment environment = OrvaServePlatform::HostEnvironment::fromProcess();
    environment.home = arguments.home.string();
    const OrvaServePlatform::RealFileManager fileManager(environment);
    const cctz::time_zone systemZone = OrvaServeMeetings::systemTimeZone(fileManager);
    const std::string promptHash = OrvaServeMeetings::fingerprint(customPrompt);

    Random random(arguments.seed);
    std::set<std::string> used;
    // Newest first, back from a fixed day, one to two meetings a working day.
    double start = Date::fromUnix(static_cast<double>(
                       cctz::convert(cctz::civil_second(2026, 12, 1, 17, 0, 0), cctz::utc_time_zone())
                           .time_since_epoch()
                           .count()))
                       .sinceReferenceDate;
    std::uint64_t bytes = 0;
    for (long i = 0; i < arguments.meetings; ++i) {
        // A few meetings share their start with the one before: the folder order decides.
        if (i > 0 && !random.perMille(20)) start -= 300.0 * static_cast<double>(random.between(24, 480));
        const int minutes = static_cast<int>(random.between(arguments.shortest, arguments.longest));
        Meeting meeting = makeMeeting(random, Date{start}, minutes);
        if (arguments.runs > 0 && !meeting.transcriptSegments.empty()) {
            const std::string run(static_cast<std::size_t>(arguments.runs), 'a');
            for (auto& segment : meeting.transcriptSegments) segment.text = run + " " + run + " " + run;
            meeting.transcriptSegments.back().text = run + "a";
        }

        bool offered = true, damaged = false;
        const std::uint64_t kind = random.below(1000);
        if (kind < 20) {
            meeting.state = "recording";
            meeting.endedAt.reset();
            offered = false;
        } else if (kind < 25) {
            meeting.state = "processing";
            offered = false;
        } else if (kind < 35) {
            meeting.state = "interrupted";
        } else if (kind < 45) {
            meeting.state = "failed";
            meeting.endedAt.reset();
        } else if (kind < 50) {
            for (auto& segment : meeting.transcriptSegments) segment.isLikelyEcho = true;
            offered = false;
        } else if (kind < 53) {
            meeting.transcriptSegments.clear();
            offered = false;
        } else if (kind < 65) {
            damaged = true;
            offered = false;
        }

        JsonStyle style;
        style.indented = arguments.format == "indented" || (arguments.format == "mixed" && random.perMille(500));
        static constexpr int offsets[] = {60, 120, -300, -420, 330};
        if (random.perMille(200)) style.offsetMinutes = offsets[random.below(std::size(offsets))];
        std::string json = sessionJson(meeting, style, random);
        if (damaged) damage(json, style.indented, random);

        const std::string folder = folderName(meeting, used);
        write(root / folder / "session.json", json);
        bytes += json.size();

        if (offered && random.perMille(150)) {
            const std::string current =
                OrvaServeMeetings::fingerprint(OrvaServeMeetings::summaryInput(meeting, systemZone));
            const std::string stale = OrvaServeMeetings::fingerprint(meeting.title);
            write(root / folder / "manual-summary-brief.json",
                  summaryJson(random.perMille(800) ? current : stale, std::nullopt, meeting, random));
            if (random.perMille(500))
                write(root / folder / "manual-summary-action-items.json",
                      summaryJson(stale, std::nullopt, meeting, random));
            if (random.perMille(400)) {
                const std::string prompt = random.perMille(750) ? promptHash : stale;
                write(root / folder / "manual-summary-custom.json", summaryJson(current, prompt, meeting, random));
            }
        }
        // What the host moved aside is hidden and never read.
        if (random.perMille(10)) write(root / ("." + folder) / "session.json", json);
    }
    write(root / ".DS_Store", std::string_view("\0\0\0\1Bud1", 8));
    write(root / "notes.txt", "not a meeting\n");
    fs::create_directories(root / "Empty folder");

    std::cout << arguments.meetings << " meetings, " << bytes / 1000000 << " MB of session files in " << root.string()
              << "\n";
    return 0;
}
