#pragma once
// Whether this machine can draw with a graphics processor. Without a DRM render node that the user may open
// (a virtual machine without a virtual GPU, a headless or remote session), every OpenGL context is Mesa's
// software renderer, which runs each shader through an LLVM compiler before rasterising on the processor
// anyway.

#include <filesystem>

namespace mireva {

// True when `dri` holds a render node ("renderD…") that this process may read and write.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace mireva
