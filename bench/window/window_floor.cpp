// The floor that bench_window measures corvane against: the least a WebKitGTK program can do
// to show a share link, with corvane's rendering choices (the CPU draws into shared memory,
// no GL in the window's process). One window of corvane's size, one web view, one static
// page with the link's pill and a dark square where the QR code would be. No bridge, no
// worker, no signaling.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "shell/gtk/gtk_shell.h"

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; height: 100vh; display: flex; flex-direction: column; align-items: center;
       justify-content: center; gap: 24px; font-family: sans-serif; background: #fff; }
.pill { background: #0aa8a7; color: #fff; border-radius: 24px; padding: 12px 28px; font-size: 18px; }
.code { width: 200px; height: 200px; background: #000; }
</style></head><body>
<div class="pill">https://192.0.2.1:8443/#0123456789abcdef</div><div class="code"></div>
</body></html>)";

}  // namespace

int main() {
    corvane::shell::gtk::GtkShell::prefer_cpu_rendering();
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_web_view_load_html(view, kPage, "about:blank");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "window floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 540);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
