// The log sink: the systemd journal under the bundle identifier, category "launch"; one line on stderr where
// no journal runs (containers, CI).

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include <glib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include "mireva_native.h"

namespace {

constexpr const char* kIdentifier = "com.halvoranlabs.mireva.desktop";

// The socket is checked once per process and the answer kept.
bool journal_available() {
    static const bool available = [] {
        struct stat st {};
        return ::stat("/run/systemd/journal/socket", &st) == 0;
    }();
    return available;
}

}  // namespace

// Text that is null or not valid UTF-8 is dropped with no output at all.
extern "C" void mireva_log(int32_t level, const char* text) {
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    if (!g_utf8_validate(text, static_cast<gssize>(length), nullptr)) return;
    // Level 0 is a notice; any other level, negatives included, is an error.
    const int priority = level == 0 ? LOG_NOTICE : LOG_ERR;
    // sd_journal_send returns 0 on success; a failed send falls through to stderr, so the line is
    // still printed.
    if (journal_available() && sd_journal_send("MESSAGE=%s", text, "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=%s",
                                               kIdentifier, "MIREVA_CATEGORY=launch", nullptr) == 0) {
        return;
    }
    // The mutex stops concurrent callers' lines from interleaving; level 1 with "x" prints the
    // identifier, then "[launch] error: x".
    static std::mutex stderr_mutex;
    std::lock_guard lock(stderr_mutex);
    std::fprintf(stderr, "%s[launch]%s %s\n", kIdentifier, level == 0 ? "" : " error:", text);
    std::fflush(stderr);
}
