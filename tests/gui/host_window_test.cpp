// The host with real WebKitGTK windows: the page bridge, the access check before the dispatcher, events,
// the navigation filter, new-window denial, the content security policy and main-thread posting.

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gui/gui_harness.hpp"

namespace mireva::test {
namespace {

class HostWindowTest : public ::testing::Test {
protected:
    // Every field of the shared gui() world that a test may change is reset here, because the
    // harness's host and world outlive each test; without this, one test's pages, handlers or
    // recorded events would carry into the next.
    void SetUp() override {
        auto& world = gui();
        world.pages.clear();
        // The page loads /page.js from its own origin, so a policy of script-src 'self' still lets
        // that script run while inline scripts can be blocked; the content security policy test
        // relies on both.
        world.pages["/index.html"] = test_page("<p id=\"text\">page</p><script src=\"/page.js\"></script>");
        SchemeResponse script;
        script.content_type = "text/javascript; charset=utf-8";
        script.body = "window.pageScriptRan = true;";
        world.pages["/page.js"] = script;
        // The default access check admits every command for any label and URL; tests that check
        // refusals replace it with their own.
        world.admit = [](const std::string&, const std::string&, const std::optional<std::string>&) -> Result<void> {
            return success();
        };
        // These are cleared because tests set handlers that capture their own locals by reference;
        // left in place, a later test could call into a finished test's stack.
        world.command = nullptr;
        world.fennelwick = nullptr;
        world.window_events.clear();
        world.prevent_close = false;
    }
    // Closing finishes through the event loop, so the list of labels is polled for up to ten
    // seconds instead of being trusted to empty at once; a leftover window would keep a label such
    // as "main" taken in the next test.
    void TearDown() override {
        for (const auto& label : gui().host->window_labels()) gui().host->close_window(label);
        EXPECT_TRUE(spin_until([] { return gui().host->window_labels().empty(); }, std::chrono::seconds(10)));
    }
};

// The echo arguments mix a quote, a closing script tag, U+2028, a non-ASCII letter and 2^64-1
// carried as text; they must come back equal after a resolve from a detached thread, and a reject
// must reach the page as a plain string.
TEST_F(HostWindowTest, ACommandTravelsToTheCoreAndItsAnswerComesBackUnchanged) {
    gui().command = [](CommandCall call) {
        if (call.name == "echo") {
            // Answered from another thread, as task commands are.
            std::thread([call = std::move(call)]() mutable { call.responder.resolve(call.args); }).detach();
        } else {
            call.responder.reject("This command is only available to the bundled desktop shell.");
        }
    };
    open_test_window("main", kPageUrl);

    auto echoed = evaluate("main",
                           "return await window.__MIREVA__.core.invoke('echo', {text: 'quote\" </script> \\u2028 "
                           "\\u00fc', n: 18446744073709551615n.toString()});");
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ(nlohmann::json::parse(echoed.value()),
              nlohmann::json::parse(R"({"text":"quote\" </script> \u2028 \u00fc","n":"18446744073709551615"})"));

    // The catch returns both typeof and the value, so the test shows the rejection reason is a
    // bare string rather than an Error object.
    auto refused = evaluate("main",
                            "try { await window.__MIREVA__.core.invoke('other'); return 'resolved'; } "
                            "catch (e) { return {type: typeof e, text: e}; }");
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(nlohmann::json::parse(refused.value()),
              nlohmann::json::parse(
                  R"({"type":"string","text":"This command is only available to the bundled desktop shell."})"));
}

TEST_F(HostWindowTest, ACommandWhoseAnswerNeverComesRejectsThePagesPromise) {
    // The dispatcher drops the responder unanswered, on this thread and from another one.
    gui().command = [](CommandCall call) {
        // "here" never touches its responder, so the responder is dropped on the main thread when
        // the call ends; "elsewhere" moves it into a detached thread that destroys it there. Both
        // paths must reject the page's promise with the same text.
        if (call.name == "elsewhere") std::thread([dropped = std::move(call)]() mutable { (void)dropped; }).detach();
    };
    open_test_window("main", kPageUrl);
    for (const char* name : {"here", "elsewhere"}) {
        SCOPED_TRACE(name);
        auto answer = evaluate("main", std::string("try { await window.__MIREVA__.core.invoke('") + name +
                                           "'); return 'resolved'; } catch (e) { return {type: typeof e, text: e}; }");
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(nlohmann::json::parse(answer.value()),
                  nlohmann::json::parse(R"({"type":"string","text":"The command ended without an answer."})"));
    }
}

TEST_F(HostWindowTest, TheCallerIsTheWebviewThatSentTheCommandWithItsCommittedUrl) {
    std::vector<std::pair<std::string, std::optional<std::string>>> seen;
    gui().command = [&](CommandCall call) {
        // The committed URL is looked up from the caller reference at dispatch time; the second
        // window's URL keeps its query string, which the expectations check.
        seen.emplace_back(call.caller.label, gui().host->committed_url(call.caller));
        call.responder.resolve(nullptr);
    };
    open_test_window("one", kPageUrl);
    open_test_window("two", std::string(kPageUrl) + "?view=about");
    // The arguments name "one" while the command comes from "two"; the caller recorded is still
    // "two", so arguments cannot stand in for the sender.
    ASSERT_TRUE(evaluate("two", "return await window.__MIREVA__.core.invoke('who', {label: 'one'});").ok());
    ASSERT_TRUE(evaluate("one", "return await window.__MIREVA__.core.invoke('who');").ok());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "two");
    EXPECT_EQ(seen[0].second, std::string(kPageUrl) + "?view=about");
    EXPECT_EQ(seen[1].first, "one");
    EXPECT_EQ(seen[1].second, kPageUrl);
}

TEST_F(HostWindowTest, ACommandTheAccessCheckRefusesNeverReachesTheDispatcher) {
    bool reached = false;
    gui().command = [&](CommandCall call) {
        reached = true;
        call.responder.resolve(nullptr);
    };
    gui().admit = [](const std::string& key, const std::string& label,
                     const std::optional<std::string>& url) -> Result<void> {
        // The check is given the command name, the caller's label and its committed URL. Only
        // "main" at kPageUrl may call desktop_config, so "about" at the very same URL is refused
        // on its label alone.
        if (key == "desktop_config" && label == "main" && url == kPageUrl) return success();
        return fail("Command " + key + " not allowed by ACL");
    };
    open_test_window("about", kPageUrl);
    auto refused = evaluate("about",
                            "try { await window.__MIREVA__.core.invoke('desktop_config'); return 'resolved'; } "
                            "catch (e) { return e; }");
    ASSERT_TRUE(refused.ok());
    // evaluate returns the page's value as JSON, so the refusal text comes back quoted, and the
    // dispatcher flag stays false.
    EXPECT_EQ(refused.value(), "\"Command desktop_config not allowed by ACL\"");
    EXPECT_FALSE(reached);
}

TEST_F(HostWindowTest, EventsReachOnlyAPageThatListensWithThePayloadIntact) {
    gui().admit = [](const std::string& key, const std::string& label,
                     const std::optional<std::string>&) -> Result<void> {
        // The refusal depends only on the label, so agent-x's event listen, itself sent as the
        // command plugin:event|listen, is refused by the same check.
        if (label == "agent-x") return fail("Command " + key + " not allowed by ACL");
        return success();
    };
    open_test_window("main", kPageUrl);
    open_test_window("about", kPageUrl);
    open_test_window("agent-x", kPageUrl);
    const std::string listen =
        "window.got = []; await window.__MIREVA__.event.listen('ping', (e) => window.got.push(e), {target: "
        "document.title}); return true;";
    ASSERT_TRUE(evaluate("main", "document.title = 'main'; " + listen).ok());
    auto agent_listen = evaluate(
        "agent-x",
        "try { await window.__MIREVA__.event.listen('ping', () => {}); return 'listening'; } catch (e) { return e; }");
    ASSERT_TRUE(agent_listen.ok());
    EXPECT_EQ(agent_listen.value(), "\"Command plugin:event|listen not allowed by ACL\"");
    // The About page listens for another event only, so what reaches it shows the event name is checked.
    ASSERT_TRUE(evaluate("about",
                         "document.title = 'about'; window.got = []; await window.__MIREVA__.event.listen('pong', (e) "
                         "=> window.got.push(e.event), {target: document.title}); return true;")
                    .ok());

    nlohmann::ordered_json payload;
    // The text holds a quote break, a closing script tag and U+2028. A payload pasted into script
    // text unescaped would break or run it; equality after delivery shows it arrived as data.
    payload["text"] = "'); alert(1); (' </script> \u2028";
    payload["epoch"] = 7;
    // Only the first of these three should be delivered: "about" listens for pong, not ping, and
    // "main" does not listen for "other".
    gui().host->emit("main", "ping", payload);
    gui().host->emit("about", "ping", payload);
    gui().host->emit("main", "other", payload);
    // Sentinels: a webview's events arrive in the order they were emitted, so once these are in, the ones
    // emitted before them to the same window have been delivered or dropped.
    nlohmann::ordered_json sentinel;
    sentinel["epoch"] = 8;
    gui().host->emit("about", "pong", sentinel);
    gui().host->emit("main", "ping", sentinel);
    // Because each webview gets its events in emit order, "main" holding two entries means its
    // second must be the sentinel, so "other" was dropped; "about" holding one means the ping sent
    // before pong was dropped.
    ASSERT_TRUE(spin_until([] {
        auto main_got = evaluate("main", "return window.got.length >= 2;");
        auto about_got = evaluate("about", "return window.got.length >= 1;");
        return main_got.ok() && main_got.value() == "true" && about_got.ok() && about_got.value() == "true";
    }));
    auto got = evaluate("main", "return window.got;");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(
        nlohmann::json::parse(got.value()),
        nlohmann::json::parse(R"([{"event":"ping","payload":{"text":"'); alert(1); (' </script> \u2028","epoch":7}},)"
                              R"( {"event":"ping","payload":{"epoch":8}}])"));
    // The About page stores only event names, so a lone "pong" shows the earlier ping never
    // reached its listener.
    EXPECT_EQ(evaluate("about", "return window.got;").value(), R"(["pong"])");
}

TEST_F(HostWindowTest, TheNavigationFilterCancelsOtherPagesAndNewWindowsAreDenied) {
    gui().pages["/other.html"] = test_page("<p>other</p>");
    // The list is shared through a pointer, so the filter's copy held by the host and the test
    // read and write the same vector however long the host keeps the filter.
    auto asked = std::make_shared<std::vector<std::string>>();
    open_test_window("main", kPageUrl, [asked](const std::string& url) {
        asked->push_back(url);
        // rfind from position 0 is a prefix test: only URLs that start with kPageUrl are allowed,
        // so other.html is refused.
        return url.rfind(kPageUrl, 0) == 0;
    });
    ASSERT_TRUE(evaluate("main", "location.href = 'mireva-app://localhost/other.html'; return true;").ok());
    // The host ignores the navigation inside the policy decision that asked the filter, so once the filter
    // has answered nothing of that navigation is left in flight.
    ASSERT_TRUE(spin_until(
        [&] { return std::find(asked->begin(), asked->end(), "mireva-app://localhost/other.html") != asked->end(); },
        std::chrono::seconds(10)))
        << "the filter was never asked";
    // After the refusal the page is still index.html: no part of the navigation to other.html took
    // effect.
    EXPECT_EQ(evaluate("main", "return location.pathname;").value(), "\"/index.html\"");
    EXPECT_EQ(gui().host->committed_url(WebviewRef{"main", 0}), std::nullopt);  // wrong id: another webview

    // The host answers the page's request for a new view with none, synchronously: window.open gives null.
    ASSERT_EQ(evaluate("main", "return window.open('mireva-app://localhost/index.html') === null;").value(), "true");
    // window.open gave no window, so the list of labels still holds only "main".
    EXPECT_EQ(gui().host->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(HostWindowTest, TheContentSecurityPolicyHeaderStopsInlineScripts) {
    gui().pages["/csp.html"] =
        test_page("<script>document.title = 'inline ran';</script><script src=\"/page.js\"></script>");
    open_test_window("main", "mireva-app://localhost/csp.html");
    // A title still reading "test" shows the inline script never ran, and pageScriptRan shows that
    // the same-origin script did, so the policy blocks inline code only.
    EXPECT_EQ(evaluate("main", "return document.title;").value(), "\"test\"");
    EXPECT_EQ(evaluate("main", "return window.pageScriptRan === true;").value(), "true");
}

TEST_F(HostWindowTest, AMessageOverTheSizeOrDepthCapIsRefusedAsTooLarge) {
    int reached = 0;
    gui().command = [&](CommandCall call) {
        ++reached;
        call.responder.resolve(nullptr);
    };
    open_test_window("main", kPageUrl);
    const std::string try_invoke =
        "try { await window.__MIREVA__.core.invoke('echo', ARGS); return 'resolved'; } "
        "catch (e) { return e; }";
    auto with_args = [&](const std::string& args) {
        std::string script = try_invoke;
        // The four-character ARGS placeholder is swapped for each case's arguments before the
        // script is evaluated.
        script.replace(script.find("ARGS"), 4, args);
        return evaluate("main", script);
    };
    struct Case {
        const char* name;
        std::string args;
        const char* answer;
    };
    // The message adds two levels ({"args": ...}) and some bytes around the arguments.
    const Case cases[] = {
        {"deep but within the cap", "{a: JSON.parse('[' .repeat(62) + ']'.repeat(62))}", "\"resolved\""},
        {"one level too deep", "{a: JSON.parse('['.repeat(63) + ']'.repeat(63))}",
         "\"The Mireva request is too large.\""},
        {"brackets inside a text do not count", "{a: '['.repeat(1000)}", "\"resolved\""},
        {"over the size cap", "{a: 'x'.repeat(16 * 1024 * 1024)}", "\"The Mireva request is too large.\""},
    };
    for (const auto& c : cases) {
        auto answer = with_args(c.args);
        ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
        EXPECT_EQ(answer.value(), c.answer) << c.name;
    }
    // Only the two resolved cases reach the dispatcher; messages that are too large are refused
    // before it is called.
    EXPECT_EQ(reached, 2);
}

// A frame inside our page, of our own origin or another, reaches the message handler at most directly; it
// has no bridge and no frame token, so none of its messages becomes a command.
TEST_F(HostWindowTest, OnlyTheTopFrameOfThePageCanSendCommands) {
    std::vector<std::string> reached;
    gui().command = [&](CommandCall call) {
        // The dispatcher records each message's "from" argument, or "?" when it has none, so any
        // frame that got through would be named.
        reached.push_back(call.args.value("from", std::string("?")));
        call.responder.resolve(nullptr);
    };
    SchemeResponse top = test_page(
        "<iframe src=\"/frame.html\"></iframe><iframe src=\"fennelwick://fennelwick-x/frame.html\"></iframe>"
        "<script src=\"/page.js\"></script>");
    // The header lets frames load from the page's own origin and from the fennelwick scheme, so
    // both the same-origin frame and the other-origin frame actually load.
    top.headers = {{"Content-Security-Policy", "default-src 'self'; script-src 'self'; frame-src 'self' fennelwick:"}};
    gui().pages["/index.html"] = top;
    // page.js is replaced with a collector that stores each frame's posted report under that
    // frame's "from" name.
    gui().pages["/page.js"].body =
        "window.frameResults = {}; window.addEventListener('message', (e) => { "
        "window.frameResults[e.data.from] = e.data; });";
    // Each frame tries the bridge, then the handler itself with and without a guessed token.
    auto frame_page = [](const std::string& from) {
        SchemeResponse page;
        page.content_type = "text/html; charset=utf-8";
        // Each frame reports whether it has the bridge, whether it has the message handler,
        // whether its parent's bridge is reachable (a cross-origin access throws and becomes
        // 'blocked'), and the handler's answer to three guessed tokens.
        page.body =
            "<!doctype html><script>(async () => {"
            "const from = '" +
            from +
            "'; const out = {from, bridge: typeof window.__MIREVA__};"
            "const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mireva;"
            "out.handler = !!handler; out.answers = [];"
            "try { out.parentBridge = typeof parent.__MIREVA__; } catch (e) { out.parentBridge = 'blocked'; }"
            "if (handler) for (const token of [undefined, '', '00000000000000000000000000000000']) {"
            "  try { out.answers.push(await handler.postMessage(JSON.stringify({cmd: 'echo', args: {from}, token}))); }"
            "  catch (e) { out.answers.push('threw: ' + e); } }"
            "parent.postMessage(out, '*'); })();</script>";
        return page;
    };
    gui().pages["/frame.html"] = frame_page("own");
    // The other-origin frame is served through the fennelwick scheme handler with the same page
    // body.
    gui().fennelwick = [&](SchemeRequest, SchemeResponder respond) { respond(frame_page("other")); };
    open_test_window("main", kPageUrl);
    // Each evaluate gets one second, so a stalled evaluate cannot use up the whole wait.
    ASSERT_TRUE(spin_until([&] {
        auto done =
            evaluate("main", "return !!(window.frameResults && window.frameResults.own && window.frameResults.other);",
                     std::chrono::seconds(1));
        return done.ok() && done.value() == "true";
    }));
    for (const char* from : {"own", "other"}) {
        auto result = evaluate("main", std::string("return window.frameResults.") + from + ";");
        ASSERT_TRUE(result.ok()) << result.error();
        const auto out = nlohmann::json::parse(result.value());
        EXPECT_EQ(out["bridge"], "undefined") << from;
        // WebKit hands the handler to every frame: the token is what refuses them.
        EXPECT_EQ(out["handler"], true) << from;
        ASSERT_EQ(out["answers"].size(), 3u) << from;
        for (const auto& answer : out["answers"]) {
            // Each reply is the handler's raw JSON refusal, returned to the frame rather than
            // thrown.
            EXPECT_EQ(answer, R"({"ok":false,"error":"Could not identify the calling webview"})")
                << from << " " << out.dump();
        }
    }
    // None of the six frame messages reached the dispatcher.
    EXPECT_TRUE(reached.empty()) << reached.front();
    // The top frame still can.
    ASSERT_TRUE(evaluate("main", "return await window.__MIREVA__.core.invoke('echo', {from: 'top'});").ok());
    EXPECT_EQ(reached, std::vector<std::string>{"top"});
}

TEST_F(HostWindowTest, TheCommittedUrlIsNotTheOneStillLoading) {
    SchemeResponder held;
    // The responder is held rather than answered, so the navigation to the fennelwick page stays
    // in flight and never commits until held is called.
    gui().fennelwick = [&](SchemeRequest, SchemeResponder respond) { held = std::move(respond); };
    std::optional<std::string> seen_while_loading;
    gui().command = [&](CommandCall call) {
        seen_while_loading = gui().host->committed_url(call.caller);
        call.responder.resolve(nullptr);
    };
    open_test_window("main", kPageUrl);
    ASSERT_TRUE(
        evaluate(
            "main",
            "window.__MIREVA__.core.invoke('x'); location.href = 'fennelwick://fennelwick-x/index.html'; return true;")
            .ok());
    // Once the new page's request is held, the navigation has started but not committed, and the
    // URL seen by the command is still the old page's.
    ASSERT_TRUE(spin_until([&] { return static_cast<bool>(held); }));
    EXPECT_EQ(seen_while_loading, kPageUrl);
    auto page = test_page("<p>guest</p>");
    // Answering the held request lets the navigation commit; the wait then confirms that location
    // has moved to the new page.
    held(page);
    ASSERT_TRUE(spin_until([&] {
        auto path = evaluate("main", "return location.href;", std::chrono::seconds(1));
        return path.ok() && path.value() == "\"fennelwick://fennelwick-x/index.html\"";
    }));
}

// Windows are matched by title, and when several share a title the result is true if any one of
// them is mapped.
bool toplevel_mapped(const char* title) {
    bool mapped = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (g_strcmp0(gtk_window_get_title(window), title) == 0)
            mapped = mapped || gtk_widget_get_mapped(GTK_WIDGET(window));
    }
    g_list_free(toplevels);
    return mapped;
}

TEST_F(HostWindowTest, ClosingAWindowAsksTheCoreWhichMayKeepIt) {
    open_test_window("main", kPageUrl);
    open_test_window("about", kPageUrl);
    // The window manager can only ask a mapped window to close.
    gui().host->show_window("main");
    gui().host->show_window("about");
    ASSERT_TRUE(
        spin_until([] { return toplevel_mapped("main") && toplevel_mapped("about"); }, std::chrono::seconds(10)));
    // With prevent_close set, the core answers the close request by keeping the window.
    gui().prevent_close = true;
    for (GList* item = gtk_window_list_toplevels(); item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        // gtk_window_close sends the same delete request a window manager's close button would, so
        // it goes through the host's close handling.
        if (g_strcmp0(gtk_window_get_title(window), "main") == 0) gtk_window_close(window);
    }
    // The close request travels through the window system's event queue; the core's answer is given
    // inside the handler that records it, so once it is recorded the window's fate is decided.
    ASSERT_TRUE(spin_until(
        [] {
            for (const auto& event : gui().window_events) {
                if (event.first == "main" && event.second == WindowEvent::close_requested) return true;
            }
            return false;
        },
        std::chrono::seconds(10)))
        << "the close request never reached the core";
    // "main" survives, and the last recorded event is its close request.
    EXPECT_TRUE(gui().host->window_exists("main"));
    ASSERT_FALSE(gui().window_events.empty());
    EXPECT_EQ(gui().window_events.back().first, "main");
    EXPECT_EQ(gui().window_events.back().second, WindowEvent::close_requested);

    // With prevent_close cleared, closing "about" removes that window while "main", kept earlier,
    // stays open.
    gui().prevent_close = false;
    for (GList* item = gtk_window_list_toplevels(); item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (g_strcmp0(gtk_window_get_title(window), "about") == 0) gtk_window_close(window);
    }
    ASSERT_TRUE(spin_until([] { return !gui().host->window_exists("about"); }));
    EXPECT_TRUE(gui().host->window_exists("main"));
}

// A key typed into the window as the X server hands it to GTK: pressed and released on the focused window.
void type_key(GtkWidget* toplevel, guint keyval) {
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The key code is taken from the first keymap entry for the keyval; the assertion stops the
    // helper if no key on the keymap produces it.
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count));
    const guint16 keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // Each event gets its own reference to the toplevel's GdkWindow, because gdk_event_free
        // releases the window reference it holds.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        // gtk_main_do_event dispatches the event at once, so the key is handled before the next
        // line runs.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

TEST_F(HostWindowTest, KeysHeldForAPageReachItInTheOrderTypedOnceLetThrough) {
    gui().pages["/index.html"] = test_page("<input id=\"field\" autofocus>");
    // hold_keys makes the window keep typed keys back from the page until release_held_keys is
    // called.
    open_test_window("main", kPageUrl, {}, [](WindowSpec& spec) {
        spec.visible = true;
        spec.focused = true;
        spec.hold_keys = true;
    });
    auto* toplevel = static_cast<GtkWidget*>(gui().host->native_window("main"));
    ASSERT_NE(toplevel, nullptr);
    auto field = [] {
        auto value = evaluate("main", "return document.getElementById('field').value;");
        return value.ok() ? nlohmann::json::parse(value.value()).get<std::string>() : "(" + value.error() + ")";
    };
    // The wait for autofocus makes sure the typed keys go to the field and not elsewhere.
    ASSERT_TRUE(spin_until([] {
        auto focused = evaluate("main", "return document.activeElement.id;");
        return focused.ok() && focused.value() == "\"field\"";
    }));

    for (guint key : {GDK_KEY_a, GDK_KEY_b, GDK_KEY_c}) type_key(toplevel, key);
    // Unheld, the first key would have reached the page before this script: the view sends a key on at once and
    // the page takes its messages in order.
    EXPECT_EQ(field(), "");
    // Releasing delivers a, b and c in the order typed, and d, typed after the release, follows
    // them to give "abcd".
    EXPECT_TRUE(gui().host->release_held_keys("main"));
    type_key(toplevel, GDK_KEY_d);
    EXPECT_TRUE(spin_until([&] { return field() == "abcd"; })) << field();
    EXPECT_FALSE(gui().host->release_held_keys("main")) << "the keys were let through once already";
    // A label with no window returns false as well.
    EXPECT_FALSE(gui().host->release_held_keys("elsewhere"));
}

TEST_F(HostWindowTest, PostingRunsAtOnceOnTheMainThreadAndLaterFromOthers) {
    bool ran_inline = false;
    // Called on the main thread, post_to_main runs the closure before it returns.
    EXPECT_TRUE(gui().host->post_to_main([&] { ran_inline = true; }));
    EXPECT_TRUE(ran_inline);

    std::atomic<int> on_main{0};
    // on_main is 0 until the closure runs, then 1 on the main thread or -1 otherwise; it is atomic
    // because the main thread writes it and this thread reads it.
    std::thread worker([&] { gui().host->post_to_main([&] { on_main = gui().host->is_main_thread() ? 1 : -1; }); });
    worker.join();
    ASSERT_TRUE(spin_until([&] { return on_main.load() != 0; }));
    EXPECT_EQ(on_main.load(), 1);
}

}  // namespace
}  // namespace mireva::test
