#pragma once
// What a start-up benchmark program reports once its page has loaded: the time since the process was
// started and the peak resident memory of its process tree (the web content and network processes of
// WebKit included), as one line "LOADED <milliseconds> <kilobytes>", and then it ends at once.

#include <string>

namespace mireva::bench {

[[noreturn]] void report_loaded_and_exit();

// The signed-out screen of the main page, which shows once the page knows nobody is signed in.
inline constexpr const char* kSignInScreen = R"(main[aria-label="Mireva sign-in"])";

// A function body for the page: resolves once an element matching `selector` exists and the frame after the
// one that first showed it has begun, that is once it has been painted.
inline std::string painted_script(const std::string& selector) {
    return "const selector = " + std::string("'") + selector + "';" +
           R"(await new Promise((resolve) => {
                const painted = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
                if (document.querySelector(selector)) return painted();
                const observer = new MutationObserver(() => {
                    if (!document.querySelector(selector)) return;
                    observer.disconnect();
                    painted();
                });
                observer.observe(document.documentElement, { childList: true, subtree: true });
            });
            return true;)";
}

}  // namespace mireva::bench
