// The confirmation, message and deployment-link prompts behind the C header.

#include "mireva_native.h"
#include "native_thread.hpp"
#include "services/alerts.hpp"
#include "services/gtk_alert.hpp"

using mireva::native::end_alerts_for_quit;
using mireva::native::on_main_thread;
using mireva::native::run_gtk_alert;

extern "C" bool mireva_prompt_confirm(const char* message, const char* informative, const char* confirm_title,
                                      bool destructive) {
    // Off the main thread no prompt is shown and the answer is false, the same as a refusal.
    if (!on_main_thread()) return false;
    return mireva::native::run_confirm_prompt(run_gtk_alert, message, informative, confirm_title, destructive);
}

extern "C" void mireva_prompt_message(const char* message, const char* informative) {
    if (!on_main_thread()) return;
    mireva::native::run_message_prompt(run_gtk_alert, message, informative);
}

extern "C" bool mireva_prompt_deployment_link(const char* informative, const char* initial, char* out,
                                              intptr_t capacity) {
    if (!on_main_thread()) return false;
    // out and capacity go unchanged to run_deployment_link_prompt, which writes the user's link
    // into out.
    return mireva::native::run_deployment_link_prompt(run_gtk_alert, informative, initial, out, capacity);
}

extern "C" void mireva_prompts_end_for_quit(void) {
    if (!on_main_thread()) return;
    // Dismisses the alerts that are up, innermost first, and makes every later prompt answer as
    // dismissed at once without showing.
    end_alerts_for_quit();
}
