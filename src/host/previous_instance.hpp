#pragma once
// A copy that the running instance starts through the desktop's launcher to take its place (the updated copy
// when the relaunch script cannot start) begins while that instance is still ending: it still saves its window
// placement and WebKit still holds the data folder. The starter names itself in the new copy's environment, and
// the new copy waits for it to end before it touches anything, as the relaunch script waits.

#include <chrono>
#include <string>

namespace mireva::host {

// The variable that carries the starting instance's process id to the copy it starts.
inline constexpr const char* kRestartedFromVariable = "MIREVA_DESKTOP_RESTARTED_FROM";

// How long a new copy waits for the instance that started it; past that it starts anyway (and logs so).
inline constexpr std::chrono::seconds kPreviousInstancePatience{20};

// This process's id as the variable's value.
std::string restarted_from_value();

// Before any thread exists (it removes the variable from the environment): when this process was started by a
// previous instance, waits until that process has ended, at most `patience`. A value that names no process, or
// this one, is no wait.
void wait_for_previous_instance(std::chrono::milliseconds patience = kPreviousInstancePatience);

}  // namespace mireva::host
