// Shows the launcher panel for a snapshot file and prints every action it sends, one JSON line each, on
// standard output. It plays a small core so the panel can be tried: a search answers with the apps whose
// names contain the text, a refresh or a dismissed notice answers with a new revision, and a launch completes
// a second later.
//
// Usage: mireva-notch-demo --snapshot FILE [--update VERSION] [--fake-notch WIDTHxHEIGHT]
// --fake-notch lays the panel out for a screen with a camera housing of that size (the attached outline).
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "mireva_native.h"
#include "notch/notch_panel_gtk.hpp"

namespace {

using nlohmann::json;

json original;
json shown;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void on_action(const char* text);

void push(json next) {
    next["revision"] = shown.value("revision", 0) + 1;
    shown = std::move(next);
    if (!mireva_notch_update(shown.dump().c_str(), &on_action))
        std::cerr << "notch-demo: the panel refused the snapshot\n";
}

void on_action(const char* text) {
    std::cout << text << std::endl;  // a line at a time, so a test or a person sees it at once
    const json action = json::parse(text, nullptr, false);
    if (action.is_discarded()) return;
    const std::string kind = action.value("action", "");
    if (kind == "search") {
        const std::string query = action.value("query", "");
        std::string trimmed = query;
        trimmed.erase(0, trimmed.find_first_not_of(" \t\n"));
        trimmed.erase(trimmed.find_last_not_of(" \t\n") + 1);
        json next = shown;
        next["query"] = trimmed;
        next["apps"] = json::array();
        for (const json& app : original["apps"]) {
            if (lower(app.value("name", "")).find(lower(trimmed)) != std::string::npos) next["apps"].push_back(app);
        }
        push(std::move(next));
    } else if (kind == "refresh") {
        json next = shown;
        next["error"] = nullptr;
        push(std::move(next));
    } else if (kind == "dismiss-notice") {
        json next = shown;
        next["notice"] = nullptr;
        push(std::move(next));
    } else if (kind == "launch") {
        g_timeout_add_seconds(
            1,
            [](gpointer) -> gboolean {
                json next = shown;
                next["completedLaunches"] = shown.value("completedLaunches", 0) + 1;
                push(std::move(next));
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
}

void on_restart() { std::cout << "{\"restart\":true}" << std::endl; }

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    std::string path;
    std::string version;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--snapshot" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg == "--update" && i + 1 < argc) {
            version = argv[++i];
        } else if (arg == "--fake-notch" && i + 1 < argc) {
            double width = 0;
            double height = 0;
            if (std::sscanf(argv[++i], "%lfx%lf", &width, &height) != 2 || width <= 0 || height <= 0) {
                std::cerr << "notch-demo: --fake-notch takes WIDTHxHEIGHT, for example 200x32\n";
                return 2;
            }
            mireva::native::notch::set_notch_camera_housing(width, height);
        } else {
            std::cerr << "usage: mireva-notch-demo --snapshot FILE [--update VERSION] [--fake-notch WxH]\n";
            return 2;
        }
    }
    if (path.empty()) {
        std::cerr << "usage: mireva-notch-demo --snapshot FILE [--update VERSION] [--fake-notch WxH]\n";
        return 2;
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
        std::cerr << "notch-demo: cannot read " << path << "\n";
        return 1;
    }
    if (!mireva_notch_update(text.str().c_str(), &on_action)) {
        std::cerr << "notch-demo: " << path << " is not a launcher snapshot\n";
        return 1;
    }
    original = json::parse(text.str());
    shown = original;
    if (!version.empty()) mireva_notch_set_update(version.c_str(), &on_restart);
    for (const int signal : {SIGINT, SIGTERM}) {
        g_unix_signal_add(
            signal,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    gtk_main();
    mireva_notch_hide();
    return 0;
}
