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

// A query of one letter said 1,000 times, over text of runs of that letter one shorter: every
// byte may start a match, and none does. The time must grow with the text alone, as the fitted
// complexity shows, both for a turn's text and for the bytes of a session file.
std::string runsOfA(std::int64_t bytes) {
    std::string text;
    while (text.size() < static_cast<std::size_t>(bytes)) text += ' ' + std::string(999, 'a');
    return text;
}

void longRunsInATurn(benchmark::State& state) {
    const std::string text = runsOfA(state.range(0));
    const std::string needle(1000, 'a');
    std::string scratch;
    for (auto _ : state) benchmark::DoNotOptimize(OrvaServePlatform::foldedContains(text, needle, scratch));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void longRunsInAFile(benchmark::State& state) {
    const std::string json = "{\"text\": \"" + runsOfA(state.range(0)) + "\"}";
    const std::string needle(1000, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(OrvaServePlatform::jsonMayContainFolded(json, needle));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(absentWord);
BENCHMARK(commonWord);
BENCHMARK(accentedWord);
BENCHMARK(nonAsciiTexts);
BENCHMARK(longRunsInATurn)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();
BENCHMARK(longRunsInAFile)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

}  // namespace
