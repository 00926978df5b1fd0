// A test build of Mireva Desktop for the end-to-end account tests: the real application, given the local
// test service's CA and host name in code, and a driver that calls commands from the main window's page
// exactly as the page does (window.__MIREVA__.core.invoke) and prints every answer on standard output.
//
//   mireva-desktop-e2e --test-ca=<file> --test-port=<port> [--test-host=<name>:<port>]... [--test-watchdog-ms=<n>]
//                      [--test-finish-wait-ms=<n>] [--watch-page] [--step=<step>]... [other arguments]
//
// --test-watchdog-ms sets how long start-up waits before it shows the main window (20 s in the application);
// --test-finish-wait-ms how long a launch presentation may take to finish once its window's page is ready (8 s in
// the application): shorter than a presentation takes, it plays a machine so busy that it draws the window slowly.
// --test-exit-delay-ms keeps the process that long after the application has ended (a copy slow to end).
// --test-port maps api.test to the test service; --test-host maps a further name (a second deployment on
// its own port). A step is "invoke <command> [<JSON arguments>]", or "poll <command>", which repeats the
// command every quarter second until it answers something other than null (or fails), for at most 120 s (a busy machine
// can take a minute to start a second process); "listen <event>" starts keeping the main page's payloads of that event,
// and "wait <event>" answers the first one kept (polled like "poll"). The JSON text "$desktopEpoch" in arguments is the
// signed-in profile's session epoch. Each answer is printed as one line "answer <n> <{"ok":true,"value":...} or
// {"ok":false,"error":"..."}>"; "done" follows the last one and the application quits (the exit event, as any quit).
// "start <command> [<JSON arguments>]" calls the command without awaiting its answer (its line answers null at once),
// and "pause" answers null once the process gets SIGUSR2, so a test can quit the application while a command is still
// in flight: by SIGTERM during the pause, or by SIGUSR2, which lets the steps end (each SIGUSR2 ends one pause).
// "collect" answers the envelope of the oldest started command not collected yet, once it has answered.
// Hosted windows: "set-start-wait <ms>" sets how long an open waits for its guest from then on; "scheme <path>" asks
// the application's handler of the private scheme for the path on behalf of every hosted window's webview this
// process has loaded, also of windows closed since ({"<label>": <status>, ...}); every page a hosted window loaded is
// printed as "loaded <label> <url>". Without steps it runs like the application. The options are taken out before the
// application sees its arguments, so a later launch (the browser opening a redirect) is plain.
//
// --watch-menu reads, never changes, the application menu four times a second: "menu <json>" whenever the
// installed application submenu changes (its items as the model holds them), and "screen <json>" whenever
// what a user can click changed: the launcher panel's window, its settings and agent buttons and its carousel's cards
// in root coordinates, the error and the notice the panel shows (its "error" and "notice", null when none), and every
// item of every menu on screen by its id (selected: under the pointer or the keyboard's choice).
// --watch-accessories prints where the native accessories of hosted windows are (AccessoryWatcher below);
// --watch-launch prints "launch-overlay <n>" whenever the number of launch presentations on screen changes.
// --test-mock-capture gives the web views WebKit's mock microphone; --test-trust-certificate=<PEM file>@<host>
// has them accept that certificate from that host (the test service as a storage host the page uploads to).
//
// --watch-page only reads the main page: four times a second it prints "page <json>" whenever what the page
// has painted changed, with the page's visible text, where its sign-in button is, and where each of its
// controls is (by accessible name, else text: {x, y, enabled}, in page pixels; "origin" is where the page's top
// left corner is on the screen) and what the message field holds, so that a
// test can click and type like a user would (the page's own code does the rest). The About window's page, once
// it opens, is read the same way and printed as "about-page <json>", and an agent window's as "agent-page <json>".
// --record-page-screens prints every account screen the main page showed, painted or not ("page-screens", see
// ScreenRecorder); --test-hold-deployment-switch=<file> holds each deployment change once its new selection is saved,
// before the account service moves, printing "deployment-switch-held", until the file exists.
//
// Self-update: --test-update-host=<name> and --test-update-key=<PEM public key file> give the updater a feed
// and a release key of its own, --test-update-first-check-ms=<n> when its first check runs; --watch-update
// prints "update <status JSON> <running version> enabled|disabled" whenever that changes, and
// --test-install-when-ready starts the install once an update is ready, and --test-fail-after-swap makes the
// check of the swapped-in folder fail, so the install is undone; --test-relaunch-shell=<path> runs the relaunch
// script with that shell (a missing one makes the desktop restart the new copy); --test-update-port=<port> sends the
// feed's requests (whose URLs name no port) to that local port. --test-output=<file> appends standard output to the
// file. MIREVA_E2E_ARGUMENTS (arguments separated by newlines) is read before the command line, so a copy relaunched by
// the updater, which gets no arguments, is a test build too.
//
// --test-fault-at-exit=<fault> commits a fault once the application's run has returned, as the process quits:
// "use-after-free" (a read of freed memory), "signed-overflow" (an int added past its largest value), "wild-read"
// (a read of an address nothing is mapped at), for the tests that a sanitized run fails on what its sanitizers
// report, also at quit; or "abort" (the end of a failed main-thread check, g_error or std::terminate), for the
// tests that an abort while quitting fails the test that ended the application, in every build.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include <execinfo.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/process/application_main.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "fennelwick/hosted_windows.hpp"
#include "handle/app.hpp"
#include "notch/notch_panel_gtk.hpp"
#include "platform/host.hpp"
#include "platform/menu_bar.hpp"
#include "updater/update_worker.hpp"
#include "updater/updater_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Calls the watcher's look() on the main loop every `interval_ms` for as long as the process runs (the
// watchers live as long as the process).
template <class Watcher>
void look_every(guint interval_ms, Watcher* watcher) {
    g_timeout_add(
        interval_ms,
        [](gpointer self) -> gboolean {
            static_cast<Watcher*>(self)->look();
            return G_SOURCE_CONTINUE;
        },
        watcher);
}

struct Step {
    enum class Kind { invoke, listen, wait, start, pause, collect, start_wait, scheme };
    Kind kind = Kind::invoke;
    bool poll = false;
    std::string command;  // or the event
    std::string args = "{}";
};

std::optional<Step> parse_step(const std::string& text) {
    Step step;
    std::string rest;
    if (text.rfind("invoke ", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("poll ", 0) == 0) {
        step.poll = true;
        rest = text.substr(5);
    } else if (text.rfind("listen ", 0) == 0) {
        step.kind = Step::Kind::listen;
        rest = text.substr(7);
    } else if (text.rfind("start ", 0) == 0) {
        step.kind = Step::Kind::start;
        rest = text.substr(6);
    } else if (text == "pause") {
        step.kind = Step::Kind::pause;
        return step;
    } else if (text == "collect") {
        step.kind = Step::Kind::collect;
        return step;
    } else if (text.rfind("set-start-wait ", 0) == 0) {
        step.kind = Step::Kind::start_wait;
        step.command = text.substr(15);
        if (step.command.empty() || step.command.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return step;
    } else if (text.rfind("scheme /", 0) == 0) {
        step.kind = Step::Kind::scheme;
        step.command = text.substr(7);
        return step;
    } else if (text.rfind("wait ", 0) == 0) {
        step.kind = Step::Kind::wait;
        step.poll = true;
        rest = text.substr(5);
    } else {
        return std::nullopt;
    }
    const auto space = rest.find(' ');
    step.command = rest.substr(0, space);
    if (space != std::string::npos) step.args = rest.substr(space + 1);
    if (step.command.empty() || !nlohmann::json::accept(step.args)) return std::nullopt;
    return step;
}

class Driver {
public:
    explicit Driver(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // SIGUSR2 ends a pause; one that comes before the pause is kept for it.
    void resume() {
        if (!paused_) {
            resume_asked_ = true;
            return;
        }
        paused_ = false;
        answered(std::string(R"({"ok":true,"value":null})"));
    }

    void set_app(mireva::App& app) { app_ = &app; }

    void page_loaded(mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        if (label.rfind("fennelwick-", 0) == 0) {
            hosted_labels_.insert(label);
            std::printf("loaded %s %s\n", label.c_str(), url.c_str());
            std::fflush(stdout);
        }
        if (started_ || steps_.empty() || label != "main" || url.rfind("mireva-app://localhost/", 0) != 0) return;
        started_ = true;
        host_ = &host;
        begin_step();
    }

private:
    void begin_step() {
        if (next_ == steps_.size()) {
            std::printf("done\n");
            std::fflush(stdout);
            host_->quit();
            return;
        }
        deadline_ = Clock::now() + std::chrono::seconds(120);
        attempt();
    }

    // The text "$desktopEpoch" in a step's arguments stands for the signed-in profile's session epoch, which
    // a test cannot know before the application has signed in.
    static std::string with_epoch(std::string args) {
        static const std::string placeholder = "\"$desktopEpoch\"";
        const std::string epoch = "(await window.__MIREVA__.core.invoke(\"auth_status\", {}))?.desktopEpoch";
        for (auto at = args.find(placeholder); at != std::string::npos;
             at = args.find(placeholder, at + epoch.size())) {
            args.replace(at, placeholder.size(), epoch);
        }
        return args;
    }

    void attempt() {
        const Step& step = steps_[next_];
        if (step.kind == Step::Kind::pause) {
            if (!resume_asked_) {
                paused_ = true;
                return;
            }
            resume_asked_ = false;
            return answered(std::string(R"({"ok":true,"value":null})"));
        }
        if (step.kind == Step::Kind::start_wait || step.kind == Step::Kind::scheme) return answered(hosted_step(step));
        if (step.kind == Step::Kind::collect) {
            static constexpr const char* kCollect =
                "const started = (window.__e2eStarted ?? []).shift();"
                "return started ? await started : { ok: false, error: 'nothing started' };";
            host_->evaluate_script("main", kCollect,
                                   [this](mireva::Result<std::string> answer) { answered(std::move(answer)); });
            return;
        }
        // Test input only: the command or event name as a JSON string literal, the arguments as a JSON object.
        const std::string name = nlohmann::json(step.command).dump();
        std::string call;
        switch (step.kind) {
            case Step::Kind::invoke:
                call = "await window.__MIREVA__.core.invoke(" + name + ", " + with_epoch(step.args) + ")";
                break;
            case Step::Kind::listen:
                call = "await (async () => { const kept = (window.__e2eEvents = window.__e2eEvents || {}); kept[" +
                       name + "] = []; " + "await window.__MIREVA__.event.listen(" + name + ", (e) => kept[" + name +
                       "].push(e.payload)); return null; })()";
                break;
            case Step::Kind::wait: call = "(window.__e2eEvents?.[" + name + "] ?? [])[0] ?? null"; break;
            case Step::Kind::start:
                // Kept settled as an answer envelope for "collect".
                call = "((window.__e2eStarted = window.__e2eStarted || []).push(window.__MIREVA__.core.invoke(" + name +
                       ", " + with_epoch(step.args) +
                       ").then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))), "
                       "null)";
                break;
            case Step::Kind::pause:
            case Step::Kind::collect:
            case Step::Kind::start_wait:
            case Step::Kind::scheme: break;
        }
        const std::string script = "try { return { ok: true, value: " + call +
                                   " }; } catch (error) { return { ok: false, error: String(error) }; }";
        host_->evaluate_script("main", script,
                               [this](mireva::Result<std::string> answer) { answered(std::move(answer)); });
    }

    // The hosted window steps, answered at once on the main thread.
    std::string hosted_step(const Step& step) {
        if (app_ == nullptr || !app_->fennelwick) return R"({"ok":false,"error":"no Fennelwick host"})";
        if (step.kind == Step::Kind::start_wait) {
            app_->fennelwick->start_wait = std::chrono::milliseconds(std::atoll(step.command.c_str()));
            return R"({"ok":true,"value":null})";
        }
        // What the scheme's handler answers each webview, as WebKit would hand it the request: the webview's
        // label, never the URL's host, names the window.
        nlohmann::json statuses = nlohmann::json::object();
        for (const std::string& label : hosted_labels_) {
            mireva::SchemeRequest request;
            request.uri = "fennelwick://" + label + step.command;
            request.path = step.command;
            request.method = "GET";
            request.webview_label = label;
            int status = 0;
            mireva::serve_fennelwick_resource(*app_, request,
                                              [&status](mireva::SchemeResponse response) { status = response.status; });
            statuses[label] = status;
        }
        return nlohmann::json{{"ok", true}, {"value", statuses}}.dump();
    }

    void answered(mireva::Result<std::string> answer) {
        const Step& step = steps_[next_];
        std::string line =
            answer ? *answer : nlohmann::json{{"ok", false}, {"error", "script: " + answer.error()}}.dump();
        if (step.poll && answer) {
            auto envelope = nlohmann::json::parse(*answer, nullptr, false);
            const bool keep_polling =
                envelope.is_object() && envelope.value("ok", false) && envelope["value"].is_null();
            if (keep_polling && Clock::now() < deadline_) {
                g_timeout_add(
                    250,
                    [](gpointer self) -> gboolean {
                        static_cast<Driver*>(self)->attempt();
                        return G_SOURCE_REMOVE;
                    },
                    this);
                return;
            }
        }
        std::printf("answer %zu %s\n", next_, line.c_str());
        std::fflush(stdout);
        ++next_;
        begin_step();
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    bool started_ = false;
    bool paused_ = false;
    bool resume_asked_ = false;
    mireva::host::GtkHost* host_ = nullptr;
    mireva::App* app_ = nullptr;
    std::set<std::string> hosted_labels_;
    Clock::time_point deadline_;
};

// Reads, never changes, one window's page (the first whose label is `label`, or starts with it when
// `label_prefix`): its visible text, its controls' places in page pixels and the message field's text.
class PageWatcher {
    template <class Watcher>
    friend void look_every(guint, Watcher*);

public:
    PageWatcher(std::string label, std::string prefix, bool label_prefix = false)
        : label_(std::move(label)), prefix_(std::move(prefix)), label_prefix_(label_prefix) {}

    void page_loaded(mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        const bool ours = label_prefix_ ? label.rfind(label_, 0) == 0 : label == label_;
        if (host_ != nullptr || !ours || url.rfind("mireva-app://localhost/", 0) != 0) return;
        host_ = &host;
        label_ = label;
        look_every(250, this);
    }

private:
    void look() {
        if (looking_) return;
        looking_ = true;
        // Read after two animation frames, so what is reported has also been painted (a hidden window
        // paints nothing, so nothing is reported until it shows).
        static constexpr const char* kScript =
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "const controls = {};"
            "for (const el of document.querySelectorAll('button, textarea, input, [role=button]')) {"
            "  const name = (el.getAttribute('aria-label') || el.textContent || '').trim();"
            "  if (!name || name.length > 60 || controls[name] || el.getClientRects().length === 0) continue;"
            "  const box = el.getBoundingClientRect();"
            "  controls[name] = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2),"
            "    enabled: !el.disabled && el.getAttribute('aria-disabled') !== 'true' };"
            "}"
            "const signIn = controls['Sign in with Mireva'];"
            "const field = document.querySelector('textarea[aria-label=Message]');"
            // The mouse buttons released on the page so far. The web view hands mouse and key events to the
            // page on separate queues, so a click can reach the page after keys pressed later: a test waits
            // for its click here before it types.
            "if (window.__mirevaReleases === undefined) {"
            "  window.__mirevaReleases = 0;"
            "  window.addEventListener('mouseup', () => { window.__mirevaReleases += 1; }, true);"
            "}"
            // What has the caret: where a person's next key goes, which a control merely shown does not say.
            "const focusedName = () => {"
            "  const el = document.activeElement;"
            "  if (!el || el === document.body) return null;"
            "  return (el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.tagName).trim();"
            "};"
            // How far a chat's transcript is from its bottom, measured on the page (not from the scroll
            // position, whose origin depends on the transcript's layout).
            "const scroller = document.querySelector('[data-testid=transcript]');"
            "let transcript = null;"
            "if (scroller && scroller.firstElementChild) {"
            "  const view = scroller.getBoundingClientRect();"
            "  const content = scroller.firstElementChild.getBoundingClientRect();"
            "  transcript = { overflows: scroller.scrollHeight > scroller.clientHeight,"
            "    gap: Math.round(content.bottom - (view.top + scroller.clientHeight)) };"
            "}"
            "return { text: document.body.innerText, signIn: signIn && signIn.enabled ? { x: signIn.x, y: signIn.y } "
            ": null, controls, field: field ? field.value : null, focus: focusedName(),"
            " releases: window.__mirevaReleases, transcript,"
            " viewport: { width: innerWidth, height: innerHeight } };";
        host_->evaluate_script(label_, kScript, [this](mireva::Result<std::string> answer) {
            looking_ = false;
            if (!answer) return;
            // Where the page's top left corner is on the screen, so a click needs no guess at frames or
            // header bars.
            nlohmann::json read = nlohmann::json::parse(*answer, nullptr, false);
            if (read.is_object()) {
                read["origin"] = page_origin();
                *answer = read.dump();
            }
            // A page that was hidden answers late (it paints no frames meanwhile): what it shows once it is
            // back is printed even when it did not change, so a reader knows it is current.
            const auto now = std::chrono::steady_clock::now();
            const bool after_a_gap = now - last_answer_ > std::chrono::seconds(1);
            last_answer_ = now;
            if (*answer == last_ && !after_a_gap) return;
            last_ = *answer;
            std::printf("%s %s\n", prefix_.c_str(), answer->c_str());
            std::fflush(stdout);
        });
    }

    static GtkWidget* find_web_view(GtkWidget* widget) {
        if (g_strcmp0(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") == 0) return widget;
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = nullptr;
        for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
            found = find_web_view(GTK_WIDGET(child->data));
        g_list_free(children);
        return found;
    }

    nlohmann::json page_origin() const {
        auto* window = static_cast<GtkWidget*>(host_->native_window(label_));
        GtkWidget* view = window != nullptr ? find_web_view(window) : nullptr;
        if (view == nullptr || !gtk_widget_get_realized(window)) return nullptr;
        int x = 0;
        int y = 0;
        int ox = 0;
        int oy = 0;
        if (!gtk_widget_translate_coordinates(view, window, 0, 0, &x, &y)) return nullptr;
        gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
        return {{"x", ox + x}, {"y", oy + y}};
    }

    std::string label_;
    std::string prefix_;
    bool label_prefix_;
    mireva::host::GtkHost* host_ = nullptr;
    bool looking_ = false;
    std::chrono::steady_clock::time_point last_answer_;
    std::string last_;
};

// Records every account screen the main page put in its document, painted or not: a hidden window paints nothing, and
// a screen that stays up for less than a look would be missed by reading the page now and then. A mutation observer
// notes, after each change of the document, which screen shows ("sign-in", "loading" or "other"), the deployment its
// picker names and whether its sign-in button can be pressed, whenever that differs from the last note; four times a
// second the notes taken meanwhile are printed as "page-screens <json array>".
class ScreenRecorder {
    template <class Watcher>
    friend void look_every(guint, Watcher*);

public:
    void page_loaded(mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        if (label != "main" || url.rfind("mireva-app://localhost/", 0) != 0) return;
        const bool first = host_ == nullptr;
        host_ = &host;
        if (first) look_every(250, this);
    }

private:
    void look() {
        if (looking_) return;
        looking_ = true;
        static constexpr const char* kScript =
            "if (window.__mirevaScreens === undefined) {"
            "  window.__mirevaScreens = [];"
            "  let last = '';"
            "  const note = () => {"
            "    const picker = [...document.querySelectorAll('button, [role=button]')]"
            "      .map((el) => el.getAttribute('aria-label') || '').find((name) => name.startsWith('Deployment, '));"
            "    const button = [...document.querySelectorAll('button')]"
            "      .find((el) => (el.textContent || '').trim() === 'Sign in with Mireva');"
            "    const screen = document.querySelector('[aria-label=\"Mireva sign-in\"]') ? 'sign-in'"
            "      : document.querySelector('[aria-label=\"Loading desktop\"]') ? 'loading' : 'other';"
            "    const seen = { screen, deployment: picker || null, signIn: !!button && !button.disabled };"
            "    const text = JSON.stringify(seen);"
            "    if (text !== last) { last = text; window.__mirevaScreens.push(seen); }"
            "  };"
            "  new MutationObserver(note).observe(document, { subtree: true, childList: true, attributes: true,"
            "    characterData: true });"
            "  note();"
            "}"
            "return window.__mirevaScreens.splice(0);";
        host_->evaluate_script("main", kScript, [this](mireva::Result<std::string> answer) {
            looking_ = false;
            if (!answer || *answer == "[]") return;
            std::printf("page-screens %s\n", answer->c_str());
            std::fflush(stdout);
        });
    }

    mireva::host::GtkHost* host_ = nullptr;
    bool looking_ = false;
};

// Reads the update status on the main thread four times a second; prints each change and, when asked,
// starts the install of a ready update (once, the way the restart button does).
class UpdateWatcher {
    template <class Watcher>
    friend void look_every(guint, Watcher*);

public:
    UpdateWatcher(mireva::App& app, bool install) : app_(app), install_(install) { look_every(250, this); }

private:
    void look() {
        if (!app_.updater) return;
        const mireva::UpdateStatus status = mireva::read_update_status(*app_.updater);
        const std::string line = mireva::update_status_json(status).dump() + " " + mireva::running_version(app_) +
                                 (app_.updater->updates_enabled.load() ? " enabled" : " disabled");
        if (line != last_) {
            last_ = line;
            std::printf("update %s\n", line.c_str());
            std::fflush(stdout);
        }
        if (install_ && !installed_ && status.state == mireva::UpdateStatus::State::ready) {
            installed_ = true;
            auto started = mireva::install_update(app_);
            std::printf("install %s\n", started ? "started" : started.error().c_str());
            std::fflush(stdout);
        }
    }

    mireva::App& app_;
    bool install_;
    bool installed_ = false;
    std::string last_;
};

// The application menu as the host holds it and as the screen shows it (see --watch-menu).
class MenuWatcher {
    template <class Watcher>
    friend void look_every(guint, Watcher*);

public:
    explicit MenuWatcher(mireva::App& app) : app_(app) { look_every(250, this); }

private:
    static nlohmann::json items_json(const std::vector<mireva::MenuItem>& items) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : items) {
            nlohmann::json entry{{"id", item.id}, {"label", item.label}, {"enabled", item.enabled}};
            if (item.kind == mireva::MenuItem::Kind::check) entry["checked"] = item.checked;
            if (item.kind == mireva::MenuItem::Kind::separator) entry["separator"] = true;
            if (item.kind == mireva::MenuItem::Kind::submenu) entry["items"] = items_json(item.items);
            list.push_back(std::move(entry));
        }
        return list;
    }

    static nlohmann::json root_rect(GtkWidget* widget) {
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        int x = 0;
        int y = 0;
        int ox = 0;
        int oy = 0;
        gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        return {{"x", ox + x}, {"y", oy + y}, {"width", a.width}, {"height", a.height}};
    }

    // The first mapped widget whose accessible name is `name` (or, with `prefix`, begins with it).
    static GtkWidget* find_named(GtkWidget* widget, const char* name, bool prefix = false) {
        AtkObject* accessible = gtk_widget_get_accessible(widget);
        const char* own = accessible != nullptr ? atk_object_get_name(accessible) : nullptr;
        if (own != nullptr && (prefix ? std::string(own).rfind(name, 0) == 0 : std::string(own) == name) &&
            gtk_widget_get_mapped(widget))
            return widget;
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = nullptr;
        for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
            found = find_named(GTK_WIDGET(child->data), name, prefix);
        g_list_free(children);
        return found;
    }

    // The first mapped widget with that style class.
    static GtkWidget* find_styled(GtkWidget* widget, const char* style_class) {
        if (!gtk_widget_get_mapped(widget)) return nullptr;
        if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), style_class)) return widget;
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = nullptr;
        for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
            found = find_styled(GTK_WIDGET(child->data), style_class);
        g_list_free(children);
        return found;
    }

    // The carousel's cards on screen, in their order: the app's id, the name a screen reader hears, whether
    // it is the selected one and whether it takes clicks.
    static void collect_cards(GtkWidget* widget, nlohmann::json& cards) {
        if (!gtk_widget_get_mapped(widget)) return;
        if (GTK_IS_BUTTON(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), "notch-card")) {
            const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "app-id"));
            nlohmann::json card = root_rect(widget);
            card["id"] = id != nullptr ? id : "";
            card["name"] = atk_object_get_name(gtk_widget_get_accessible(widget));
            card["selected"] = gtk_style_context_has_class(gtk_widget_get_style_context(widget), "selected") != FALSE;
            card["sensitive"] = gtk_widget_is_sensitive(widget) != FALSE;
            cards.push_back(std::move(card));
            return;
        }
        if (!GTK_IS_CONTAINER(widget)) return;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next)
            collect_cards(GTK_WIDGET(child->data), cards);
        g_list_free(children);
    }

    static nlohmann::json screen_json() {
        nlohmann::json screen{{"panel", nullptr},
                              {"settings", nullptr},
                              {"agent", nullptr},
                              {"cards", nlohmann::json::array()},
                              {"menuItems", nlohmann::json::array()}};
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* node = toplevels; node != nullptr; node = node->next) {
            GtkWidget* window = GTK_WIDGET(node->data);
            if (!gtk_widget_get_mapped(window)) continue;
            const char* title = gtk_window_get_title(GTK_WINDOW(window));
            // The panel's host-frame window while it is on screen, else its pill's window.
            GtkWidget* host = mireva::native::notch::notch_panel_window();
            const bool host_shown = host != nullptr && gtk_widget_get_mapped(host);
            if (title != nullptr && std::string(title) == "Mireva Fennelwicks" && (window == host || !host_shown)) {
                screen["panel"] = root_rect(window);
                // While the panel expands or collapses its buttons are still moving under the pointer.
                screen["panel"]["animating"] = mireva::native::notch::notch_panel_animating();
                if (GtkWidget* settings = find_named(window, "Settings")) {
                    screen["settings"] = root_rect(settings);
                    screen["settings"]["sensitive"] = gtk_widget_is_sensitive(settings) != FALSE;
                }
                // The agent button: "Ask agent for <name>" with a mini-app chosen, "Ask Mireva" without.
                GtkWidget* agent = find_named(window, "Ask agent for ", true);
                if (agent == nullptr) agent = find_named(window, "Ask Mireva");
                if (agent != nullptr) {
                    screen["agent"] = root_rect(agent);
                    screen["agent"]["sensitive"] = gtk_widget_is_sensitive(agent) != FALSE;
                }
                collect_cards(window, screen["cards"]);
                // The error the panel shows over its cards (the failure of an open), or null; likewise the notice
                // above them (the page's own error or warning).
                if (GtkWidget* error = find_styled(window, "notch-error-text"))
                    screen["panel"]["error"] = gtk_label_get_text(GTK_LABEL(error));
                else
                    screen["panel"]["error"] = nullptr;
                if (GtkWidget* notice = find_styled(window, "notch-notice-text"))
                    screen["panel"]["notice"] = gtk_label_get_text(GTK_LABEL(notice));
                else
                    screen["panel"]["notice"] = nullptr;
            }
            GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
            if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP || !GTK_IS_MENU(child)) continue;
            GList* items = gtk_container_get_children(GTK_CONTAINER(child));
            for (GList* item = items; item != nullptr; item = item->next) {
                GtkWidget* widget = GTK_WIDGET(item->data);
                const std::string id = gtk_widget_get_name(widget);
                if (!gtk_widget_get_mapped(widget) || id.rfind("mireva-", 0) != 0) continue;
                nlohmann::json entry = root_rect(widget);
                entry["id"] = id;
                entry["sensitive"] = gtk_widget_is_sensitive(widget) != FALSE;
                entry["selected"] = (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT) != 0;
                screen["menuItems"].push_back(std::move(entry));
            }
            g_list_free(items);
        }
        g_list_free(toplevels);
        return screen;
    }

    void look() {
        const auto bar = app_.host.app_menu();
        const std::string menu =
            bar && !bar->entries.empty() ? items_json(bar->entries.front().items).dump() : std::string("null");
        if (menu != last_menu_) {
            last_menu_ = menu;
            std::printf("menu %s\n", menu.c_str());
            std::fflush(stdout);
        }
        const std::string screen = screen_json().dump();
        if (screen != last_screen_) {
            last_screen_ = screen;
            std::printf("screen %s\n", screen.c_str());
            std::fflush(stdout);
        }
    }

    mireva::App& app_;
    std::string last_menu_;
    std::string last_screen_;
};

// Reads, never changes, the native accessories of hosted windows four times a second: prints
// "accessory <window label> <name> <x> <y> <width> <height>" (window pixels, so a test can click there) for the
// agent button and the toast's restart button whenever one appears, moves or goes ("... none" when it went).
class AccessoryWatcher {
    template <class Watcher>
    friend void look_every(guint, Watcher*);

public:
    explicit AccessoryWatcher(mireva::App& app) : app_(app) { look_every(250, this); }

private:
    struct Found {
        GtkWidget* agent = nullptr;
        GtkWidget* restart = nullptr;
    };

    static void search(GtkWidget* widget, gpointer data) {
        auto* found = static_cast<Found*>(data);
        if (GTK_IS_BUTTON(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_HEADER_BAR) != nullptr &&
            g_strcmp0(gtk_widget_get_name(gtk_widget_get_parent(widget)), "mireva.window-agent") == 0) {
            found->agent = widget;
        }
        if (GTK_IS_BUTTON(widget) &&
            gtk_style_context_has_class(gtk_widget_get_style_context(widget), "mireva-restart")) {
            found->restart = widget;
        }
        if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), search, data);
    }

    static std::string place(GtkWidget* widget, GtkWidget* window) {
        if (widget == nullptr || !gtk_widget_get_mapped(widget)) return "none";
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) return "none";
        return std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(gtk_widget_get_allocated_width(widget)) + " " +
               std::to_string(gtk_widget_get_allocated_height(widget));
    }

    void look() {
        std::map<std::string, std::string> now;
        for (const std::string& label : app_.host.window_labels()) {
            if (label.rfind("fennelwick-", 0) != 0) continue;
            auto* window = static_cast<GtkWidget*>(app_.host.native_window(label));
            if (window == nullptr) continue;
            Found found;
            gtk_container_forall(GTK_CONTAINER(window), search, &found);
            now[label + " agent"] = place(found.agent, window);
            now[label + " restart"] = place(found.restart, window);
        }
        for (const auto& entry : now) {
            auto before = last_.find(entry.first);
            if (before != last_.end() ? before->second == entry.second : entry.second == "none") continue;
            std::printf("accessory %s %s\n", entry.first.c_str(), entry.second.c_str());
        }
        std::fflush(stdout);
        last_ = std::move(now);
    }

    mireva::App& app_;
    std::map<std::string, std::string> last_;
};

// Reads, never changes, the windows of launch presentations ten times a second: prints "launch-overlay <n>"
// whenever the number of them on screen changes (a presentation is drawn in a window of its own).
class LaunchOverlayWatcher {
    template <class Watcher>
    friend void look_every(guint, Watcher*);

public:
    LaunchOverlayWatcher() { look_every(100, this); }

private:
    void look() {
        int shown = 0;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* node = toplevels; node != nullptr; node = node->next) {
            GtkWidget* window = GTK_WIDGET(node->data);
            const char* title = gtk_window_get_title(GTK_WINDOW(window));
            if (gtk_widget_get_mapped(window) && title != nullptr && std::string(title) == "Mireva launch presentation")
                ++shown;
        }
        g_list_free(toplevels);
        if (shown == last_) return;
        last_ = shown;
        std::printf("launch-overlay %d\n", shown);
        std::fflush(stdout);
    }

    int last_ = 0;
};

std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

enum class PlantedFault { use_after_free, signed_overflow, wild_read, abort };

// The positive number of milliseconds after `prefix` in `argument`; nothing for any other text or a number
// below 1.
std::optional<std::chrono::milliseconds> positive_milliseconds(const std::string& argument, std::string_view prefix) {
    const long long value = std::atoll(argument.substr(prefix.size()).c_str());
    if (value <= 0) return std::nullopt;
    return std::chrono::milliseconds(value);
}

std::optional<PlantedFault> planted_fault(const std::string& name) {
    if (name == "use-after-free") return PlantedFault::use_after_free;
    if (name == "signed-overflow") return PlantedFault::signed_overflow;
    if (name == "wild-read") return PlantedFault::wild_read;
    if (name == "abort") return PlantedFault::abort;
    return std::nullopt;
}

// Through volatile objects, so that no compiler sees the fault coming or leaves the access out.
int commit(PlantedFault fault) {
    switch (fault) {
        case PlantedFault::use_after_free: {
            int* const value = new int(1);
            int* volatile freed = value;
            delete value;
            return *freed;
        }
        case PlantedFault::signed_overflow: {
            volatile int largest = std::numeric_limits<int>::max();
            return largest + 1;
        }
        case PlantedFault::wild_read: {
            // Neither null nor misaligned: only the read itself faults.
            volatile int* const unmapped = reinterpret_cast<volatile int*>(std::uintptr_t{4096});
            return *unmapped;
        }
        case PlantedFault::abort: std::abort();
    }
    return 0;
}

}  // namespace

// A crash of the test build prints its stack to the standard error, which the tests show on failure.
void print_stack_and_die(int signal_number) {
    void* frames[64];
    const int depth = backtrace(frames, 64);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// GCC names AddressSanitizer by a macro, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define MIREVA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIREVA_ADDRESS_SANITIZER 1
#endif
#endif

int main(int real_argc, char** real_argv) {
#ifndef MIREVA_ADDRESS_SANITIZER
    // An AddressSanitizer build keeps the sanitizer's own handlers, whose reports say far more.
    for (int fatal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) std::signal(fatal, print_stack_and_die);
#endif
    // Arguments from the environment first, so that a relaunched copy is configured like the first one.
    std::vector<std::string> environment_arguments;
    if (const char* listed = std::getenv("MIREVA_E2E_ARGUMENTS")) {
        std::string rest = listed;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            if (!rest.substr(0, end).empty()) environment_arguments.push_back(rest.substr(0, end));
            rest = end == std::string::npos ? "" : rest.substr(end + 1);
        }
    }
    std::vector<char*> all_arguments{real_argv[0]};
    for (auto& argument : environment_arguments) all_arguments.push_back(argument.data());
    for (int i = 1; i < real_argc; ++i) all_arguments.push_back(real_argv[i]);
    const int argc = static_cast<int>(all_arguments.size());
    char** argv = all_arguments.data();
    std::optional<mireva::TestUpdateFeed> update_feed;
    bool watch_update = false;
    bool install_when_ready = false;
    int update_port = 0;
    std::optional<std::string> ca_file;
    std::optional<int> port;
    std::vector<std::pair<std::string, int>> extra_hosts;
    std::optional<std::chrono::milliseconds> watchdog_delay;
    std::optional<std::chrono::milliseconds> finish_wait;
    std::optional<std::chrono::milliseconds> quiet_read_patience;
    std::optional<std::chrono::milliseconds> exit_delay;
    std::optional<PlantedFault> fault_at_exit;
    std::vector<Step> steps;
    bool watch_page = false;
    bool record_screens = false;
    std::optional<std::string> deployment_switch_release;
    bool watch_accessories = false;
    bool watch_menu = false;
    bool watch_launch = false;
    bool mock_capture = false;
    std::string trusted_certificate;
    std::vector<std::string> trusted_hosts;
    std::vector<char*> passed{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--test-ca=", 0) == 0) {
            ca_file = argument.substr(10);
        } else if (argument.rfind("--test-port=", 0) == 0) {
            port = std::atoi(argument.substr(12).c_str());
        } else if (argument.rfind("--test-update-host=", 0) == 0) {
            if (!update_feed) update_feed.emplace();
            update_feed->host = argument.substr(19);
        } else if (argument.rfind("--test-update-key=", 0) == 0) {
            if (!update_feed) update_feed.emplace();
            update_feed->public_key_pem = read_file(argument.substr(18));
        } else if (argument.rfind("--test-update-first-check-ms=", 0) == 0) {
            if (!update_feed) update_feed.emplace();
            update_feed->first_check = std::chrono::milliseconds(std::atoll(argument.substr(29).c_str()));
        } else if (argument == "--watch-update") {
            watch_update = true;
        } else if (argument == "--test-install-when-ready") {
            install_when_ready = true;
        } else if (argument.rfind("--test-update-port=", 0) == 0) {
            update_port = std::atoi(argument.substr(19).c_str());
        } else if (argument == "--test-fail-after-swap") {
            if (!update_feed) update_feed.emplace();
            update_feed->fail_after_swap = true;
        } else if (argument.rfind("--test-relaunch-shell=", 0) == 0) {
            if (!update_feed) update_feed.emplace();
            update_feed->relaunch_shell = argument.substr(22);
        } else if (argument.rfind("--test-output=", 0) == 0) {
            if (!std::freopen(argument.substr(14).c_str(), "a", stdout)) return 2;
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
        } else if (argument == "--watch-page") {
            watch_page = true;
        } else if (argument == "--record-page-screens") {
            record_screens = true;
        } else if (argument.rfind("--test-hold-deployment-switch=", 0) == 0) {
            deployment_switch_release = argument.substr(30);
        } else if (argument == "--watch-accessories") {
            watch_accessories = true;
        } else if (argument == "--watch-menu") {
            watch_menu = true;
        } else if (argument == "--watch-launch") {
            watch_launch = true;
        } else if (argument == "--test-mock-capture") {
            mock_capture = true;
        } else if (argument.rfind("--test-trust-certificate=", 0) == 0 && argument.find('@') != std::string::npos) {
            const auto at = argument.rfind('@');
            trusted_certificate = argument.substr(25, at - 25);
            trusted_hosts.push_back(argument.substr(at + 1));
        } else if (argument.rfind("--test-host=", 0) == 0 && argument.find(':', 12) != std::string::npos) {
            const auto colon = argument.find(':', 12);
            extra_hosts.emplace_back(argument.substr(12, colon - 12), std::atoi(argument.substr(colon + 1).c_str()));
        } else if (argument.rfind("--test-exit-delay-ms=", 0) == 0) {
            exit_delay = std::chrono::milliseconds(std::atoll(argument.substr(21).c_str()));
        } else if (argument.rfind("--test-watchdog-ms=", 0) == 0) {
            watchdog_delay = positive_milliseconds(argument, "--test-watchdog-ms=");
            if (!watchdog_delay) {
                std::fprintf(stderr, "unreadable watchdog delay: %s\n", argument.c_str());
                return 2;
            }
        } else if (argument.rfind("--test-finish-wait-ms=", 0) == 0) {
            finish_wait = positive_milliseconds(argument, "--test-finish-wait-ms=");
            if (!finish_wait) {
                std::fprintf(stderr, "unreadable finish wait: %s\n", argument.c_str());
                return 2;
            }
        } else if (argument.rfind("--test-quiet-read-ms=", 0) == 0) {
            quiet_read_patience = positive_milliseconds(argument, "--test-quiet-read-ms=");
            if (!quiet_read_patience) {
                std::fprintf(stderr, "unreadable keyring patience: %s\n", argument.c_str());
                return 2;
            }
        } else if (argument.rfind("--test-fault-at-exit=", 0) == 0) {
            fault_at_exit = planted_fault(argument.substr(21));
            if (!fault_at_exit) {
                std::fprintf(stderr, "unknown fault: %s\n", argument.c_str());
                return 2;
            }
        } else if (argument.rfind("--step=", 0) == 0) {
            auto step = parse_step(argument.substr(7));
            if (!step) {
                std::fprintf(stderr, "unreadable step: %s\n", argument.c_str());
                return 2;
            }
            steps.push_back(std::move(*step));
        } else {
            passed.push_back(argv[i]);
        }
    }
    passed.push_back(nullptr);

    std::optional<mireva::net::TestNetwork> network;
    if (ca_file && port && *port > 0 && *port < 65536) {
        network = mireva::net::TestNetwork{};
        network->ca_file = *ca_file;
        // The API, and the storage host its file downloads point to.
        for (const char* name : {"api.test", "storage.test"}) {
            network->hosts.push_back({name, static_cast<std::uint16_t>(*port), "127.0.0.1"});
        }
        bool second_given = false;
        for (const auto& extra : extra_hosts) {
            if (extra.second > 0 && extra.second < 65536) {
                network->hosts.push_back({extra.first, static_cast<std::uint16_t>(extra.second), "127.0.0.1"});
                second_given = second_given || extra.first == "api2.test";
            }
        }
        // Unless a test gives it a service of its own, api2.test plays a second deployment on the same
        // service (the demo's).
        if (!second_given) {
            network->hosts.push_back({"api2.test", static_cast<std::uint16_t>(*port), "127.0.0.1"});
        }
        // The feed's URLs name no port; its requests go to the feed's own.
        if (update_feed && update_port > 0 && update_port < 65536) {
            network->hosts.push_back({update_feed->host, 443, "127.0.0.1", static_cast<std::uint16_t>(update_port)});
        }
    }

    auto driver = std::make_shared<Driver>(std::move(steps));
    // On the main loop, which the application's run uses, so the handler is in place before any step runs.
    // Not SIGUSR1: JavaScriptCore takes that one for its garbage collector.
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer data) -> gboolean {
            static_cast<Driver*>(data)->resume();
            return G_SOURCE_CONTINUE;
        },
        driver.get());
    auto watcher = watch_page ? std::make_shared<PageWatcher>("main", "page") : nullptr;
    auto about_watcher = watch_page ? std::make_shared<PageWatcher>("about", "about-page") : nullptr;
    auto agent_watcher = watch_page ? std::make_shared<PageWatcher>("agent-", "agent-page", true) : nullptr;
    auto screen_recorder = record_screens ? std::make_shared<ScreenRecorder>() : nullptr;
    mireva::host::GtkHostOptions options;
    options.mock_capture_devices = mock_capture;
    options.trusted_certificate_file = trusted_certificate;
    options.trusted_certificate_hosts = trusted_hosts;
    options.page_loaded = [driver, watcher, about_watcher, agent_watcher, screen_recorder](
                              mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        driver->page_loaded(host, label, url);
        for (const auto& page_watcher : {watcher, about_watcher, agent_watcher})
            if (page_watcher) page_watcher->page_loaded(host, label, url);
        if (screen_recorder) screen_recorder->page_loaded(host, label, url);
    };
    std::unique_ptr<UpdateWatcher> update_watcher;
    std::unique_ptr<AccessoryWatcher> accessory_watcher;
    std::unique_ptr<MenuWatcher> menu_watcher;
    std::unique_ptr<LaunchOverlayWatcher> launch_watcher;
    auto test_setup = [&](mireva::App& app) {
        driver->set_app(app);
        if (finish_wait) app.launch_finish_wait = *finish_wait;
        app.quiet_read_patience = quiet_read_patience;
        if (deployment_switch_release) {
            app.hold_before_deployment_switch = [release = *deployment_switch_release]() -> mireva::rt::Task<void> {
                std::printf("deployment-switch-held\n");
                std::fflush(stdout);
                while (!std::filesystem::exists(release)) co_await mireva::rt::sleep_for(std::chrono::milliseconds(50));
                std::printf("deployment-switch-released\n");
                std::fflush(stdout);
            };
        }
        if (watch_accessories) accessory_watcher = std::make_unique<AccessoryWatcher>(app);
        app.test_update_feed = update_feed;
        if (watch_menu) menu_watcher = std::make_unique<MenuWatcher>(app);
        if (watch_launch) launch_watcher = std::make_unique<LaunchOverlayWatcher>();
        if (watch_update || install_when_ready)
            update_watcher = std::make_unique<UpdateWatcher>(app, install_when_ready);
    };
    const int status = mireva::run_mireva_desktop(static_cast<int>(passed.size()) - 1, passed.data(),
                                                  std::move(options), std::move(network), watchdog_delay, test_setup);
    if (fault_at_exit) {
        const volatile int read = commit(*fault_at_exit);
        (void)read;
    }
    // A copy that is slow to end: the process outlives its application by this long.
    if (exit_delay) std::this_thread::sleep_for(*exit_delay);
    return status;
}
