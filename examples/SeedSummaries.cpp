// Writes the example home's saved summaries. A saved summary is current only while its stored
// fingerprint matches the meeting as rendered in this machine's system time zone, so the
// fingerprints cannot be committed: they are filled in here, on the machine that runs the demo.
//
//   ov-serve-seed-summaries <home> <templates>
//
// For every <templates>/<meeting folder>/<file name>, the template is written to the same
// folder of <home>'s store with "@transcriptHash" replaced by the meeting's current
// fingerprint and "@promptHash" by that of the custom prompt in <home>'s preferences.
// Any other hash in a template is written as it stands (a stale summary).

#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Meetings/SummaryInput.h"
#include "Platform/Host.h"
#include "Platform/Unicode.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ov-serve-seed-summaries <home> <templates>\n";
        return 2;
    }
    const fs::path home = argv[1];
    const fs::path templates = argv[2];

    OrvaServePlatform::HostEnvironment environment = OrvaServePlatform::HostEnvironment::fromProcess();
    environment.home = home.string();
    environment.xdgConfigHome.reset();
    environment.xdgDataHome.reset();
    const OrvaServePlatform::RealFileManager fileManager(environment);
    const auto preferences = OrvaServePlatform::PropertyListPreferences::forEnvironment(environment);
    const std::string prompt =
        OrvaServeMeetings::customSummaryPrompt(std::string(OrvaServeMeetings::releaseBundleIdentifier), preferences);
    const std::string promptHash =
        OrvaServeMeetings::fingerprint(OrvaServePlatform::trimmedWhitespaceAndNewlines(prompt));
    const cctz::time_zone systemZone = OrvaServeMeetings::systemTimeZone(fileManager);
    const fs::path store = OrvaServeMeetings::defaultRoot(fileManager);

    OrvaServeMeetings::SessionReader reader;
    for (const auto& meetingTemplates : fs::directory_iterator(templates)) {
        const fs::path folder = store / meetingTemplates.path().filename();
        const auto meeting = reader.decode(contents(folder / "session.json"));
        if (!meeting) {
            std::cerr << "no readable session in " << folder << "\n";
            return 1;
        }
        const std::string transcriptHash = OrvaServeMeetings::fingerprint(OrvaServeMeetings::summaryInput(*meeting, systemZone));
        for (const auto& file : fs::directory_iterator(meetingTemplates.path())) {
            std::string text = contents(file.path());
            replaceAll(text, "@transcriptHash", transcriptHash);
            replaceAll(text, "@promptHash", promptHash);
            std::ofstream(folder / file.path().filename(), std::ios::binary) << text;
        }
    }
    return 0;
}
