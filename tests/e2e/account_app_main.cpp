// A test build of Mireva Desktop for the end-to-end account tests: the real application, given the local
// test service's CA and host name in code, and a driver that calls commands from the main window's page
// exactly as the page does (window.__MIREVA__.core.invoke) and prints every answer on standard output.
//
//   mireva-desktop-e2e --test-ca=<file> --test-port=<port> [--test-host=<name>:<port>]... [--test-watchdog-ms=<n>]
//                      [--watch-page] [--step=<step>]... [other arguments]
//
// --test-watchdog-ms sets how long start-up waits before it shows the main window (20 s in the application).
// --test-port maps api.test to the test service; --test-host maps a further name (a second deployment on
// its own port). A step is "invoke <command> [<JSON arguments>]", or "poll <command>", which repeats the
// command every quarter second until it answers something other than null (or fails), for at most 60 s;
// "listen <event>" starts keeping the main page's payloads of that event, and "wait <event>" answers the
// first one kept (polled like "poll"). Each answer is
// printed as one line "answer <n> <{"ok":true,"value":...} or {"ok":false,"error":"..."}>"; "done" follows the
// last one and the application quits. Without steps it runs like the application. The options are taken out
// before the application sees its arguments, so a later launch (the browser opening a redirect) is plain.
//
// --watch-page only reads the main page: four times a second it prints "page <json>" whenever what the page
// has painted changed, with the page's visible text and where its sign-in button is, so that a test can click it
// like a user would (the page's own code does the rest).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "host/application_main.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Step {
    enum class Kind { invoke, listen, wait };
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

    void page_loaded(mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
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
        deadline_ = Clock::now() + std::chrono::seconds(60);
        attempt();
    }

    void attempt() {
        const Step& step = steps_[next_];
        // Test input only: the command or event name as a JSON string literal, the arguments as a JSON object.
        const std::string name = nlohmann::json(step.command).dump();
        std::string call;
        switch (step.kind) {
            case Step::Kind::invoke: call = "await window.__MIREVA__.core.invoke(" + name + ", " + step.args + ")"; break;
            case Step::Kind::listen:
                call = "await (async () => { const kept = (window.__e2eEvents = window.__e2eEvents || {}); kept[" + name + "] = []; " +
                       "await window.__MIREVA__.event.listen(" + name + ", (e) => kept[" + name +
                       "].push(e.payload)); return null; })()";
                break;
            case Step::Kind::wait: call = "(window.__e2eEvents?.[" + name + "] ?? [])[0] ?? null"; break;
        }
        const std::string script = "try { return { ok: true, value: " + call +
                                   " }; } catch (error) { return { ok: false, error: String(error) }; }";
        host_->evaluate_script("main", script, [this](mireva::Result<std::string> answer) { answered(std::move(answer)); });
    }

    void answered(mireva::Result<std::string> answer) {
        const Step& step = steps_[next_];
        std::string line = answer ? *answer : nlohmann::json{{"ok", false}, {"error", "script: " + answer.error()}}.dump();
        if (step.poll && answer) {
            auto envelope = nlohmann::json::parse(*answer, nullptr, false);
            const bool keep_polling = envelope.is_object() && envelope.value("ok", false) && envelope["value"].is_null();
            if (keep_polling && Clock::now() < deadline_) {
                g_timeout_add(250, [](gpointer self) -> gboolean {
                    static_cast<Driver*>(self)->attempt();
                    return G_SOURCE_REMOVE;
                }, this);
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
    mireva::host::GtkHost* host_ = nullptr;
    Clock::time_point deadline_;
};

// Reads, never changes, the main page: its visible text and the sign-in button's box in window pixels.
class PageWatcher {
public:
    void page_loaded(mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        if (host_ != nullptr || label != "main" || url.rfind("mireva-app://localhost/", 0) != 0) return;
        host_ = &host;
        g_timeout_add(250, [](gpointer self) -> gboolean {
            static_cast<PageWatcher*>(self)->look();
            return G_SOURCE_CONTINUE;
        }, this);
    }

private:
    void look() {
        if (looking_) return;
        looking_ = true;
        // Read after two animation frames, so what is reported has also been painted (a hidden window
        // paints nothing, so nothing is reported until it shows).
        static constexpr const char* kScript =
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === "
            "'Sign in with Mireva');"
            "const box = button && !button.disabled ? button.getBoundingClientRect() : null;"
            "return { text: document.body.innerText, signIn: box && { x: Math.round(box.x + box.width / 2), "
            "y: Math.round(box.y + box.height / 2) }, viewport: { width: innerWidth, height: innerHeight } };";
        host_->evaluate_script("main", kScript, [this](mireva::Result<std::string> answer) {
            looking_ = false;
            if (!answer || *answer == last_) return;
            last_ = *answer;
            std::printf("page %s\n", answer->c_str());
            std::fflush(stdout);
        });
    }

    mireva::host::GtkHost* host_ = nullptr;
    bool looking_ = false;
    std::string last_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> ca_file;
    std::optional<int> port;
    std::vector<std::pair<std::string, int>> extra_hosts;
    std::optional<std::chrono::milliseconds> watchdog_delay;
    std::vector<Step> steps;
    bool watch_page = false;
    std::vector<char*> passed{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--test-ca=", 0) == 0) {
            ca_file = argument.substr(10);
        } else if (argument.rfind("--test-port=", 0) == 0) {
            port = std::atoi(argument.substr(12).c_str());
        } else if (argument == "--watch-page") {
            watch_page = true;
        } else if (argument.rfind("--test-host=", 0) == 0 && argument.find(':', 12) != std::string::npos) {
            const auto colon = argument.find(':', 12);
            extra_hosts.emplace_back(argument.substr(12, colon - 12), std::atoi(argument.substr(colon + 1).c_str()));
        } else if (argument.rfind("--test-watchdog-ms=", 0) == 0) {
            const long long value = std::atoll(argument.substr(19).c_str());
            if (value <= 0) {
                std::fprintf(stderr, "unreadable watchdog delay: %s\n", argument.c_str());
                return 2;
            }
            watchdog_delay = std::chrono::milliseconds(value);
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
    }

    auto driver = std::make_shared<Driver>(std::move(steps));
    auto watcher = watch_page ? std::make_shared<PageWatcher>() : nullptr;
    mireva::host::GtkHostOptions options;
    options.page_loaded = [driver, watcher](mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        driver->page_loaded(host, label, url);
        if (watcher) watcher->page_loaded(host, label, url);
    };
    return mireva::host::run_mireva_desktop(static_cast<int>(passed.size()) - 1, passed.data(), std::move(options),
                                            std::move(network), watchdog_delay);
}
