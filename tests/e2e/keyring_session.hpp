#pragma once
// The test session's gnome-keyring as a person meets it: its default collection locked, and the unlock dialog
// that the system prompter shows when a program asks to unlock it.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include <libsecret/secret.h>

#include "e2e/x11_probe.hpp"

namespace mireva::e2e {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The session's Secret Service with its collections loaded; null when none answers.
std::unique_ptr<SecretService, GObjectUnref> secret_service();
std::unique_ptr<SecretCollection, GObjectUnref> default_collection(SecretService* service);
// Locks the default collection; true once it is locked.
bool lock_default_collection();

// The process of the system prompter, once it has claimed its name on the bus.
std::optional<pid_t> prompter_pid();
// Services that the bus starts on demand (the prompter among them) see the bus's own environment, which may
// predate the display of the session; hands them the display as a desktop session does at login.
bool share_display_with_activated_services();
// The prompter's unlock dialog once it is on screen, other than those already seen (a dialog whose caller has
// gone may stay a while); nothing when none appeared within the timeout.
std::optional<X11Window> wait_for_unlock_dialog(X11Probe& probe, std::chrono::milliseconds timeout,
                                                const std::set<unsigned long>& already_seen = {});

}  // namespace mireva::e2e
