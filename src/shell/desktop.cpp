/*
 * Backs the desktop requests of the jobs with GIO, the session bus and the XDG user folders.
 * Opening a file and finding its application are handed to the opener, while showing a file asks
 * the file manager over D-Bus first and opens the holding folder when that fails. The free
 * function at the end decides which desktop a caller gets: the shell's own, or one system instance
 * shared by the whole process.
 */
#include "shell/desktop.hpp"

#include <gio/gio.h>

#include <memory>

#include "shell/shell.hpp"

namespace kovra_ridez::shell {

namespace rd = ridez_desktop;
namespace fs = std::filesystem;

namespace {

constexpr const char* did_not_open = "the file manager did not open";

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// Asks the session bus's file manager to show the file selected; false when
// there is no bus, no such service or it refused.
bool show_items(const fs::path& path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (bus == nullptr) return false;
    GFile* file = g_file_new_for_path(path.c_str());
    // GLib allocates this text, so it has to go back through g_free, which the deleter does on
    // every return.
    std::unique_ptr<char, GFree> uri(g_file_get_uri(file));
    g_object_unref(file);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(bus);
    if (answer == nullptr) return false;
    g_variant_unref(answer);
    return true;
}

}  // namespace

rd::osicon::DefaultApp SystemDesktop::default_app(std::string_view name) {
    return opener_.default_app(name);
}

std::expected<void, rd::osicon::IoError> SystemDesktop::open(const fs::path& path) {
    return opener_.open(path);
}

std::expected<void, std::string> SystemDesktop::reveal(const fs::path& path) {
    if (show_items(path)) return {};
    // Without a file manager service the folder is opened, the file unselected.
    if (opener_.open(path.parent_path())) return {};
    return std::unexpected(std::string(did_not_open));
}

std::optional<fs::path> SystemDesktop::downloads() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    std::error_code ec;
    // The error code overload turns a missing or unreadable folder into false instead of an
    // exception.
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return fs::path(dir);
}

std::shared_ptr<Desktop> desktop(AppHandle& app) {
    if (const auto shell = app.shell(); shell && shell->desktop) return shell->desktop;
    // Built on the first call that needs it; a local static is initialised once even when several
    // job threads arrive together.
    static const auto system = std::make_shared<SystemDesktop>();
    return system;
}

}  // namespace kovra_ridez::shell
