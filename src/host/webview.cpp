// Webviews: their settings and website data, the page bridge (commands in, events out), the navigation
// filter, refused new windows, permission requests and downloads, and scripts run by tests and benchmarks.

#include <string_view>
#include <utility>

#include "host/host_internals.hpp"
#include "host/page_bridge.hpp"
#include "platform/page_message.hpp"

namespace mireva::host {

namespace {

// Written around the value's own text: putting the value into an envelope object would copy all of it.
std::string envelope_ok(const nlohmann::ordered_json& value) {
    // Example: a value of [1,"a"] gives {"ok":true,"value":[1,"a"]}. The replace handler puts
    // U+FFFD for invalid UTF-8 in strings instead of throwing, so any value can be answered.
    std::string text = "{\"ok\":true,\"value\":";
    text += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += '}';
    return text;
}

// Built as an object so the text is escaped as JSON; the bridge's answer() throws envelope.error,
// which becomes the page promise's rejection.
std::string envelope_error(const std::string& text) {
    nlohmann::ordered_json envelope;
    envelope["ok"] = false;
    envelope["error"] = text;
    return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void ScriptReplyUnref::operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }

// The answer to one page command. Its value is made in the context of the message's value, the one WebKit
// reads the answer in: WebKit makes that context for the messages and it lives as long as references to it
// do, so the sink holds one until the answer has been sent. Every reference is released on the main thread,
// by the closure that sends the answer: a context finalized on another thread takes its virtual machine down
// there while the main thread runs JavaScriptCore, and WebKit may still hand the main thread its next message
// in that context.
class ScriptReplySink final : public CommandResponder::Sink {
public:
    // Keeps the context the message came in and a reference to the reply; deliver() moves both
    // into the closure that answers.
    ScriptReplySink(GtkHost* host, WebKitScriptMessageReply* reply, JSCContext* context)
        : host_(host),
          held_{gtk::ObjectRef<JSCContext>::take(context),
                std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>(webkit_script_message_reply_ref(reply))} {}
    // deliver() moves held_ out, so a reply still here means neither resolve nor reject ran; the
    // page then gets this error instead of a promise that never settles.
    ~ScriptReplySink() override {
        if (held_.reply) deliver(envelope_error("The command ended without an answer."));
    }

    void resolve(nlohmann::ordered_json value) override { deliver(envelope_ok(value)); }
    void reject(std::string text) override { deliver(envelope_error(text)); }

private:
    // Owned by the posted closure. The closure sends the answer and releases both references; they are left
    // here only when the closure was dropped unrun, and kept by the host when that happens off the main thread.
    struct Pending {
        Pending(GtkHost* h, HeldReply r, std::string t) : host(h), held(std::move(r)), text(std::move(t)) {}
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        GtkHost* host;
        HeldReply held;
        std::string text;
        // The closure empties held, so references left here mean it never ran: on the main thread
        // they go with this object, elsewhere the host keeps them until it is destroyed.
        ~Pending() {
            if (held.reply && !host->is_main_thread()) host->keep_reply_until_destroyed(std::move(held));
        }
    };

    void deliver(std::string text) {
        // The answer always goes out on the main thread, whichever thread resolved the command;
        // the text is the envelope the bridge's answer() parses.
        host_->post_to_main([pending = std::make_shared<Pending>(host_, std::move(held_), std::move(text))] {
            g_assert(pending->host->is_main_thread());
            // Moved into a local so both references are released when the closure returns, on the
            // main thread, and Pending's destructor finds nothing left.
            const HeldReply held = std::move(pending->held);
            const auto value =
                gtk::ObjectRef<JSCValue>::adopt(jsc_value_new_string(held.context.get(), pending->text.c_str()));
            webkit_script_message_reply_return_value(held.reply.get(), value.get());
        });
    }

    GtkHost* host_;
    HeldReply held_;
};

// Called from any thread by Pending's destructor, hence the lock.
void GtkHost::keep_reply_until_destroyed(HeldReply held) {
    std::lock_guard lock(post_mutex_);
    kept_replies_.push_back(std::move(held));
}

// Swapped out under the lock so the references are dropped outside it; any that are left must go
// on the main thread, which the assertion holds when there are any.
void GtkHost::release_kept_replies() {
    std::vector<HeldReply> kept;
    {
        std::lock_guard lock(post_mutex_);
        kept.swap(kept_replies_);
    }
    if (kept.empty()) return;
    g_assert(is_main_thread());
    // Released as `kept` goes, here on the main thread.
}

// Runs for every load event: FINISHED reports the page to the page_loaded hook (an empty text when
// the view has no URI), COMMITTED records the new document's URL.
void GtkHostCallbacks::load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkHost::Window* window) {
    if (event == WEBKIT_LOAD_FINISHED && window->host->options_.page_loaded) {
        const gchar* uri = webkit_web_view_get_uri(view);
        window->host->options_.page_loaded(*window->host, window->label, uri != nullptr ? uri : "");
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    // committed_url feeds the access check in handle_page_message and committed_url();
    // listened_events is what emit() checks before delivering.
    window->committed_url = uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
    // A new document starts without listeners.
    window->listened_events.clear();
}

// Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default.
gboolean GtkHostCallbacks::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         GtkHost::Window* window) {
    // Requests for a new window are ignored in every window, whatever its settings.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A response the view cannot show would become a download.
        if (window->refuse_requests &&
            !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Without a filter the window keeps WebKit's default; with one, a request with no URI is
    // ignored as well as any the filter refuses.
    if (!window->allow_navigation) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr && window->allow_navigation(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Returning no view means WebKit opens no new window for the page.
GtkWidget* GtkHostCallbacks::create_web_view(WebKitWebView*, WebKitNavigationAction*) { return nullptr; }

static bool is_own_page_uri(const char* uri) {
    static constexpr std::string_view kOwnOrigin = "mireva-app://localhost/";
    return uri != nullptr && std::string_view(uri).substr(0, kOwnOrigin.size()) == kOwnOrigin;
}

// User-media requests are always answered here; other requests are denied only in windows that
// refuse requests, and otherwise left to WebKit.
gboolean GtkHostCallbacks::permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                              GtkHost::Window* window) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        // Voice input: the microphone, for our own page, in a window made for it. Never a camera or a screen.
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // A request for audio and video together is refused, not trimmed to audio.
        const bool audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                !webkit_user_media_permission_is_for_video_device(media);
        // The URI checked is the view's current page, so a microphone window showing any other
        // origin gets a denial.
        if (window->microphone && !window->refuse_requests && audio_only &&
            is_own_page_uri(webkit_web_view_get_uri(view)))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }
    if (!window->refuse_requests) return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
}

// Downloads with no view, or whose view the host does not know, go on; only those of a window that
// refuses requests are cancelled.
void GtkHostCallbacks::download_started(WebKitWebContext*, WebKitDownload* download, GtkHost* self) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkHost::Window* window = view != nullptr ? self->find_by_view(view) : nullptr;
    if (window != nullptr && window->refuse_requests) webkit_download_cancel(download);
}

gboolean GtkHostCallbacks::page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        GtkHost::Window* window) {
    g_assert(window->host->is_main_thread());
    // The sink exists before any check, so every path below answers the page: by reject, by the
    // handler, or by the sink's destructor.
    auto sink = std::make_unique<ScriptReplySink>(window->host, reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        sink->reject(kMalformedPageMessageText);
        // TRUE tells WebKit this handler answers the reply, now or later through the sink.
        return TRUE;
    }
    const gtk::CharPtr text(jsc_value_to_string(value));
    // A null string from JSC is passed on as empty text.
    std::string message = text ? text.get() : "";
    window->host->handle_page_message(window, message, std::move(sink));
    return TRUE;
}

void GtkHostCallbacks::script_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the callback evaluate_script allocated, so it is freed on every path out of here.
    std::unique_ptr<std::function<void(Result<std::string>)>> done(
        static_cast<std::function<void(Result<std::string>)>*>(data));
    // Asynchronous results come back on the thread whose main context started the call, the main thread.
    g_assert(g_main_context_is_owner(g_main_context_default()));
    gtk::ErrorPtr error;
    std::string text;
    {
        const auto value = gtk::ObjectRef<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, gtk::ErrorOut(error)));
        if (!value) {
            (*done)(fail(error ? error->message : "script failed"));
            return;
        }
        const gtk::CharPtr json(jsc_value_to_json(value.get(), 0));
        // A null from jsc_value_to_json is answered as the text "null".
        text = json ? json.get() : "null";
    }
    // The JavaScript value is released before the answer goes: answering can close the window, and with it the
    // context the value belongs to.
    (*done)(std::move(text));
}

WebKitWebView* build_webview(GtkHost::Window& window, WebKitWebContext* context, const WindowSpec& spec) {
    // Each window gets its own content manager, so its bridge script, message handler and frame
    // token stay with its view.
    window.content_manager = gtk::ObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content_manager = window.content_manager.get();
    if (spec.bridge != WindowBridge::none) {
        // The frame token is spliced into the script; read_page_message checks messages against
        // the same window.frame_token.
        const std::string script = spec.bridge == WindowBridge::guest ? guest_bridge_script(window.frame_token)
                                                                      : page_bridge_script(window.frame_token);
        // An empty bridge_world means the page's own world; the message handler is registered in
        // the same world the script runs in, or the script would find no handler and stop.
        const char* world = spec.bridge_world.empty() ? nullptr : spec.bridge_world.c_str();
        WebKitUserScript* bridge =
            world == nullptr ? webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                             : webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                                nullptr, nullptr);
        webkit_user_content_manager_add_script(content_manager, bridge);
        webkit_user_script_unref(bridge);
        webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, kMessageHandlerName,
                                                                               world);
        // The handler's name is the signal's detail, so only messages to that handler reach
        // page_message.
        window.connections.connect(content_manager,
                                   webkit_signals::script_message_with_reply_received[kMessageHandlerName],
                                   GtkHostCallbacks::page_message, &window);
    }

    const auto settings = gtk::ObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), spec.clipboard_access ? TRUE : FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // Media streams are on only in microphone windows; permission_request still decides each
    // request.
    webkit_settings_set_enable_media_stream(settings.get(), window.microphone ? TRUE : FALSE);
    if (window.microphone && window.host->options().mock_capture_devices)
        g_object_set(settings.get(), "enable-mock-capture-devices", TRUE, nullptr);

    // An ephemeral view gets a website data manager of its own that writes nothing to disk.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content_manager, "settings", settings.get(), "is-ephemeral",
                                              spec.ephemeral_data ? TRUE : FALSE, nullptr));
    // On failure the window keeps its content manager but no view; the caller sees the null.
    if (view == nullptr) return nullptr;
    window.view = WEBKIT_WEB_VIEW(view);
    // With the drag destination unset, nothing can be dropped on the view.
    if (!spec.file_drops) gtk_drag_dest_unset(view);
    window.connections.connect(view, webkit_signals::load_changed, GtkHostCallbacks::load_changed, &window);
    window.connections.connect(view, webkit_signals::decide_policy, GtkHostCallbacks::decide_policy, &window);
    window.connections.connect(view, webkit_signals::create, GtkHostCallbacks::create_web_view);
    window.connections.connect(view, webkit_signals::permission_request, GtkHostCallbacks::permission_request, &window);
    return window.view;
}

std::optional<std::string> GtkHost::committed_url(const WebviewRef& webview) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(webview.label);
    // The id check makes a reference to an earlier window with the same label get nothing rather
    // than the newer window's URL.
    if (window == nullptr || window->id != webview.id) return std::nullopt;
    return window->committed_url;
}

bool GtkHost::emit(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
    // Serialised on the caller's thread, so the closure carries only text; the result tells
    // whether the post was accepted.
    std::string payload_text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return post_to_main([this, label, event, payload_text = std::move(payload_text)] {
        Window* window = find(label);
        // Nothing is sent to a window that is gone, or to a page that has not listened since its
        // last commit.
        if (window == nullptr || !window->listened_events.contains(event)) return;
        // The a{sv} dictionary gives kDeliverEventScript its named arguments event, payload and
        // target; the payload stays a string argument that deliver() parses, never script source.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
        g_variant_builder_add(&builder, "{sv}", "target", g_variant_new_string(label.c_str()));
        webkit_web_view_call_async_javascript_function(window->view, kDeliverEventScript, -1,
                                                       g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
    });
}

void GtkHost::evaluate_script(const std::string& label, const std::string& script,
                              std::function<void(Result<std::string>)> done) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) {
        done(fail("No window labelled " + label));
        return;
    }
    // Heap-allocated because it crosses the C callback; script_done takes it back.
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, GtkHostCallbacks::script_done,
                                                   callback);
}

void GtkHost::handle_page_message(Window* window, const std::string& text,
                                  std::unique_ptr<CommandResponder::Sink> sink) {
    // The responder is made first, so each early return below answers the page.
    CommandResponder responder(std::move(sink));
    // Parsed against this window's frame token; any failure's text is the rejection.
    auto message = read_page_message(text, window->frame_token);
    if (!message) {
        responder.reject(message.error());
        return;
    }
    const std::string key = std::move(message->command);
    nlohmann::json arguments = std::move(message->arguments);

    // With no admit hook set, every command is refused.
    if (!handlers_.admit) {
        responder.reject("Command " + key + " not allowed by ACL");
        return;
    }
    if (auto admitted = handlers_.admit(key, window->label, window->committed_url); !admitted) {
        responder.reject(admitted.error());
        return;
    }
    // Listening passes admit like any command, then is kept by the host itself: it only changes
    // which events emit() sends this window, and answers null.
    if (key == "plugin:event|listen" || key == "plugin:event|unlisten") {
        auto event = arguments.is_object() ? arguments.find("event") : arguments.end();
        if (!arguments.is_object() || event == arguments.end() || !event->is_string()) {
            responder.reject("Command " + key + ": argument event is missing or is not a text.");
            return;
        }
        if (key == "plugin:event|listen")
            window->listened_events.insert(event->get<std::string>());
        else
            window->listened_events.erase(event->get<std::string>());
        responder.resolve(nullptr);
        return;
    }
    // Other commands need an object of arguments; listen and unlisten had their own check above.
    if (!arguments.is_object()) {
        responder.reject("Command " + key + ": arguments must be an object.");
        return;
    }
    CommandCall call{key, WebviewRef{window->label, window->id}, std::move(arguments), std::move(responder)};
    // A missing command handler, or one returning false for the key, answers "not found";
    // otherwise the handler owns the responder inside call.
    if (!handlers_.command || !handlers_.command(call)) call.responder.reject("Command " + key + " not found");
}

}  // namespace mireva::host
