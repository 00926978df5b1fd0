#pragma once
// Every entry point but the log sink belongs to the main thread.

#include <glib.h>

namespace mireva::native {

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace mireva::native
