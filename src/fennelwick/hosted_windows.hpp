#pragma once
// What the shell and the account layer use of the hosted mini-app windows, and the guest side: the private
// scheme that serves a window its page and package, and the three commands its page may call.

#include <cstdint>
#include <string>
#include <vector>

#include "api/api_request.hpp"
#include "commands/dispatch.hpp"
#include "platform/host.hpp"

namespace mireva {

struct App;

// Ends the hosted and agent windows of the session that was left (`left_epoch` and older): their entries
// go, their start signals answer false and the windows close. Windows a newer session opened stay.
void revoke_all_hosted_windows(App& app, std::uint64_t left_epoch);

// A hosted window asked to close, or was destroyed: its launch is cancelled (its own presentation only) and
// it leaves the registry; a window asked to close is out before it is destroyed, so the second event finds
// nothing.
void on_hosted_window_event(App& app, const std::string& label, WindowEvent event);

// The private scheme `fennelwick`. The window is the webview that asks, never the URL's host.
void serve_fennelwick_resource(App& app, SchemeRequest request, SchemeResponder respond);
// The fixed guest page and the policy every served resource carries.
const std::string& guest_page_html();
const std::string& guest_content_security_policy();

struct GuestRequestArgs {
    ApiRequest request;
    void read(CommandArgs& in) { read_arg(in, "request", request); }
};

struct GuestReadyArgs {
    bool ready = false;
    void read(CommandArgs& in) { in.read("ready", ready); }
};

// open_fennelwick, list_fennelwick_windows and the guest commands, for the application's table.
std::vector<CommandSpec> hosted_window_commands();

}  // namespace mireva
