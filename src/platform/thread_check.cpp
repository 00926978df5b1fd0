/*
 * Names the method on stderr and flushes before abort so the line is not lost.
 */
#include "platform/thread_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace mireva {

void main_thread_check_failed(const char* method) {
    std::fprintf(stderr, "Host::%s is for the main thread and was called from another\n", method);
    std::fflush(stderr);
    std::abort();
}

}  // namespace mireva
