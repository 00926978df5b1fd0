/*
 * Builds the page-side script of the round-trip benchmark and turns its JSON answer into the
 * printed line. report_round_trips ends the process either way.
 */
#include "ipc_measure.hpp"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace mireva::bench {

// The script waits for `settled` through a MutationObserver on the whole document, then makes 100
// warm-up calls. Next it times 4000 / 100 = 40 batch means. It returns the median and the 90th
// percentile in microseconds (milliseconds times 1000); the p90 index is floor(40 × 0.9) = 36 of
// the sorted means.
std::string round_trip_script(const std::string& call, const std::string& settled) {
    // The page clock is coarse (a millisecond here), so each sample is the mean of a batch of round trips.
    const std::string batch = std::to_string(kBatchSize);
    return "const settled = '" + settled + "';" +
           R"(await new Promise((resolve) => {
                if (document.querySelector(settled)) return resolve();
                const observer = new MutationObserver(() => {
                    if (!document.querySelector(settled)) return;
                    observer.disconnect();
                    resolve();
                });
                observer.observe(document.documentElement, { childList: true, subtree: true });
            });)" +
           "const times = [];"
           "for (let i = 0; i < 100; ++i) await (" +
           call +
           ");"  // warm up
           "for (let b = 0; b < " +
           std::to_string(kRoundTrips / kBatchSize) +
           "; ++b) {"
           "  const start = performance.now();"
           "  for (let i = 0; i < " +
           batch + "; ++i) await (" + call +
           ");"
           "  times.push((performance.now() - start) / " +
           batch +
           ");"
           "}"
           "times.sort((a, b) => a - b);"
           "return [times[Math.floor(times.length / 2)] * 1000, times[Math.floor(times.length * 0.9)] * 1000];";
}

void report_round_trips(const Result<std::string>& answer) {
    // On failure it prints the error and exits with 1 through _Exit, which skips destructors and
    // atexit handlers.
    if (!answer) {
        std::fprintf(stderr, "round trips failed: %s\n", answer.error().c_str());
        std::_Exit(1);
    }
    const auto quantiles = nlohmann::json::parse(answer.value());
    std::printf("IPC %.1f %.1f\n", quantiles[0].get<double>(), quantiles[1].get<double>());
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace mireva::bench
