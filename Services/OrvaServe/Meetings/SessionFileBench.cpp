// Decoding one session file of a 50-minute meeting (about 170 KB indented, 120 KB compact):
// the parse alone, the check that a pass over the store does, and the whole decoding that
// show and summary do for one meeting.

#include "Meetings/SessionFile.h"
#include "Platform/FileManager.h"
#include "Platform/TextFolding.h"
#include "StoreModel.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

namespace {

using namespace OrvaServeMeetings;

// The bytes as the file manager leaves them: with room behind for a reader that looks past the end.
std::string sessionFile(bool indented) {
    OrvaServeBench::Random random(42);
    const Meeting meeting = OrvaServeBench::makeMeeting(random, Date{8e8}, 50);
    std::string bytes = OrvaServeBench::sessionJson(meeting, {indented, 0}, random);
    bytes.reserve(bytes.size() + OrvaServePlatform::FileManager::readPadding);
    return bytes;
}

void parseOnly(benchmark::State& state) {
    const std::string bytes = sessionFile(state.range(0) != 0);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        benchmark::DoNotOptimize(parser.parse(bytes.data(), bytes.size(), false).get(root));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void decodeChecking(benchmark::State& state) {
    const std::string bytes = sessionFile(state.range(0) != 0);
    SessionReader reader;
    for (auto _ : state) {
        SegmentFacts facts;
        benchmark::DoNotOptimize(reader.decode(bytes, false, &facts));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void decodeWhole(benchmark::State& state) {
    const std::string bytes = sessionFile(state.range(0) != 0);
    SessionReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.decode(bytes, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The check with every turn's text handed to a search that finds nothing.
void decodeSelecting(benchmark::State& state) {
    const std::string bytes = sessionFile(state.range(0) != 0);
    SessionReader reader;
    SegmentSelection selection;
    std::size_t seen = 0;
    selection.keepTurn = [&seen](std::string_view text) {
        seen += text.size();
        return false;
    };
    for (auto _ : state) benchmark::DoNotOptimize(reader.decode(bytes, selection));
    benchmark::DoNotOptimize(seen);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The check with every turn's text searched for a word that occurs nowhere, as a full-scan
// search does.
void decodeSearching(benchmark::State& state) {
    const std::string bytes = sessionFile(state.range(0) != 0);
    SessionReader reader;
    SegmentSelection selection;
    const std::string needle = OrvaServePlatform::foldedForSearch(OrvaServeBench::absentWord);
    std::string scratch;
    selection.keepTurn = [&](std::string_view text) {
        return OrvaServePlatform::foldedContains(text, needle, scratch);
    };
    for (auto _ : state) benchmark::DoNotOptimize(reader.decode(bytes, selection));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// What a search asks of the bytes of a file before decoding it: whether it can hold the query,
// and, once the newest meetings gave enough hits, when the meeting started.
void mayContainAbsentWord(benchmark::State& state) {
    const std::string bytes = sessionFile(true);
    const std::string needle = OrvaServePlatform::foldedForSearch(OrvaServeBench::absentWord);
    for (auto _ : state) benchmark::DoNotOptimize(OrvaServePlatform::jsonMayContainFolded(bytes, needle));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void latestStart(benchmark::State& state) {
    const std::string bytes = sessionFile(true);
    for (auto _ : state) benchmark::DoNotOptimize(latestStartInBytes(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(parseOnly)->ArgName("indented")->Arg(1)->Arg(0);
BENCHMARK(decodeChecking)->ArgName("indented")->Arg(1)->Arg(0);
BENCHMARK(decodeSelecting)->ArgName("indented")->Arg(1);
BENCHMARK(decodeSearching)->ArgName("indented")->Arg(1);
BENCHMARK(decodeWhole)->ArgName("indented")->Arg(1)->Arg(0);
BENCHMARK(mayContainAbsentWord);
BENCHMARK(latestStart);

}  // namespace
