// Folding and matching the turn texts of a 50-minute meeting for a search: mostly ASCII speech
// with now and then a name or place that is not, and speech that is not ASCII at all.

#include "Platform/TextFolding.h"
#include "StoreModel.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> turnTexts() {
    OrvaServeBench::Random random(7);
    const auto meeting = OrvaServeBench::makeMeeting(random, OrvaServeMeetings::Date{8e8}, 50);
    std::vector<std::string> texts;
    for (const auto& segment : meeting.transcriptSegments) texts.push_back(segment.text);
    return texts;
}

std::int64_t bytesOf(const std::vector<std::string>& texts) {
    std::int64_t bytes = 0;
    for (const std::string& text : texts) bytes += static_cast<std::int64_t>(text.size());
    return bytes;
}

void searchTurns(benchmark::State& state, const std::vector<std::string>& texts, std::string_view query) {
    const std::string needle = OrvaServePlatform::foldedForSearch(query);
    std::string scratch;
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const std::string& text : texts) hits += OrvaServePlatform::foldedContains(text, needle, scratch);
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(state.iterations() * bytesOf(texts));
}

void absentWord(benchmark::State& state) { searchTurns(state, turnTexts(), OrvaServeBench::absentWord); }
void commonWord(benchmark::State& state) { searchTurns(state, turnTexts(), "Budget"); }
void accentedWord(benchmark::State& state) { searchTurns(state, turnTexts(), "CAFÉ"); }

// The same speech with every "a" written "á": every text takes the path for non-ASCII text.
void nonAsciiTexts(benchmark::State& state) {
    std::vector<std::string> texts = turnTexts();
    for (std::string& text : texts) {
        for (std::size_t at = text.find('a'); at != std::string::npos; at = text.find('a', at + 2))
            text.replace(at, 1, "\xc3\xa1");
    }
    searchTurns(state, texts, OrvaServeBench::absentWord);
}

BENCHMARK(absentWord);
BENCHMARK(commonWord);
BENCHMARK(accentedWord);
BENCHMARK(nonAsciiTexts);

}  // namespace
