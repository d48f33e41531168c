#include "main/dialogs_gtk.hpp"

#include <gtk/gtk.h>

#include <future>
#include <string>

#include "main/handoff.hpp"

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

// GTK's file chooser gives the focus to its location entry (ctrl+L, or a
// typed "/") before the entry is realized: the revealer around it shows it
// only at the next frame. Keys that come before that frame (the release of
// ctrl+L, the first characters of a path typed at once) go to the unrealized
// entry, and GTK drops each with a Gtk-CRITICAL. A file chooser's new focus
// is realized as it is given, so those keys reach the entry.
gboolean realize_chooser_focus(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
    if (n < 2) return TRUE;
    auto* window = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
    auto* focus = static_cast<GtkWidget*>(g_value_get_object(&values[1]));
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && focus != nullptr && gtk_widget_get_realized(window) &&
        !gtk_widget_get_realized(focus))
        gtk_widget_realize(focus);
    return TRUE;  // stays for every later focus
}

}  // namespace

GtkDialogs::GtkDialogs(GtkWindow* parent) : parent_(parent) {
    // The native picker gives no access to the dialog it shows, so the watch
    // is on every window's focus (it acts on file choosers only), and one
    // serves all the program's windows (`parent` is one, so the signal exists).
    static const gulong hook = g_signal_add_emission_hook(
        g_signal_lookup("set-focus", GTK_TYPE_WINDOW), 0, realize_chooser_focus, nullptr, nullptr);
    (void)hook;
}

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
    auto* job = new Shown{a};
    handed_over(job);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            taken_over(p);
            auto* shown = static_cast<Shown*>(p);
            if (auto owner = shown->ask->owner.lock()) owner->show(shown->ask);
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<Shown*>(p); });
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
            if (auto owner = shown->ask->owner.lock())
                owner->answer(*shown->ask, std::move(picked));
            shown->ask->native = nullptr;
            g_object_unref(dialog);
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
}

}  // namespace kovra_ridez::main
