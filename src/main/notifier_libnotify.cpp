/*
 * Shows desktop notifications through libnotify from a thread with its own GLib main loop. Calls
 * from other threads become jobs posted to that loop, so the notifications and the set of open
 * ones are touched by that thread alone and need no lock. Only the click handler is shared, under
 * a mutex. The destructor posts a quit and joins the thread before the loop's memory goes.
 */
#include "main/notifier_libnotify.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "main/handoff.hpp"

namespace kovra_ridez::main {

namespace {

// By the desktop notification standard, the action with this key is the one invoked by clicking
// the notification itself.
constexpr const char* click_action = "default";
constexpr const char* id_key = "kovra-ridez-id";

// Runs `f` on `context` at its next turn, from any thread.
template <class F>
void post(GMainContext* context, F f) {
    GSource* source = g_idle_source_new();
    // The source owns the job: its destroy function deletes it after the run, or when the context
    // goes with the job unrun.
    auto* job = new F(std::move(f));
    // Must come before the attach, since the loop's thread may run the job immediately afterwards.
    handed_over(job);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            taken_over(p);
            (*static_cast<F*>(p))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<F*>(p); });
    g_source_attach(source, context);
    g_source_unref(source);
}

// Asks the notification server whether it reads the body as markup, which decides whether `show`
// must escape it.
bool lists_body_markup() {
    bool found = false;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c != nullptr; c = c->next)
        if (c->data != nullptr &&
            std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0)
            found = true;
    g_list_free_full(caps, g_free);
    return found;
}

}  // namespace

struct DesktopNotifier::Loop {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    std::mutex m;
    Click click;  // under m

    // Thread only: the notifications shown and not yet closed. Each holds a
    // reference, so its click still finds our id.
    std::set<NotifyNotification*> open;

    ~Loop() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void run(const std::string& app_name) {
        // Comes before `notify_init` so that D-Bus signals for objects made on this thread arrive
        // on this loop.
        g_main_context_push_thread_default(context);
        notify_init(app_name.c_str());
        g_main_loop_run(loop);
        // Handlers are disconnected before the reference goes, so a notification that outlives it
        // can't call back into this loop.
        for (NotifyNotification* n : open) {
            g_signal_handlers_disconnect_by_data(n, this);
            g_object_unref(n);
        }
        open.clear();
        notify_uninit();
        g_main_context_pop_thread_default(context);
    }

    static void clicked(NotifyNotification* n, char*, gpointer self) {
        auto* l = static_cast<Loop*>(self);
        const auto id =
            static_cast<std::int32_t>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(n), id_key)));
        Click click;
        {
            // The handler is copied under the lock and called outside it, so it may itself call
            // `on_click` without a deadlock.
            std::lock_guard g(l->m);
            click = l->click;
        }
        if (click) click(id);
    }

    // The last reference goes at the loop's next turn, outside the signal.
    static void closed(NotifyNotification* n, gpointer self) {
        auto* l = static_cast<Loop*>(self);
        // A notification no longer in the set was already dealt with; going on would release its
        // reference twice.
        if (l->open.erase(n) == 0) return;
        g_signal_handlers_disconnect_by_data(n, l);
        post(l->context, [n] { g_object_unref(n); });
    }

    void show(const std::string& title, const std::string& body, std::int32_t id) {
        std::string text = body;
        if (lists_body_markup()) {
            // On a server that reads markup, a bare ampersand or angle bracket would be taken as
            // syntax. Other servers would show the escapes literally, so they get the plain text.
            gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
            text = escaped;
            g_free(escaped);
        }
        NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
        g_object_set_data(G_OBJECT(n), id_key, GINT_TO_POINTER(id));
        notify_notification_add_action(n, click_action, title.c_str(), clicked, this, nullptr);
        g_signal_connect(n, "closed", G_CALLBACK(closed), this);
        GError* error = nullptr;
        // A failed show never enters `open`, so its reference is dropped here.
        if (!notify_notification_show(n, &error)) {
            if (error != nullptr) g_error_free(error);
            g_signal_handlers_disconnect_by_data(n, this);
            g_object_unref(n);
            return;
        }
        open.insert(n);
    }
};

DesktopNotifier::DesktopNotifier(std::string app_name) : loop_(std::make_unique<Loop>()) {
    // The thread holds a plain pointer to the loop, valid because the destructor joins before
    // freeing it.
    loop_->thread = std::thread([l = loop_.get(), name = std::move(app_name)] { l->run(name); });
}

// The quit waits its turn behind the shows before it, and is not lost when
// the loop has not started yet. What is left unrun goes with the context.
DesktopNotifier::~DesktopNotifier() {
    post(loop_->context, [loop = loop_->loop] { g_main_loop_quit(loop); });
    if (loop_->thread.joinable()) loop_->thread.join();
}

void DesktopNotifier::show(std::string_view title, std::string_view body, std::int32_t id) {
    // The job runs after this call has returned, so it needs its own copies of the viewed text.
    post(loop_->context, [l = loop_.get(), title = std::string(title), body = std::string(body),
                          id] { l->show(title, body, id); });
}

void DesktopNotifier::on_click(Click click) {
    std::lock_guard g(loop_->m);
    loop_->click = std::move(click);
}

}  // namespace kovra_ridez::main
