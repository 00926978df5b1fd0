#pragma once
// A private X server of a given screen size for tests whose geometry needs that screen, or that must have the
// display to themselves: started before the host opens its display, stopped when the object goes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/child_end.hpp"

namespace mireva::test {

class OwnDisplay {
public:
    // size: "WIDTHxHEIGHT"; DISPLAY points at the new server once it accepts clients.
    explicit OwnDisplay(const std::string& size);
    // Stops the server, when stop() has not: a failure of the running test when it did not quit cleanly.
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Ends the server (SIGTERM): success only when it quit with status 0.
    ::testing::AssertionResult stop();

private:
    std::optional<Child> server_;
    std::string error_;
};

// The server for a suite that runs on one of its own; null, with the reason printed, when it did not start.
std::unique_ptr<OwnDisplay> start_own_display(const std::string& size);

// Runs a whole suite on a server of its own: the suite's status, or 1, with the reason printed, when the server did
// not start or did not quit cleanly once the suite and everything that drew on the server had ended.
int run_on_own_display(const std::string& size, const std::function<int()>& suite);

}  // namespace mireva::test
