#include "main/dialogs_gtk.hpp"

#include <gtk/gtk.h>

#include <future>
#include <string>

namespace kovra_ridez::main {

namespace fs = std::filesystem;

struct GtkDialogs::Ask {
    std::string title;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool many = false;
    std::optional<fs::path> start;
    std::promise<std::optional<std::vector<shell::Picked>>> result;
    bool answered = false;                   // under the dialogs' lock
    GtkFileChooserNative* native = nullptr;  // main thread
    std::weak_ptr<GtkDialogs> owner;
};

namespace {

// The chosen entries: each URI, with its local path when it has one.
std::vector<shell::Picked> chosen(GtkFileChooser* chooser) {
    std::vector<shell::Picked> out;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f != nullptr; f = f->next) {
        auto* file = static_cast<GFile*>(f->data);
        shell::Picked picked;
        if (char* uri = g_file_get_uri(file)) {
            picked.uri = uri;
            g_free(uri);
        }
        if (char* path = g_file_get_path(file)) {
            picked.path = fs::path(path);
            g_free(path);
        }
        out.push_back(std::move(picked));
    }
    g_slist_free_full(files, g_object_unref);
    return out;
}

struct Shown {
    std::shared_ptr<GtkDialogs::Ask> ask;
};

}  // namespace

std::optional<fs::path> GtkDialogs::pick_folder(std::string_view title,
                                                const std::optional<fs::path>& start) {
    auto a = std::make_shared<Ask>();
    a->title = std::string(title);
    a->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    a->start = start;
    auto picked = ask(std::move(a));
    if (!picked || picked->empty() || !picked->front().path) return std::nullopt;
    return picked->front().path;
}

std::optional<std::vector<shell::Picked>> GtkDialogs::pick_files(std::string_view title) {
    auto a = std::make_shared<Ask>();
    a->title = std::string(title);
    a->many = true;
    return ask(std::move(a));
}

std::optional<std::vector<shell::Picked>> GtkDialogs::ask(std::shared_ptr<Ask> a) {
    // The main thread would wait for itself.
    if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
    auto answer = a->result.get_future();
    a->owner = weak_from_this();
    {
        std::lock_guard g(m_);
        if (closed_) return std::nullopt;
        open_[a.get()] = a;
    }
    // Shown from the main loop; the worker only waits for the promise.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* shown = static_cast<Shown*>(p);
            if (auto owner = shown->ask->owner.lock()) owner->show(shown->ask);
            return G_SOURCE_REMOVE;
        },
        new Shown{a}, [](gpointer p) { delete static_cast<Shown*>(p); });
    return answer.get();
}

void GtkDialogs::show(const std::shared_ptr<Ask>& a) {
    {
        std::lock_guard g(m_);
        if (closed_ || a->answered) return;
    }
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(a->title.c_str(), parent_, a->action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, a->many ? TRUE : FALSE);
    // Entries of remote places come back without a path; the commands drop them.
    gtk_file_chooser_set_local_only(chooser, a->many ? FALSE : TRUE);
    if (a->start) gtk_file_chooser_set_current_folder(chooser, a->start->c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    a->native = native;
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
            auto* shown = static_cast<Shown*>(p);
            std::optional<std::vector<shell::Picked>> picked;
            if (response == GTK_RESPONSE_ACCEPT) picked = chosen(GTK_FILE_CHOOSER(dialog));
            shown->ask->native = nullptr;
            auto* native = GTK_FILE_CHOOSER_NATIVE(dialog);
            if (auto owner = shown->ask->owner.lock()) {
                owner->answer(*shown->ask, std::move(picked));
                owner->retire(native);
            } else {
                g_object_unref(native);
            }
        }),
        new Shown{a}, [](gpointer p, GClosure*) { delete static_cast<Shown*>(p); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkDialogs::answer(Ask& a, std::optional<std::vector<shell::Picked>> picked) {
    std::shared_ptr<Ask> keep;
    {
        std::lock_guard g(m_);
        if (a.answered) return;
        a.answered = true;
        if (auto it = open_.find(&a); it != open_.end()) {
            keep = std::move(it->second);
            open_.erase(it);
        }
    }
    a.result.set_value(std::move(picked));
}

void GtkDialogs::retire(GtkFileChooserNative* native) {
    if (spent_ != nullptr) g_object_unref(spent_);
    spent_ = native;
}

void GtkDialogs::close() {
    std::map<Ask*, std::shared_ptr<Ask>> open;
    {
        std::lock_guard g(m_);
        closed_ = true;
        open = open_;
    }
    for (auto& [raw, a] : open) {
        if (a->native != nullptr) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(a->native));
        answer(*a, std::nullopt);
    }
    retire(nullptr);
}

}  // namespace kovra_ridez::main
