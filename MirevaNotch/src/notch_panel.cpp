// The launcher panel. It is not built yet, so it is never active and there is nothing to bring forward.

#include "mireva_native.h"

#include "native_thread.hpp"

extern "C" void mireva_notch_show(void) {
    if (!mireva::native::on_main_thread()) return;
}

extern "C" void mireva_notch_set_update(const char*, NotchRestartCallback) {
    if (!mireva::native::on_main_thread()) return;
}
