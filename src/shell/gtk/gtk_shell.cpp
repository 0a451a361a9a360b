#include "shell/gtk/gtk_shell.h"

#include <EGL/egl.h>
#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "corvane_gtk_bridge_script.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/page_bridge.h"

namespace corvane::shell::gtk {
namespace {

// The name under which the page's script messages reach us (window.webkit.messageHandlers).
constexpr const char* kMessageHandler = "corvane";

template <class T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeDeleter {
    void operator()(char* text) const { g_free(text); }
};

std::optional<std::string> bridge_source() {
    const auto* asset = assets::find_asset(bridge_script::assets(), "/bridge.js");
    if (!asset) return std::nullopt;
    return assets::decompress(*asset);
}

bool set_default_icon(const std::string& png, std::string* error) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* failure = nullptr;
    if (!loader ||
        !gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &failure) ||
        !gdk_pixbuf_loader_close(loader.get(), &failure)) {
        *error = std::string("the window icon is not a PNG image: ") + (failure ? failure->message : "no loader");
        if (failure) g_error_free(failure);
        return false;
    }
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    return true;
}

// Only the page's own documents may load in the window: a link, a dropped file or a
// script cannot take the window (and with it the bridge) somewhere else.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string own = std::string(kPageOrigin) + "/";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).starts_with(own))
        return FALSE;  // the default: use it
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The vendor library of EGL (glvnd) reads its list of drivers once, at the first EGL call
// of the process: made while the list is empty, every EGL display of this process fails at
// once instead of loading the GL driver. The variable goes again before any process is
// started, so that WebKit's web process, which draws with EGL, finds the driver.
void start_egl_without_drivers() {
    constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
    if (std::getenv(kVendorFiles) || std::getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;  // the user's choice
    setenv(kVendorFiles, "/nonexistent", /*overwrite=*/1);
    // Already loaded with WebKit; never closed.
    if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL)) {
        if (auto query = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString")))
            query(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    }
    unsetenv(kVendorFiles);
}

}  // namespace

void GtkShell::prefer_cpu_rendering() {
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
                             "WEBKIT_SKIA_ENABLE_CPU_RENDERING"})
        setenv(name, "1", /*overwrite=*/0);
    // Without WebKit's compositing nothing in the window's process draws with GL, yet GDK
    // probes GLX when it opens the display and WebKit initialises EGL when the page starts
    // loading, and the first of them loads the whole GL driver with its compiler (100 ms of
    // CPU and 17 MB while the web process starts). Kept when the user turned compositing
    // back on.
    const char* compositing_off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    if (!compositing_off || std::string_view(compositing_off) == "0") return;
    setenv("GDK_GL", "disable", /*overwrite=*/0);
    start_egl_without_drivers();
}

GtkShell* GtkShell::build(Options options, std::string* error) {
    if (!options.program_name.empty()) g_set_prgname(options.program_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        *error = "cannot open the display";
        return nullptr;
    }
    // Never destroyed: see the header.
    auto* shell = new GtkShell(std::move(options));
    // The web process starts with the page's load and is the longest part of the start:
    // start it first, and build the window while it starts.
    if (!shell->create_view(error)) return nullptr;
    if (shell->options_.icon_png && !set_default_icon(*shell->options_.icon_png, error)) return nullptr;
    shell->create_window();
    if (shell->options_.on_start_up) shell->options_.on_start_up(*shell);
    return shell;
}

bool GtkShell::create_view(std::string* error) {
    const auto bridge = bridge_source();
    if (!bridge) {
        *error = "the page bridge script is missing from the program";
        return false;
    }

    // Ephemeral: the page keeps nothing on disk (no cache, no storage).
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // One small local page: the smallest memory caches will do.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_asset_scheme(context, options_.page_assets);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script_source = bridge_user_script(*bridge, options_.page_settings_json);
    WebKitUserScript* script =
        webkit_user_script_new(script_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Every message is answered before this returns, so the reply needs no reference.
    const auto on_message = +[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) -> gboolean {
        std::unique_ptr<char, GFreeDeleter> json(jsc_value_to_json(value, 0));
        static_cast<GtkShell*>(self)->handle_page_message(json ? json.get() : "", value, reply);
        return TRUE;
    };
    g_signal_connect(content, "script-message-with-reply-received::corvane", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, nullptr));
    g_object_unref(content);
    g_object_unref(context);  // the view keeps both
    if (!view_) {
        *error = "cannot create the web view";
        return false;
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // As prefer_cpu_rendering, for a process that did not call it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    const std::string uri = std::string(kPageOrigin) + options_.window.content_path;
    webkit_web_view_load_uri(view_, uri.c_str());
    return true;
}

void GtkShell::create_window() {
    const WindowSettings& config = options_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, config.label.c_str());
    gtk_window_set_role(window, config.label.c_str());
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_focus_on_map(window, config.focused);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    // The notice sits above the page and stays hidden until there is something to say.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    notice_ = gtk_label_new("");
    gtk_widget_set_name(notice_, "notice");
    gtk_label_set_line_wrap(GTK_LABEL(notice_), TRUE);
    gtk_label_set_selectable(GTK_LABEL(notice_), TRUE);
    gtk_widget_set_no_show_all(notice_, TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "#notice { background-color: #fff3cd; color: #5c3c00; padding: 10px 16px; font-weight: bold; }", -1,
        nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(notice_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_box_pack_start(GTK_BOX(column), notice_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);
    const auto on_destroy = +[](GtkWidget*, gpointer self) { static_cast<GtkShell*>(self)->window_destroyed(); };
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // SIGTERM and SIGINT close the window as its close button does; Ctrl-C is told apart.
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            if (shell->window_) gtk_window_close(GTK_WINDOW(shell->window_));
            return G_SOURCE_CONTINUE;
        },
        this);
    g_unix_signal_add(
        SIGINT,
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            shell->exit_cause_ = ExitCause::interrupt;
            if (shell->window_) gtk_window_close(GTK_WINDOW(shell->window_));
            return G_SOURCE_CONTINUE;
        },
        this);

    if (config.visible) {
        gtk_widget_show_all(window_);
        if (config.focused) gtk_window_present(window);
    }
}

void GtkShell::handle_page_message(const std::string& json, JSCValue* value, WebKitScriptMessageReply* reply) {
    const auto request = parse_bridge_request(json);
    if (!request) {
        webkit_script_message_reply_return_error_message(reply, "not a bridge request");
        return;
    }
    JSCContext* context = jsc_value_get_context(value);
    const auto resolve = [&](const std::string& result_json) {
        GObjectPtr<JSCValue> result(jsc_value_new_from_json(context, result_json.c_str()));
        if (!result) {
            webkit_script_message_reply_return_error_message(reply, "the result is not JSON");
            return;
        }
        webkit_script_message_reply_return_value(reply, result.get());
    };

    if (const auto* invoke = std::get_if<InvokeRequest>(&*request)) {
        const CommandReply answer = options_.on_command ? options_.on_command(invoke->command)
                                                        : CommandReply{false, "no command handler"};
        if (answer.accepted)
            resolve(answer.text);
        else
            webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    } else if (const auto* emitted = std::get_if<EmitRequest>(&*request)) {
        std::vector<EventCallback> callbacks;
        {
            std::lock_guard guard(subscribers_lock_);
            if (auto it = subscribers_.find(emitted->event); it != subscribers_.end()) callbacks = it->second;
        }
        for (auto& callback : callbacks) callback(emitted->payload);
        resolve("null");
    } else if (const auto* clipboard = std::get_if<ClipboardRequest>(&*request)) {
        if (options_.write_clipboard && options_.write_clipboard(clipboard->text))
            resolve("null");
        else
            webkit_script_message_reply_return_error_message(reply, "the clipboard could not be written");
    }
}

void GtkShell::emit(std::string_view event, std::string_view payload_json) {
    struct Delivery {
        GtkShell* shell;
        std::string script;
    };
    // Default priority rather than idle: events stay in order and are not starved by redraws.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
            if (WebKitWebView* view = delivery->shell->view_)
                webkit_web_view_evaluate_javascript(view, delivery->script.data(),
                                                    static_cast<gssize>(delivery->script.size()), nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        new Delivery{this, deliver_event_script(event, payload_json)}, nullptr);
}

void GtkShell::show_notice(std::string text) {
    struct Notice {
        GtkShell* shell;
        std::string text;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
            GtkWidget* label = notice->shell->window_ ? notice->shell->notice_ : nullptr;
            if (!label) return G_SOURCE_REMOVE;
            gtk_label_set_text(GTK_LABEL(label), notice->text.c_str());
            gtk_widget_set_visible(label, !notice->text.empty());
            return G_SOURCE_REMOVE;
        },
        new Notice{this, std::move(text)}, nullptr);
}

void GtkShell::subscribe(std::string event, EventCallback callback) {
    std::lock_guard guard(subscribers_lock_);
    subscribers_[std::move(event)].push_back(std::move(callback));
}

int GtkShell::run(std::function<void(ExitCause)> on_exit_requested) {
    on_exit_requested_ = std::move(on_exit_requested);
    if (window_) gtk_main();
    return 0;
}

void GtkShell::window_destroyed() {
    window_ = nullptr;
    view_ = nullptr;
    notice_ = nullptr;
    // The one window was the last: exit has been requested.
    if (on_exit_requested_) on_exit_requested_(exit_cause_);
    gtk_main_quit();
}

}  // namespace corvane::shell::gtk
