#pragma once
// The page side of the round-trip benchmark: a function body that awaits one round trip many times in
// the page and answers the median and the 90th percentile in microseconds (of batch means).

#include <string>

#include "kernel/result.hpp"

namespace mireva::bench {

inline constexpr int kRoundTrips = 4000;
inline constexpr int kBatchSize = 100;

// `call` is a JavaScript expression that makes one round trip and yields a promise. The round trips begin
// once the page has settled on its first screen (an element matching `settled` exists), so that the page's
// own start-up (its first commands, the loading view's animation) does not fall into the measurement.
std::string round_trip_script(const std::string& call, const std::string& settled);

// Both pages end their start-up on the signed-out screen: the application's because nobody is signed in, the
// bare program's because it has no native host.
inline constexpr const char* kSettledScreen = R"(main[aria-label="Mireva sign-in"])";

// Prints "IPC <median> <p90>" (microseconds) from the script's JSON answer, then ends the process.
[[noreturn]] void report_round_trips(const Result<std::string>& answer);

}  // namespace mireva::bench
