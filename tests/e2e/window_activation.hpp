#pragma once
// Turning to a window as a person does in a task bar, on a desktop with a window manager, and telling what
// happened when the window did not come to have the keyboard: the window manager never made it active (it took the
// request late or dropped it), or it did and the keyboard was taken from it again.

#include <chrono>

#include <gtest/gtest.h>

#include "e2e/window_manager_watch.hpp"

namespace mireva::e2e {

// Turns to the window as a person does in a task bar: asks the window manager to make it active (as a pager asks,
// `xdotool windowactivate`) and, while it has not once been active, asks again as a person clicks again when a click
// had no effect: a second after the last request, once the window manager has answered a request sent after it (one
// that answers nothing has not read the last one yet). Waits until the window is active, for at most `bound` of the
// time in which the window manager answered (DesktopWait). Only the window manager is asked: the focus is never set
// around it. Once active, the window must keep the keyboard for a moment: a window that became active and lost the
// keyboard again is not asked for again, since something took the keyboard from the window the person chose, and
// that is the failure.
// A failure tells what happened: what the window manager answered meanwhile (a frozen one is named as such, with how
// long it answered nothing), when each request was sent, the window asked for and every change of the active window
// since the first request, each with its title and _NET_WM_STATE, who has the X server's input focus, and what the
// window manager logged meanwhile (scripts/with-session.sh writes its log, mutter's with its focus decisions and
// their times: a request it took late, dropped or overruled).
::testing::AssertionResult activate_window(const WindowManagerWatch& window_manager, unsigned long window,
                                           std::chrono::milliseconds bound);

}  // namespace mireva::e2e
