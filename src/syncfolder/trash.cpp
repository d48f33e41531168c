/*
 * Passes one path to GIO's trash call and turns a failure into text, falling back to a translated
 * message when GIO gives none.
 */
#include "syncfolder/trash.hpp"

#include <gio/gio.h>

#include "changes/text.hpp"
#include "crash.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::syncfolder::trash {

std::expected<void, std::string> SystemTrash::trash(const std::filesystem::path& path) {
    if (!kovra_ridez_core::changes::text::valid_utf8(path.native()))
        return std::unexpected(std::string(i18n::t("sync.trash_utf8")));
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    kovra_ridez_core::crash::point("trash");
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    std::string why = error != nullptr && error->message != nullptr ? error->message : "";
    // The message belongs to the GError, so it is copied before this frees it; a null error is
    // accepted here.
    g_clear_error(&error);
    if (why.empty()) why = std::string(i18n::t("sync.recycle_failed"));
    return std::unexpected(std::move(why));
}

}  // namespace ridez_desktop::syncfolder::trash
