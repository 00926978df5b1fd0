#pragma once
// A private X server of a given screen size for tests whose geometry needs that screen, or that must have the
// display to themselves: started before the host opens its display, stopped when the object goes.

#include <memory>
#include <string>

#include <sys/types.h>

namespace mireva::test {

class OwnDisplay {
public:
    // size: "WIDTHxHEIGHT"; DISPLAY points at the new server once it accepts clients.
    explicit OwnDisplay(const std::string& size);
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string error_;
};

// The server for a suite that runs on one of its own; null, with the reason printed, when it did not start.
std::unique_ptr<OwnDisplay> start_own_display(const std::string& size);

}  // namespace mireva::test
