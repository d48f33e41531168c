// The program's built-in configuration: package facts, the one window, the
// page's security policy, what the page may use of the shell, the update
// settings, the icons and the embedded page. Nothing of it is read from disk.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/page_files.hpp"

namespace kovra_ridez::main {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    // major.minor.patch, each without a leading zero; nothing otherwise.
    static std::optional<Version> parse(std::string_view text);
    friend bool operator==(const Version&, const Version&) = default;
};

struct Package {
    std::string product_name;
    Version version;
    std::string version_text;
    std::string identifier;
    std::string description;
    std::string package_name;
};

struct WindowConfig {
    std::string label;
    std::string start_page;  // a path of the embedded page
    std::string title;
    int width = 0, height = 0;          // of the page, in logical pixels
    int min_width = 0, min_height = 0;  // no maximum
    bool title_visible = false;
    bool resizable = true;
};

struct UpdateSettings {
    std::string endpoint;
    std::string public_key;  // minisign public key file, base64
    bool signed_version_required = true;
    std::string windows_install_mode;
};

struct Context {
    Package package;
    WindowConfig window;
    std::string policy;  // without the script hashes
    std::string capability;
    UpdateSettings updates;
    std::vector<std::string> bundle_icons;
    std::span<const std::uint8_t> window_icon;  // 32 x 32 RGBA
    std::span<const EmbeddedFile> files;
};

// The scheme and host of the page's own origin.
inline constexpr std::string_view page_scheme = "kovra";
inline constexpr std::string_view page_origin = "kovra://localhost";

// Builds the context; the error says what could not be made.
std::expected<Context, std::string> inner();

// The policy as the document is served with it: the script hashes of the
// embedded files added to "script-src", and the media listener's origin, when
// there is one, to "media-src".
std::string served_policy(const Context& context, std::string_view media_origin = {});

}  // namespace kovra_ridez::main
