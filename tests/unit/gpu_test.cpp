// Whether the machine has a graphics processor to paint with: a render node in the DRM folder.

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/gpu.hpp"

namespace mireva {
namespace {

// Each case builds its own folder under a per-process root, fills it with empty files named like
// DRM nodes, and expects a GPU only where a render node is among them.
TEST(GpuTest, OnlyARenderNodeCountsAsAGraphicsProcessor) {
    // The process id keeps parallel runs from sharing one root; removing it first clears anything
    // a run with the same id left behind.
    const auto root = std::filesystem::temp_directory_path() / ("mireva-dri-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    struct Case {
        const char* name;
        std::vector<const char*> nodes;
        bool gpu;
    };
    const Case cases[] = {
        {"no DRM folder at all", {}, false},
        {"a display controller without a render node", {"card0", "by-path"}, false},
        {"a render node beside the controller", {"card0", "renderD128"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dri = root / c.name;
        // An empty node list leaves the folder uncreated, which is how the first case gets a
        // missing DRM folder.
        if (!c.nodes.empty()) std::filesystem::create_directories(dri);
        // Each node is a one-byte regular file; only its name matters here.
        for (const char* node : c.nodes) std::ofstream(dri / node).put('\0');
        EXPECT_EQ(has_gpu_render_node(dri), c.gpu);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace mireva
