// Loaded by the web engine into the page's process. Gives the page
// `__RIDEZ_LET_GO__()`: it let much of what it held go, collect it now.
// Otherwise the engine collects only its newest objects while the page
// scrolls, and what a long trip through the photo timeline left behind
// stayed until the page's memory had about doubled.
#include <JavaScriptCore/JSBase.h>
#include <JavaScriptCore/JSContextRef.h>
#include <webkit2/webkit-web-extension.h>

namespace {

// The main frame's context as its document last began, held until the next
// one: the engine's collector is reached through a context of its own.
JSGlobalContextRef page_context = nullptr;

// Schedules a full collection; it does not wait for it.
void let_go() {
    if (page_context != nullptr) JSGarbageCollect(page_context);
}

void window_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    // The GObject interface has no call to the collector; its C context does.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef now = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (now != nullptr) JSGlobalContextRetain(now);
    if (page_context != nullptr) JSGlobalContextRelease(page_context);
    page_context = now;

    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* call = jsc_value_new_function(context, "__RIDEZ_LET_GO__", G_CALLBACK(let_go),
                                            nullptr, nullptr, G_TYPE_NONE, 0);
    jsc_context_set_value(context, "__RIDEZ_LET_GO__", call);
    g_object_unref(call);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(window_cleared), nullptr);
}
