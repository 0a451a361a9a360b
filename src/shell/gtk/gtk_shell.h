// The window shell on GTK 3 and WebKitGTK: one window whose web view shows the page from
// the compiled-in asset table, the page bridge (commands, events both ways, clipboard
// writing), and the GTK main loop on the process's first thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"
#include "shell/gtk/window_settings.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitWebView WebKitWebView;

namespace corvane::shell::gtk {

class GtkShell : public Shell {
public:
    struct CommandReply {
        bool accepted = false;
        std::string text;  // the result's JSON text when accepted, the rejection text otherwise
    };
    // Runs a page command on the window-side thread; may block it (a worker restart).
    using CommandHandler = std::function<CommandReply(std::string_view name)>;
    // Writes the system clipboard for the page; false when that failed.
    using ClipboardWriter = std::function<bool(const std::string& text)>;

    struct Options {
        std::string program_name;  // the X11 class and the name desktop entries match
        WindowSettings window;
        std::span<const assets::Asset> page_assets;  // must outlive the shell
        std::string page_settings_json = "{}";       // the page reads it as corvaneBridge.settings
        std::optional<std::string> icon_png;         // the default window icon, PNG bytes
        CommandHandler on_command;
        ClipboardWriter write_clipboard;
        // Run once the window exists and its page is loading, before the loop runs.
        std::function<void(Shell&)> on_start_up;
    };

    // WebKit's rendering set for a page of a few static elements: drawn by the CPU into
    // shared memory instead of through EGL buffers and the compositor, which starts about a
    // second sooner on a loaded machine and uses less memory, and looks the same; the
    // window's process then does not load the GL driver at all. Settings that the user made
    // in the environment are kept. setenv is not safe beside threads that read the
    // environment: call this before any other thread starts.
    static void prefer_cpu_rendering();

    // Opens the display, creates the window with its web view, starts loading the page and
    // runs the start-up hook. Null, with the reason in *error, when any of it fails. The
    // shell is never destroyed: events may still be emitted while the process ends.
    static GtkShell* build(Options options, std::string* error);

    // Posts the event to the page with g_idle_add: safe from any thread, never waits for the
    // window side, and delivered in the order emitted.
    void emit(std::string_view event, std::string_view payload_json) override;
    void subscribe(std::string event, EventCallback callback) override;
    // A line above the page about whether the phone can control this computer (no way to
    // post input, a permission dialog waiting); empty hides it. Safe from any thread.
    void show_notice(std::string text);
    // Runs the GTK main loop until the window has closed. SIGTERM and SIGINT close the window as its
    // close button does. `on_exit_requested` runs once the window is gone, before the loop
    // ends. Returns 0.
    int run(std::function<void(ExitCause)> on_exit_requested) override;

private:
    explicit GtkShell(Options options) : options_(std::move(options)) {}
    // The web view with its page loading (which starts WebKit's processes), then the window
    // that shows it.
    bool create_view(std::string* error);
    void create_window();
    void handle_page_message(const std::string& json, JSCValue* value, WebKitScriptMessageReply* reply);
    void window_destroyed();

    Options options_;
    GtkWidget* window_ = nullptr;  // both null once the window is gone; GTK thread only
    WebKitWebView* view_ = nullptr;
    GtkWidget* notice_ = nullptr;  // GTK thread only
    std::function<void(ExitCause)> on_exit_requested_;
    ExitCause exit_cause_ = ExitCause::request;
    std::mutex subscribers_lock_;
    std::map<std::string, std::vector<EventCallback>, std::less<>> subscribers_;
};

}  // namespace corvane::shell::gtk
