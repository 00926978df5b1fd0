// Writes through the native layer's log sink, as the application does, for the log sink tests, which run it
// with or without a journal in a mount namespace of its own.
//   mireva-log-sink-probe levels    five calls: two levels, a negative level, text that is not UTF-8, null
//   mireva-log-sink-probe threads   200 lines from each of 8 threads at once
#include <string>
#include <thread>
#include <vector>

#include "mireva_native.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "levels") {
        mireva_log(0, "window shown");
        mireva_log(2, "launch failed: <100%s>");
        mireva_log(-1, "negative level");
        mireva_log(1, "bad \xff text");
        mireva_log(1, nullptr);
        return 0;
    }
    if (mode == "threads") {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                const std::string line =
                    "thread " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
                for (int i = 0; i < 200; ++i) mireva_log(t % 2, line.c_str());
            });
        }
        for (std::thread& thread : threads) thread.join();
        return 0;
    }
    return 2;
}
