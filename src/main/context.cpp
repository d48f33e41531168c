/*
 * Fills the context from values compiled into the program and writes the page's security policy as
 * text. One directive table serves both policy forms: inner() stores the plain one, and
 * served_policy() writes it again with the script hashes and the media origin added.
 */
#include "main/context.hpp"

#include <charconv>

namespace kovra_ridez::main {

namespace {

// Reads one version number: "0" and "10" pass, while an empty text and "01" are refused.
std::optional<std::uint64_t> part(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that is no digit without an error: "1a" gives 1 with
    // `p` at the "a", so the end must be checked too. A number too large for 64 bits comes back in
    // `ec`.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Holds views only, so the texts must outlive the table; the string literals below do.
struct Directive {
    std::string_view name;
    std::vector<std::string_view> sources;
};

// The media scheme's HTTP form and the command channel's, as a shell that
// cannot serve custom schemes would name them.
const std::vector<Directive>& directives() {
    static const std::vector<Directive> d = {
        {"default-src", {"'self'"}},
        {"img-src", {"'self'", "data:", "zovuroze:", "http://zovuroze.localhost"}},
        {"media-src", {"zovuroze:", "http://zovuroze.localhost"}},
        {"style-src", {"'self'"}},
        {"script-src", {"'self'"}},
        {"connect-src", {"ipc:", "http://ipc.localhost"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"form-action", {"'none'"}},
    };
    return d;
}

std::string policy_text(std::span<const std::string_view> script_hashes,
                        std::string_view media_origin) {
    std::string out;
    for (const auto& d : directives()) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (auto s : d.sources) {
            out += ' ';
            out += s;
        }
        // Hashes are added as they are, so each must already be written as a policy source, quotes
        // included.
        if (d.name == "script-src")
            for (auto h : script_hashes) {
                out += ' ';
                out += h;
            }
        if (d.name == "media-src" && !media_origin.empty()) {
            out += ' ';
            out += media_origin;
        }
    }
    return out;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    const auto a = text.find('.');
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = text.find('.', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto major = part(text.substr(0, a));
    auto minor = part(text.substr(a + 1, b - a - 1));
    auto patch = part(text.substr(b + 1));
    if (!major || !minor || !patch) return std::nullopt;
    return Version{*major, *minor, *patch};
}

std::expected<Context, std::string> inner() {
    Context c;
    c.package.product_name = "kovra Ridez";
    c.package.version_text = "0.1.10";
    // Parsed from the text just set, so the number and the text cannot differ; a text that does
    // not parse fails the whole context.
    auto version = Version::parse(c.package.version_text);
    if (!version)
        return std::unexpected("the version " + c.package.version_text + " does not read");
    c.package.version = *version;
    c.package.identifier = "com.dalvem.kovra.ridez";
    c.package.description = "kovra Ridez desktop app (macOS, Windows, Linux)";
    c.package.package_name = "zevivadozi-desktop";

    c.window.label = "main";
    c.window.start_page = "/index.html";
    c.window.title = c.package.product_name;
    c.window.width = 1180;
    c.window.height = 760;
    c.window.min_width = 760;
    c.window.min_height = 540;

    c.policy = policy_text({}, {});
    c.capability = "core:default";

    c.updates.endpoint = KOVRA_UPDATE_ENDPOINT;
    c.updates.public_key = KOVRA_UPDATE_PUBLIC_KEY;
    c.updates.signed_version_required = true;
    c.updates.windows_install_mode = "passive";

    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    c.window_icon = kovra_ridez::main::window_icon();
    c.files = embedded_files();
    return c;
}

std::string served_policy(const Context& context, std::string_view media_origin) {
    // Views into the files' hashes, needed only until policy_text has copied them into the
    // returned string.
    std::vector<std::string_view> hashes;
    for (const auto& f : context.files)
        if (!f.hash.empty()) hashes.push_back(f.hash);
    return policy_text(hashes, media_origin);
}

}  // namespace kovra_ridez::main
