/*
 * Shows, restores and focuses the window through Host, ending at the first step that fails with
 * that step's text.
 */
#include "platform/bring_forward.hpp"

namespace mireva {

Result<void> bring_window_forward(Host& host, const std::string& label, const BringForwardTexts& texts) {
    if (!host.show_window(label)) return fail(texts.show);
    if (!host.restore_window(label)) return fail(texts.restore);
    if (!host.focus_window(label)) return fail(texts.focus);
    return success();
}

}  // namespace mireva
