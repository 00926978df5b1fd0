/*
 * Forwards the end of a session epoch to the application's changed signal.
 */
#include "account/session_events.hpp"

#include "handle/app.hpp"

namespace mireva {

// Passes left_epoch through unchanged, so subscribers learn which session ended, not which one
// began.
void announce_session_change(App& app, std::uint64_t left_epoch) { app.session_events.changed.announce(left_epoch); }

}  // namespace mireva
