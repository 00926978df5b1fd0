#pragma once
// The page side of the round-trip benchmark: a function body that awaits one round trip many times in
// the page and answers the median and the 90th percentile in microseconds (of batch means).

#include <string>

#include "kernel/result.hpp"

namespace mireva::bench {

inline constexpr int kRoundTrips = 4000;
inline constexpr int kBatchSize = 100;

// `call` is a JavaScript expression that makes one round trip and yields a promise.
std::string round_trip_script(const std::string& call);

// Prints "IPC <median> <p90>" (microseconds) from the script's JSON answer, then ends the process.
[[noreturn]] void report_round_trips(const Result<std::string>& answer);

}  // namespace mireva::bench
