// The summary input of a 50-minute meeting and its fingerprint: what matching a saved summary
// costs for each listed meeting that has summary files.

#include "Meetings/SummaryInput.h"
#include "StoreModel.h"

#include <benchmark/benchmark.h>

namespace {

using namespace OrvaServeMeetings;

Meeting fiftyMinutes() {
    OrvaServeBench::Random random(3);
    return OrvaServeBench::makeMeeting(random, Date{8e8}, 50);
}

void summaryInputText(benchmark::State& state) {
    const Meeting meeting = fiftyMinutes();
    const cctz::time_zone zone = cctz::utc_time_zone();
    for (auto _ : state) benchmark::DoNotOptimize(summaryInput(meeting, zone));
}

void fingerprintOfInput(benchmark::State& state) {
    const std::string input = summaryInput(fiftyMinutes(), cctz::utc_time_zone());
    for (auto _ : state) benchmark::DoNotOptimize(fingerprint(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK(summaryInputText);
BENCHMARK(fingerprintOfInput);

}  // namespace
