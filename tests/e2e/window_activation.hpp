#pragma once
// Turning to a window as a person does in a task bar, on a desktop with a window manager, and telling what
// happened when the window did not come to have the keyboard: the window manager never made it active (it took the
// request late or dropped it), or it did and the keyboard was taken from it again.

#include <chrono>

#include <gtest/gtest.h>

namespace mireva::e2e {

// Turns to the window as a person does in a task bar: asks the window manager to make it active (as a pager asks,
// `xdotool windowactivate`) and, while it has not once been active, asks again every second, as a person clicks
// again when a click had no effect, until it is active or `timeout` (cut to the test's time) has passed. Only the
// window manager is asked: the focus is never set around it. Once active, the window must keep the keyboard for a
// moment: a window that became active and lost the keyboard again is not asked for again, since something took the
// keyboard from the window the person chose, and that is the failure.
// A failure tells what happened: when each request was sent and how long they were waited for, the window asked for
// and every change of the active window since the first request, each with its title and _NET_WM_STATE, who has
// the X server's input focus, and what the window manager logged meanwhile (scripts/with-session.sh writes its log,
// mutter's with its focus decisions and their times: a request it took late, dropped or overruled).
::testing::AssertionResult activate_window(unsigned long window, std::chrono::milliseconds timeout);

}  // namespace mireva::e2e
