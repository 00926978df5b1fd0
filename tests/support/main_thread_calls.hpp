#pragma once
// Every Host method that belongs to the main thread, each called once with harmless arguments: the suites of
// the real host and of the fake call them from another thread and expect the process to stop, naming the
// method.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.hpp"

namespace mireva::test {

struct MainThreadCall {
    std::string method;
    std::function<void(Host&)> call;
};

inline std::vector<MainThreadCall> main_thread_calls() {
    const std::string label = "no-such-window";
    return {
        {"create_window",
         [=](Host& host) {
             WindowSpec spec;
             spec.label = label;
             (void)host.create_window(spec);
         }},
        {"window_exists", [=](Host& host) { (void)host.window_exists(label); }},
        {"show_window", [=](Host& host) { (void)host.show_window(label); }},
        {"hide_window", [=](Host& host) { (void)host.hide_window(label); }},
        {"restore_window", [=](Host& host) { (void)host.restore_window(label); }},
        {"focus_window", [=](Host& host) { (void)host.focus_window(label); }},
        {"is_window_visible", [=](Host& host) { (void)host.is_window_visible(label); }},
        {"is_window_minimized", [=](Host& host) { (void)host.is_window_minimized(label); }},
        {"close_window", [=](Host& host) { (void)host.close_window(label); }},
        {"set_window_title", [=](Host& host) { (void)host.set_window_title(label, "title"); }},
        {"reload_window", [=](Host& host) { (void)host.reload_window(label); }},
        {"window_labels", [](Host& host) { (void)host.window_labels(); }},
        {"window_monitor_area", [=](Host& host) { (void)host.window_monitor_area(label); }},
        {"apply_window_layout", [=](Host& host) { (void)host.apply_window_layout(label, WindowLayout{}); }},
        {"native_window", [=](Host& host) { (void)host.native_window(label); }},
        {"committed_url",
         [=](Host& host) {
             (void)host.committed_url(WebviewRef{label, 1});
         }},
        {"restart", [](Host& host) { (void)host.restart("/nonexistent/mireva-desktop"); }},
        {"set_app_menu", [](Host& host) { (void)host.set_app_menu(MenuBar{}); }},
        {"app_menu", [](Host& host) { (void)host.app_menu(); }},
        {"change_app_menu_item",
         [](Host& host) { (void)host.change_app_menu_item("no-such-item", MenuItem::Kind::item, MenuItemChange{}); }},
    };
}

// Makes `call` on a thread of its own and waits for it.
inline void call_from_another_thread(Host& host, const MainThreadCall& call) {
    std::thread([&] { call.call(host); }).join();
}

}  // namespace mireva::test
