#pragma once
// What the shell and the account layer use of the hosted mini-app windows, and the guest side: the private
// scheme that serves a window its page and package, and the three commands its page may call.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_request.hpp"
#include "commands/dispatch.hpp"
#include "platform/host.hpp"

namespace mireva {

struct App;

inline constexpr const char* kGuestRefusedText = "This Fennelwick is not allowed to perform that operation";
inline constexpr const char* kGuestTooLargeText = "The Fennelwick request exceeds the size limit";
inline constexpr std::size_t kGuestBodyCap = 1'048'576;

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

bool is_resource_id(std::string_view text);
bool has_dot_segment(std::string_view path);
bool operations_target_other(const nlohmann::json& operations, std::string_view own_id);
// Nothing when the request may go to the proxy for the mini-app `own_id`; otherwise the refusal text.
Result<void> check_guest_request(const ApiRequest& request, std::string_view own_id);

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
