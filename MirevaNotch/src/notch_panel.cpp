// The launcher panel. It is not built yet, so it is never active, refuses every snapshot (the core then keeps
// the launcher in the main window) and has nothing to bring forward or hide.

#include "mireva_native.h"

#include "native_thread.hpp"

extern "C" void mireva_notch_show(void) {
    if (!mireva::native::on_main_thread()) return;
}

extern "C" bool mireva_notch_update(const char*, NotchActionCallback) { return false; }

extern "C" void mireva_notch_hide(void) {}
