#pragma once
// Every entry point but the log sink belongs to the main thread: the process's first thread, which runs GTK.
// (g_main_context_is_owner is false on that thread whenever no loop iteration is running, for example
// during start-up, so it cannot tell.)

#include <sys/syscall.h>
#include <unistd.h>

namespace mireva::native {

inline bool on_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace mireva::native
