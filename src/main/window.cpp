#include "main/window.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "main/dialogs_gtk.hpp"
#include "main/drag_drop.hpp"
#include "main/gl_probe.hpp"
#include "main/handoff.hpp"
#include "lanes/pool.hpp"
#include "main/page.hpp"
#include "shell/media.hpp"

namespace kovra_ridez::main {

namespace {

constexpr const char* handler_name = "ridez";

// Answers the page's message with a text. Only while the message is being
// handled: the web view reads a reply's value with the script context it
// keeps at that moment, and it lets that context go once no message came for
// some seconds; a value made later in the message's own context belongs to an
// engine it no longer uses, and reading it there corrupts the engine's strings.
void reply_text(WebKitScriptMessageReply* reply, JSCValue* message, const char* text) {
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(message), text);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

// The same with nothing: the answer of a call that comes later, which the
// page collects with a message of its own.
void reply_later(WebKitScriptMessageReply* reply, JSCValue* message) {
    JSCValue* v = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

// Runs `f` on the main loop; from the main thread inside the loop it runs at
// once. Never through g_main_context_invoke from a worker: that may take the
// idle context and run WebKit calls on the worker.
template <class F>
void on_main(F f) {
    if (g_main_context_is_owner(g_main_context_default())) {
        f();
        return;
    }
    auto* job = new F(std::move(f));
    handed_over(job);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            taken_over(p);
            (*static_cast<F*>(p))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<F*>(p); });
}

SoupMessageHeaders* response_headers(const std::vector<std::pair<std::string, std::string>>& list) {
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : list) soup_message_headers_append(h, k.c_str(), v.c_str());
    return h;
}

void finish(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 length,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    for (const auto& [k, v] : headers)
        if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, response_headers(headers));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

GInputStream* memory_stream(const void* data, std::size_t size) {
    GBytes* bytes = g_bytes_new(data, size);
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return s;
}

constexpr const char* uri_list = "text/uri-list";

// Files dragged in from another program: no source widget of ours, and a
// list of URIs among the targets. Drags inside the page stay the page's.
bool outside_files(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    const GdkAtom wanted = gdk_atom_intern_static_string(uri_list);
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
    return false;
}

bool same_origin(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return u.starts_with(page_origin) && u.size() > page_origin.size() &&
           u[page_origin.size()] == '/';
}

}  // namespace

std::string web_extensions_folder(const std::filesystem::path& program_dir) {
    std::error_code ec;
    if (!program_dir.empty()) {
        const auto beside = program_dir / "web-extensions";
        if (std::filesystem::is_directory(beside, ec)) return beside.string();
#ifdef KOVRA_WEB_EXTENSIONS_FROM_PROGRAM
        const auto installed = (program_dir / KOVRA_WEB_EXTENSIONS_FROM_PROGRAM).lexically_normal();
        if (std::filesystem::is_directory(installed, ec)) return installed.string();
#endif
    }
#ifdef KOVRA_WEB_EXTENSIONS
    return KOVRA_WEB_EXTENSIONS;
#else
    return {};
#endif
}

void prepare_web_processes() {
    // glibc serves a block above its mmap threshold with a mapping of its
    // own and gives it back on free, but raises the threshold to the size of
    // each such block freed (up to 32 MiB). In the web process the pictures'
    // decoded frames and the software renderer's textures are such blocks:
    // after the first scroll through the photos they came from the heap,
    // where what they left free between live blocks was never given back, and
    // each further scroll added more. A fixed threshold keeps them mapped.
    g_setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072", FALSE);

    // Where the display's only GL rasterizes on the CPU (a virtual machine
    // or remote desktop without a GPU, Xvfb), the engine's GPU painting is
    // the CPU emulating a GPU, and every texture its caches keep is the web
    // process's own memory: about a third more after one scroll through the
    // photos, and more with each further one. Its painting on the CPU keeps
    // none. Asking the GL takes a quarter of a second, so only a machine
    // without a GPU device asks.
    if (g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == nullptr &&
        (g_getenv("DISPLAY") != nullptr || g_getenv("WAYLAND_DISPLAY") != nullptr) && !gpu_device("/dev")) {
        const auto renderer = display_gl_renderer(std::chrono::milliseconds(1500));
        if (renderer && software_renderer(*renderer)) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    }
}

struct Window::Glue {
    static void page_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* w = static_cast<Window*>(self);
        PageAnswer a;
        if (same_origin(webkit_uri_scheme_request_get_uri(request)))
            a = serve_page(w->context_, webkit_uri_scheme_request_get_path(request),
                           w->options_.media_origin);
        GInputStream* s = memory_stream(a.body.data(), a.body.size());
        finish(request, a.status, s, static_cast<gint64>(a.body.size()), a.headers);
        g_object_unref(s);
    }

    // The file work runs on the media pool; only the answer comes back to
    // the main loop, for every request, also one whose page went away. Only
    // the program's page may fetch media.
    static void media_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* w = static_cast<Window*>(self);
        WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
        if (from == nullptr || !same_origin(webkit_web_view_get_uri(from))) {
            GInputStream* s = memory_stream(nullptr, 0);
            finish(request, 403, s, 0, {});
            g_object_unref(s);
            return;
        }
        shell::media::Request r;
        r.path = webkit_uri_scheme_request_get_path(request);
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
            if (const char* range = soup_message_headers_get_one(h, "Range")) r.range = range;
        g_object_ref(request);
        w->media_->post([request, shell = w->shell(), r = std::move(r), shown = w->media_page_,
                         asked = w->page_](std::stop_token) mutable {
            // A new document asks its own pictures: those of the old one
            // would only hold them up.
            auto response = std::make_shared<shell::media::Response>();
            if (shown->load() == asked) *response = shell::media::handle_page(shell.get(), r);
            on_main([request, response] {
                GInputStream* s = nullptr;
                gint64 length = 0;
                if (auto& file = response->body) {
                    length = static_cast<gint64>(file->left());
                    // WebKit pulls the file in small reads as the page takes it.
                    s = g_unix_input_stream_new(file->release(), TRUE);
                } else if (const auto& picture = response->picture) {
                    length = static_cast<gint64>(picture->size());
                    s = memory_stream(picture->data(), picture->size());
                } else {
                    s = memory_stream(nullptr, 0);
                }
                finish(request, response->status, s, length, response->headers);
                g_object_unref(s);
                g_object_unref(request);
            });
        });
    }

    // Every value of the engine here, the posted one and the reply, is used
    // before this returns (see reply_text). A command that answers on its
    // own thread has its answer kept on the main thread until the page
    // collects it.
    static gboolean message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
        auto* w = static_cast<Window*>(self);
        const auto refuse = [&](std::string why) {
            reply_text(reply, value, envelope(std::unexpected(std::move(why))).c_str());
            return TRUE;
        };
        // Only the page of our own origin may call commands.
        if (w->view_ == nullptr || !same_origin(webkit_web_view_get_uri(w->view_)))
            return refuse("command refused: not the program's page");
        if (auto id = read_collect(value)) {
            auto ready = w->ready_.find(*id);
            if (ready == w->ready_.end()) {
                reply_later(reply, value);
            } else {
                reply_text(reply, value, ready->second.c_str());
                w->ready_.erase(ready);
            }
            return TRUE;
        }
        auto read = read_call(value);
        if (!read || read->id.empty() || read->id.size() > max_call_id_bytes)
            return refuse("malformed command call");
        Call call = std::move(*read);
        call.app = w->shared_from_this();
        const std::string name = call.name;
        std::string id = call.id;
        // An immediate command answers before dispatch returns, on this
        // thread: its answer goes into the reply. Main thread only.
        struct Asked {
            bool handling = true;
            std::optional<SecretString> now;
        };
        auto asked = std::make_shared<Asked>();
        const bool handled =
            w->commands_.dispatch(std::move(call), [asked, id = std::move(id), page = w->page_,
                                                    weak = w->weak_from_this()](Answer answer) {
                on_main([asked, id, page, weak, text = envelope(std::move(answer))]() mutable {
                    if (asked->handling) {
                        asked->now = std::move(text);
                    } else if (auto self = weak.lock()) {
                        self->answer_ready(page, id, std::move(text));
                    }
                });
            });
        asked->handling = false;
        if (!handled) return refuse("command " + name + " not found");
        if (asked->now)
            reply_text(reply, value, asked->now->c_str());
        else
            reply_later(reply, value);
        return TRUE;
    }

    // A new document: the answers kept for the page before are for no page.
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* w = static_cast<Window*>(self);
        ++w->page_;
        w->media_page_->store(w->page_);
        w->ready_.clear();
    }

    static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!same_origin(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer self) {
        auto* w = static_cast<Window*>(self);
        // One window: the session gets it once and never a second.
        if (w->handed_to_automation_ || w->view_ == nullptr) return nullptr;
        w->handed_to_automation_ = true;
        return w->view_;
    }

    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
        auto* w = static_cast<Window*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, w->context_.package.product_name.c_str());
        const auto& v = w->context_.package.version;
        webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                            static_cast<guint64>(v.minor),
                                            static_cast<guint64>(v.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), self);
    }

    // Files dragged from other programs are the core's: the web view never
    // sees them (it would open a dropped file in place of the page). A leave
    // waits for the main loop's next turn, since GTK may send one just before
    // the drop.
    static gboolean drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                gpointer self) {
        if (!outside_files(context)) return FALSE;
        auto* w = static_cast<Window*>(self);
        const bool entered = !w->drag_.inside;
        w->drag_.inside = true;
        w->drag_.cancel_leave();
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        DragDropEvent e;
        e.kind = entered ? DragDropEvent::Kind::Enter : DragDropEvent::Kind::Over;
        e.x = x;
        e.y = y;
        on_drag_drop(*w, e);
        return TRUE;
    }

    static void drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
        auto* w = static_cast<Window*>(self);
        if (!w->drag_.inside || !outside_files(context)) return;
        g_signal_stop_emission_by_name(widget, "drag-leave");
        w->drag_.cancel_leave();
        w->drag_.leave_source = g_idle_add(
            [](gpointer p) -> gboolean {
                auto* w = static_cast<Window*>(p);
                w->drag_.leave_source = 0;
                w->drag_.inside = false;
                on_drag_drop(*w, DragDropEvent{DragDropEvent::Kind::Leave, {}, 0, 0});
                return G_SOURCE_REMOVE;
            },
            w);
    }

    static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                              guint time, gpointer self) {
        if (!outside_files(context)) return FALSE;
        auto* w = static_cast<Window*>(self);
        w->drag_.cancel_leave();
        w->drag_.inside = false;
        w->drag_.awaiting = true;
        w->drag_.x = x;
        w->drag_.y = y;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uri_list), time);
        return TRUE;
    }

    static void drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                          GtkSelectionData* data, guint, guint time, gpointer self) {
        auto* w = static_cast<Window*>(self);
        if (!w->drag_.awaiting) return;
        w->drag_.awaiting = false;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        DragDropEvent e{DragDropEvent::Kind::Drop, {}, w->drag_.x, w->drag_.y};
        if (gchar** uris = gtk_selection_data_get_uris(data)) {
            for (gchar** u = uris; *u != nullptr; ++u)
                // Only local files; other URIs name nothing to upload.
                if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                    e.paths.emplace_back(file);
                    g_free(file);
                }
            g_strfreev(uris);
        }
        on_drag_drop(*w, e);
        gtk_drag_finish(context, TRUE, FALSE, time);
    }

    static void destroyed(GtkWidget*, gpointer self) { static_cast<Window*>(self)->closed(); }

    static void active_changed(GObject* window, GParamSpec*, gpointer self) {
        static_cast<Window*>(self)->focused_ = gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
    }
    static void shown(GtkWidget*, gpointer self) { static_cast<Window*>(self)->visible_ = true; }
    static void hidden(GtkWidget*, gpointer self) { static_cast<Window*>(self)->visible_ = false; }
    static gboolean state_changed(GtkWidget*, GdkEventWindowState* event, gpointer self) {
        static_cast<Window*>(self)->minimized_ =
            (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return FALSE;
    }

    // The page or an automation session asked to close the view: the window
    // closes with it, which ends the program.
    static void close_asked(WebKitWebView*, gpointer self) {
        auto* w = static_cast<Window*>(self);
        if (w->window_ != nullptr) gtk_widget_destroy(w->window_);
    }
};

// Enough to keep a screen of tiles coming; each decode's memory stays with
// its thread's allocator arena, so every thread more is memory kept. A
// request still at work after the stall time (a server slow to send a
// thumbnail) leaves its place to the next.
constexpr std::size_t media_threads = 4;
constexpr std::uint64_t media_stall_ms = 5'000;

Window::Window(Context context, Commands commands, WindowOptions options)
    : context_(std::move(context)),
      commands_(std::move(commands)),
      options_(options),
      media_(std::make_unique<ridez_desktop::lanes::Pool>(
          media_threads, media_stall_ms, std::make_shared<ridez_desktop::lanes::SystemClock>())) {}

Window::~Window() = default;

void Window::open() {
    WebKitWebContext* web = webkit_web_context_get_default();
    // The page keeps what it shows again itself (the photo grid holds a few
    // screens of thumbnails). A browser's cache model also kept every
    // picture a long scroll had passed, hundreds of megabytes in the web
    // process; this one lets a picture no element shows go.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::error_code ec;
    const std::string extensions =
        web_extensions_folder(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path());
    if (!extensions.empty())
        webkit_web_context_set_web_extensions_directory(web, extensions.c_str());
    const std::string page(page_scheme);
    const std::string media(shell::media::scheme);
    webkit_web_context_register_uri_scheme(web, page.c_str(), Glue::page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web, media.c_str(), Glue::media_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, page.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, media.c_str());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(Glue::automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge = bridge_with_version(bridge_script(), context_.package.version_text,
                                                   options_.media_origin);
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ridez",
                     G_CALLBACK(Glue::message), this);

    // The viewer starts a video once it can play through, after the click
    // that opened it is over: the default policy would start only videos
    // without sound.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                     "website-policies", policies, "is-controlled-by-automation",
                     options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Glue::decide), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Glue::load_changed), this);
    g_signal_connect(view_, "create", G_CALLBACK(Glue::create), this);
    g_signal_connect(view_, "close", G_CALLBACK(Glue::close_asked), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(Glue::drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(Glue::drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(Glue::drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(Glue::drag_data), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), context_.window.title.c_str());
    // The title is set for the task bar but not drawn: an empty custom title
    // keeps only the window buttons in the bar.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
    gtk_window_set_titlebar(GTK_WINDOW(window_), bar);

    gtk_widget_set_size_request(GTK_WIDGET(view_), context_.window.min_width,
                                context_.window.min_height);
    // With a client-side title bar the default size is that of the content:
    // the page gets the configured size.
    gtk_window_set_default_size(GTK_WINDOW(window_), context_.window.width, context_.window.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), context_.window.resizable);
    if (context_.window_icon.size() == 32 * 32 * 4) {
        GBytes* pixels =
            g_bytes_new_static(context_.window_icon.data(), context_.window_icon.size());
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
        g_object_unref(icon);
        g_bytes_unref(pixels);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(Glue::destroyed), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(Glue::active_changed), this);
    g_signal_connect(window_, "show", G_CALLBACK(Glue::shown), this);
    g_signal_connect(window_, "hide", G_CALLBACK(Glue::hidden), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(Glue::state_changed), this);
    shown_window_ = true;
    manage(std::static_pointer_cast<shell::Dialogs>(
        std::make_shared<GtkDialogs>(GTK_WINDOW(window_))));

    const std::string start = std::string(page_origin) + context_.window.start_page;
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool Window::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    std::string script;
    try {
        const auto dump = [](const Json& j) {
            return j.dump(-1, ' ', false, Json::error_handler_t::replace);
        };
        script = "window.__RIDEZ__&&window.__RIDEZ__.deliver(" + dump(Json(std::string(event))) +
                 "," + dump(payload) + ");";
    } catch (...) {
        return false;
    }
    switch (events_.push(std::move(script))) {
        case EventQueue::Pushed::Dropped:
            return false;
        case EventQueue::Pushed::Queued:
            return true;
        case EventQueue::Pushed::QueuedAndWake:
            break;
    }
    on_main([self = shared_from_this()] { self->flush_events(); });
    return true;
}

// Main thread: hands every queued event to the page, oldest first.
void Window::flush_events() {
    const auto batch = events_.take();
    if (view_ == nullptr) return;
    for (const auto& script : batch)
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

// Main thread: keeps the answer of the page's call `id` until the page
// collects it, and tells the page it is ready. An answer for an earlier
// document is dropped.
void Window::answer_ready(std::uint64_t page, const std::string& id, SecretString text) {
    if (view_ == nullptr || page != page_) return;
    ready_.insert_or_assign(id, std::move(text));
    const std::string script =
        "window.__RIDEZ__&&window.__RIDEZ__.collect(" +
        nlohmann::ordered_json(id).dump(-1, ' ', false,
                                        nlohmann::ordered_json::error_handler_t::replace) +
        ");";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::DragState::cancel_leave() {
    if (leave_source != 0) g_source_remove(leave_source);
    leave_source = 0;
}

void Window::close() {
    if (window_ != nullptr) gtk_widget_destroy(window_);
}

void Window::restart() {
    restart_ = true;
    on_main([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->close();
    });
}

std::optional<shell::AppHandle::WindowState> Window::window_state() const {
    if (!shown_window_) return std::nullopt;
    return WindowState{focused_.load(), visible_.load(), minimized_.load()};
}

void Window::bring_forward() {
    on_main([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->window_ == nullptr) return;
        GtkWindow* w = GTK_WINDOW(self->window_);
        gtk_window_deiconify(w);
        gtk_widget_show(self->window_);
        gtk_window_present(w);
    });
}

void Window::closed() {
    shown_window_ = false;
    drag_.cancel_leave();
    if (auto dialogs = std::dynamic_pointer_cast<GtkDialogs>(this->dialogs())) dialogs->close();
    events_.close();
    ready_.clear();
    view_ = nullptr;
    window_ = nullptr;
    gtk_main_quit();
}

}  // namespace kovra_ridez::main
