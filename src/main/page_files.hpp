// The page's files as the build packed them: Brotli-compressed, each script
// with the hash source that the security policy names it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kovra_ridez::main {

struct EmbeddedFile {
    std::string_view path;  // as the page asks for it: "/index.html", "/js/setup.js"
    std::span<const unsigned char> brotli;
    std::size_t size;       // decompressed
    std::string_view hash;  // "'sha256-…'" for a script, empty otherwise
};

std::span<const EmbeddedFile> embedded_files();

// The bridge object's source, injected into the page before its own scripts.
std::string_view bridge_script();

// The window's icon: 32 by 32 pixels, RGBA.
std::span<const std::uint8_t> window_icon();

}  // namespace kovra_ridez::main
