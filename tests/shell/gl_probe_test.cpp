// The renderer names that make the web view paint on the CPU: those of GL
// drivers that rasterize on the CPU themselves, and no GPU's.
#include "main/gl_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

TEST(GlProbe, OnlySoftwareRasterizersAreTakenForOne) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa OffScreen swrast", true},
        {"SwiftShader Device (Subzero)", true},
        {"Google SwiftShader", true},
        {"Software Rasterizer", true},
        {"LLVMPIPE (LLVM 19.1.7, 128 bits)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"virgl (Intel(R) UHD Graphics)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kovra_ridez::software_renderer(c.renderer), c.software) << c.renderer;
}

// A fixture /dev: what counts as a GPU is DRM's render and card nodes and
// NVIDIA's own, not any device.
TEST(GlProbe, AGpuIsADrmOrNvidiaDeviceNode) {
    namespace fs = std::filesystem;
    const fs::path dev =
        fs::path(::testing::TempDir()) / ("gl-probe-dev-" + std::to_string(::getpid()));
    struct Case {
        std::vector<const char*> nodes;
        bool gpu;
    };
    const Case cases[] = {
        {{}, false},
        {{"null", "shm/x", "input/event0"}, false},
        {{"dri/by-path/x"}, false},
        {{"dri/renderD128"}, true},
        {{"dri/card0"}, true},
        {{"nvidia0", "nvidiactl"}, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(dev);
        fs::create_directories(dev);
        for (const char* node : c.nodes) {
            fs::create_directories((dev / node).parent_path());
            std::ofstream(dev / node).put('\n');
        }
        EXPECT_EQ(kovra_ridez::gpu_device(dev), c.gpu)
            << (c.nodes.empty() ? "(none)" : c.nodes.front());
    }
    fs::remove_all(dev);
    EXPECT_FALSE(kovra_ridez::gpu_device(dev)) << "a missing folder";
}

}  // namespace
