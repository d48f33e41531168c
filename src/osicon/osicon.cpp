/*
 * An extension is checked against a small alphabet and turned into a GIO content type, which then
 * leads either to a themed icon rendered as PNG bytes or to the application registered for that
 * type. Launching starts from a path instead and goes through a file URI. GLib objects and strings
 * sit in owning pointers, so the early returns release what was acquired. Icon lookup and drawing
 * share one process-wide theme, and a mutex lets one caller at a time use it.
 */
#include "osicon/osicon.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <mutex>

namespace ridez_desktop::osicon {
namespace {

constexpr std::uint32_t max_pixels = 512;
constexpr std::size_t max_ext = 32;

// An empty extension passes, so a caller that cannot use one tests for it separately. Upper case
// is refused: "pdf" passes, "PDF" does not.
bool good_ext(std::string_view ext) {
    if (ext.size() > max_ext) return false;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_'))
            return false;
    return true;
}

template <class T>
struct Unref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// The content type of an extension, or of a folder; none when no type fits.
std::unique_ptr<char, GFree> content_type(std::optional<std::string_view> ext) {
    if (!ext) return std::unique_ptr<char, GFree>(g_strdup("inode/directory"));
    // Present but empty means a file of unknown type, unlike the absent extension above, which
    // means a folder.
    if (ext->empty()) return std::unique_ptr<char, GFree>(g_strdup("application/octet-stream"));
    // The guess works on a file name, so "pdf" becomes "file.pdf"; with no data passed, the name
    // alone decides.
    std::string name = "file." + std::string(*ext);
    gboolean uncertain = FALSE;
    std::unique_ptr<char, GFree> type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
    // An uncertain guess still counts when it names a known type.
    if (!type || (uncertain && g_content_type_is_unknown(type.get()))) return nullptr;
    return type;
}

// A theme of our own, used only under the caller's draw lock: the screen's
// theme belongs to the main thread.
GtkIconTheme* theme() {
    static GtkIconTheme* t = [] {
        GtkIconTheme* own = gtk_icon_theme_new();
        gtk_icon_theme_set_custom_theme(own, "Adwaita");
        return own;
    }();
    return t;
}

std::mutex& draw_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

std::optional<kovra_ridez_core::Bytes> png(std::optional<std::string_view> ext,
                                           std::uint32_t pixels) {
    if (pixels < 1 || pixels > max_pixels) return std::nullopt;
    if (ext && !good_ext(*ext)) return std::nullopt;
    auto type = content_type(ext);
    if (!type) return std::nullopt;
    Ref<GIcon> icon(g_content_type_get_icon(type.get()));
    if (!icon) return std::nullopt;

    // Taken before the first use of theme() and held until the return, so lookup, loading and
    // drawing never overlap between threads.
    std::lock_guard lock(draw_lock());
    const int size = static_cast<int>(pixels);
    Ref<GtkIconInfo> info(
        gtk_icon_theme_lookup_by_gicon(theme(), icon.get(), size, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (!info) {
        // The generic icon of unknown files when the type has none of its own.
        Ref<GIcon> fallback(g_themed_icon_new(ext ? "text-x-generic" : "folder"));
        info.reset(gtk_icon_theme_lookup_by_gicon(theme(), fallback.get(), size,
                                                  GTK_ICON_LOOKUP_FORCE_SIZE));
    }
    if (!info) return std::nullopt;
    GError* error = nullptr;
    Ref<GdkPixbuf> drawn(gtk_icon_info_load_icon(info.get(), &error));
    if (error) g_error_free(error);
    if (!drawn) return std::nullopt;

    Ref<GdkPixbuf> square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
    if (!square) return std::nullopt;
    // A new pixbuf has uninitialised pixels, and compositing blends over what is there, so the
    // clearing must come first.
    gdk_pixbuf_fill(square.get(), 0x00000000);
    const int w = gdk_pixbuf_get_width(drawn.get()), h = gdk_pixbuf_get_height(drawn.get());
    if (w <= 0 || h <= 0) return std::nullopt;
    // Each axis has its own factor, so the icon fills the square: 32 by 32 pixels drawn at 64 is
    // scaled by 2 both ways.
    gdk_pixbuf_composite(drawn.get(), square.get(), 0, 0, size, size, 0, 0,
                         static_cast<double>(size) / w, static_cast<double>(size) / h,
                         GDK_INTERP_HYPER, 255);
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &length, "png", &error, nullptr)) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    kovra_ridez_core::Bytes out(reinterpret_cast<std::uint8_t*>(buffer),
                                reinterpret_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return out;
}

DefaultApp default_app(std::string_view ext) {
    if (ext.empty() || !good_ext(ext)) return DefaultApp::Undecided;
    auto type = content_type(ext);
    if (!type) return DefaultApp::Undecided;
    // FALSE also accepts applications that take file paths but no URIs.
    Ref<GAppInfo> app(g_app_info_get_default_for_type(type.get(), FALSE));
    return app ? DefaultApp::Yes : DefaultApp::No;
}

std::expected<void, IoError> open(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (!g_utf8_validate(native.data(), static_cast<gssize>(native.size()), nullptr))
        return std::unexpected(
            IoError{std::make_error_code(std::errc::invalid_argument), "path is not valid UTF-8"});
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    // A missing file can be reported through the status alone, so it is turned into an error code
    // here. The status follows links, so a link to nothing counts as missing.
    if (!ec && !std::filesystem::exists(st))
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(IoError{ec, ec.message()});
    Ref<GFile> file(g_file_new_for_path(native.c_str()));
    std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri.get(), nullptr, &error);
    if (error) g_error_free(error);
    if (!ok) return std::unexpected(IoError{{}, "no app opened the file"});
    return {};
}

}  // namespace ridez_desktop::osicon
