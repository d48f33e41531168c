// Which GL the display offers, asked before the web view's processes start.
// They paint on the GPU through GL; where the only GL is a software
// rasterizer, that is the CPU emulating a GPU, with every texture the
// painting keeps held in the web process's own memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kovra_ridez {

// True for the renderer names of GL drivers that rasterize on the CPU.
bool software_renderer(std::string_view gl_renderer);

// True when `dev` holds a GPU's device node (DRM's or NVIDIA's): the GL of
// such a machine is taken for hardware without asking it.
bool gpu_device(const std::filesystem::path& dev);

// The GL renderer's name on the default EGL display. Asked in a child
// process, so that the driver's threads, memory and messages never reach
// this one; nothing when there is no display or GL, or no answer within
// `limit`.
std::optional<std::string> display_gl_renderer(std::chrono::milliseconds limit);

}  // namespace kovra_ridez
