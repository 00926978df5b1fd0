#pragma once
// The check a Host's main-thread method makes of the thread that calls it. With the checks on (every build
// without NDEBUG, and builds configured with MIREVA_THREAD_CHECKS, which test builds are by default) a call
// from another thread stops the process with the method's name; without them the method fails as its
// contract says (false, nullopt or a failure), so a release build never stops over it.

namespace mireva {

// Writes which method was called off the main thread and aborts.
[[noreturn]] void main_thread_check_failed(const char* method);

}  // namespace mireva

#if !defined(NDEBUG) || defined(MIREVA_THREAD_CHECKS)
#define MIREVA_ASSERT_MAIN_THREAD(host)                                             \
    do {                                                                            \
        if (!(host).is_main_thread()) ::mireva::main_thread_check_failed(__func__); \
    } while (false)
#else
#define MIREVA_ASSERT_MAIN_THREAD(host) static_cast<void>(0)
#endif
