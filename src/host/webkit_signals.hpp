#pragma once
// The WebKitGTK 4.1 signals the host handles, each with its C signature as the class documents it (the instance
// and the handler's data left out); tests/gui holds each against GLib's own record of the signal.

#include <webkit2/webkit2.h>

#include "gtk/signal.hpp"

namespace mireva::host::webkit_signals {

// The message handler's name is the detail: `script_message_with_reply_received["mireva"]`.
inline constexpr gtk::Signal<WebKitUserContentManager, gboolean(JSCValue*, WebKitScriptMessageReply*)>
    script_message_with_reply_received{"script-message-with-reply-received"};
inline constexpr gtk::Signal<WebKitWebView, void(WebKitLoadEvent)> load_changed{"load-changed"};
inline constexpr gtk::Signal<WebKitWebView, gboolean(WebKitPolicyDecision*, WebKitPolicyDecisionType)> decide_policy{
    "decide-policy"};
inline constexpr gtk::Signal<WebKitWebView, GtkWidget*(WebKitNavigationAction*)> create{"create"};
inline constexpr gtk::Signal<WebKitWebView, gboolean(WebKitPermissionRequest*)> permission_request{
    "permission-request"};
inline constexpr gtk::Signal<WebKitWebContext, void(WebKitDownload*)> download_started{"download-started"};

}  // namespace mireva::host::webkit_signals
