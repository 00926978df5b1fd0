/*
 * Tells whether any DRM render node in the folder may be both read and written by this process.
 */
#include "platform/gpu.hpp"

#include <unistd.h>

#include <system_error>

namespace mireva {

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    // A folder that cannot be listed, or a failed step mid-scan, ends the loop and answers false.
    for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().string().starts_with("renderD")) continue;
        if (::access(entry->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace mireva
