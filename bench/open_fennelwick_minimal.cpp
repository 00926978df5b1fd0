// The least a GTK 3 + WebKitGTK program does to open a mini-app window: a new window with a new web view
// (ephemeral, like a hosted window's) on a custom scheme serving the same guest page, guest script, runtime
// and module from memory, and a script-message bridge answering the guest's two commands at once. Timed from
// building the window to the guest's ready report; the first window starts the web process and is left out.
//
// Prints "OPEN minimal <median ms>". Run by bench/open-fennelwick.sh.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "fennelwick/hosted_windows.hpp"
#include "plain_webview.hpp"
#include "platform/embedded_assets.hpp"
#include "testservice/fennelwick_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returned as the fennelwickId in every bootstrap answer, so every window's guest sees the same
// id.
constexpr const char* kBoard = "3f6c1d2e-8a4b-4c5d-9e7f-0a1b2c3d4e5f";
// Injected at document start into the top frame. It gives the guest a core.invoke that posts
// {command, args} as JSON text to the "guest" handler, with missing args sent as an empty object.
// It then parses the reply text that answer() returns.
constexpr const char* kBridge =
    "window.__MIREVA__ = { core: { invoke: (command, args) => window.webkit.messageHandlers.guest"
    ".postMessage(JSON.stringify({ command, args: args ?? {} })).then((text) => JSON.parse(text)) } };";

// State for the whole run, reached from GLib callbacks that get no user data. context and content
// are made once in main and shared by each window. opened counts windows started, the warm-up
// included. started is set in open_window and read when the ready command arrives.
struct Bench {
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string guest_script;
    std::string runtime;
    std::string module;
    int runs = 15;
    int opened = 0;
    GtkWidget* window = nullptr;
    Clock::time_point started;
    std::vector<double> samples;
};

Bench bench;

// The host part is ignored, so every fennelwick-N host gets the same four files. Any other path
// finishes with an empty text/plain answer instead of an error.
void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    const char* javascript = "text/javascript; charset=utf-8";
    if (path == "/index.html") {
        mireva::bench::finish_scheme_request(request, "text/html; charset=utf-8", mireva::guest_page_html());
    } else if (path == "/guest.js") {
        mireva::bench::finish_scheme_request(request, javascript, bench.guest_script);
    } else if (path == "/runtime.mjs") {
        mireva::bench::finish_scheme_request(request, javascript, bench.runtime);
    } else if (path == "/user.mjs") {
        mireva::bench::finish_scheme_request(request, javascript, bench.module);
    } else {
        mireva::bench::finish_scheme_request(request, "text/plain", "");
    }
}

void open_window();

// Runs from an idle callback after answer() has replied, so the old window is destroyed outside
// the message handler. With runs 15, it stops once opened is 16. Window 1 is the warm-up, windows
// 2 to 16 give 15 samples, and the median printed is samples[7] after sorting.
gboolean next_window(gpointer) {
    gtk_widget_destroy(bench.window);
    bench.window = nullptr;
    if (bench.opened > bench.runs) {
        std::sort(bench.samples.begin(), bench.samples.end());
        std::printf("OPEN minimal %.2f\n", bench.samples[bench.samples.size() / 2]);
        std::fflush(stdout);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    open_window();
    return G_SOURCE_REMOVE;
}

// Tells the commands apart by finding the quoted command name in the message text. Any other
// command gets the reply "null". Returning TRUE means the reply is given here.
gboolean answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    gchar* text = jsc_value_to_string(value);
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    std::string result = "null";
    if (message.find("\"fennelwick_bootstrap\"") != std::string::npos) {
        result = std::string("{\"fennelwickId\":\"") + kBoard + "\",\"buildKey\":\"b\",\"runtimeVersion\":\"rt-1\"}";
    } else if (message.find("\"fennelwick_ready\"") != std::string::npos) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - bench.started).count();
        // The first window's time includes starting the web process, so it is not sampled.
        if (bench.opened > 1) bench.samples.push_back(ms);
        g_idle_add(next_window, nullptr);
    }
    // The result goes back as a JavaScript string, which the bridge parses as JSON.
    JSCValue* reply_value = jsc_value_new_string(jsc_value_get_context(value), result.c_str());
    webkit_script_message_reply_return_value(reply, reply_value);
    g_object_unref(reply_value);
    return TRUE;
}

// The clock starts before the view is built, so a sample covers building, loading and the guest's
// bootstrap round trip. Each window gets a new host fennelwick-N, so no two loads share an origin.
void open_window() {
    ++bench.opened;
    bench.started = Clock::now();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bench.context,
                                              "user-content-manager", bench.content, "is-ephemeral", TRUE, nullptr));
    bench.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bench.window), 1100, 760);
    gtk_container_add(GTK_CONTAINER(bench.window), view);
    gtk_widget_show(view);
    gtk_widget_show(bench.window);
    const std::string url = "fennelwick://fennelwick-" + std::to_string(bench.opened) + "/index.html";
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // A missing argument gives 15. A count below 1, or text that atoi reads as 0, becomes 1.
    bench.runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    auto script = mireva::asset_by_name("guest.js");
    if (!script) {
        std::fprintf(stderr, "the guest script is not in the embedded assets\n");
        return 1;
    }
    bench.guest_script = std::move(*script);
    const auto package = mireva::testservice::FennelwickState::mini_app(false);
    bench.runtime = package.runtime;
    bench.module = package.module;

    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    bench.context = webkit_web_context_new();
    // The scheme is registered and marked secure and CORS-enabled in this context before any view
    // loads from it.
    webkit_web_context_set_sandbox_enabled(bench.context, TRUE);
    webkit_web_context_register_uri_scheme(bench.context, "fennelwick", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(bench.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "fennelwick");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "fennelwick");
    bench.content = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(bench.content, bridge);
    webkit_user_script_unref(bridge);
    // The name "guest" matches messageHandlers.guest in the bridge and the ::guest detail of the
    // signal below.
    webkit_user_content_manager_register_script_message_handler_with_reply(bench.content, "guest", nullptr);
    g_signal_connect(bench.content, "script-message-with-reply-received::guest", G_CALLBACK(answer), nullptr);
    // Only the first window opens here, before the loop runs; next_window opens each later one.
    open_window();
    gtk_main();
    return 0;
}
