#include "headless_mutter.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
constexpr auto kStopTimeout = 3s;
constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kPortalGnome = "/usr/libexec/xdg-desktop-portal-gnome";

// Runs under dbus-run-session: tells the test its bus, hands the Wayland session to the
// services the bus starts (the portal's GNOME backend draws its dialog on mutter), then
// starts PipeWire, the compositor ($2: mutter or gnome-shell) and the portal. WirePlumber,
// which links the screen cast to its readers, gives up at once when PipeWire is not
// listening yet: it starts after. gnome-shell's login manager needs a system bus at start and
// a test has none: it gets the rig's bus, where it finds no logind and goes on without one.
constexpr const char* kRigScript = R"(
dir=$1
dbus-update-activation-environment XDG_RUNTIME_DIR WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  XDG_CONFIG_HOME GSETTINGS_BACKEND
pipewire >"$dir/pipewire.log" 2>&1 &
while [ ! -S "$dir/pipewire-0" ]; do sleep 0.05; done
wireplumber >"$dir/wireplumber.log" 2>&1 &
DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS \
  "$2" --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display mutter >"$dir/mutter.log" 2>&1 &
while [ ! -S "$dir/mutter" ]; do sleep 0.05; done
)"
R"(/usr/libexec/xdg-desktop-portal -r >"$dir/portal.log" 2>&1 &
echo "$DBUS_SESSION_BUS_ADDRESS" >"$dir/bus.new" && mv "$dir/bus.new" "$dir/bus"
wait
)";

bool accepts_clients(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) return false;
    const bool ok = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return ok;
}

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// One call on a connection of its own to the bus at address: its reply, or null.
GVariant* call_on_own_connection(const std::string& address, const char* name, const char* path,
                                 const char* interface, const char* method, GVariant* parameters,
                                 const GVariantType* reply_type) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) {
        g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

// Whether name has an owner on the bus at address.
bool owned(const std::string& address, const char* name) {
    GVariant* reply =
        call_on_own_connection(address, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"));
    gboolean has = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    return has;
}

}  // namespace

bool HeadlessMutter::installed() {
    return std::system("command -v mutter pipewire wireplumber dbus-run-session dbus-update-activation-environment "
                       "gst-launch-1.0 >/dev/null 2>&1") == 0 &&
           access(kPortal, X_OK) == 0 && access(kPortalGnome, X_OK) == 0;
}

bool HeadlessMutter::gnome_shell_installed() {
    return installed() && std::system("command -v gnome-shell >/dev/null 2>&1") == 0;
}

std::unique_ptr<HeadlessMutter> HeadlessMutter::start(std::string* error) {
    return start_compositor("mutter", "", error);
}

std::unique_ptr<HeadlessMutter> HeadlessMutter::start_gnome_shell(const std::string& xkb_layout, std::string* error) {
    return start_compositor("gnome-shell", xkb_layout, error);
}

std::unique_ptr<HeadlessMutter> HeadlessMutter::start_compositor(const char* compositor, const std::string& xkb_layout,
                                                                 std::string* error) {
    char templ[] = "/tmp/corvane-mutter-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        *error = "mkdtemp failed";
        return nullptr;
    }
    const std::string dir = templ;
    chmod(dir.c_str(), 0700);
    std::ofstream(dir + "/rig.sh") << kRigScript;
    // GLib's keyfile settings backend reads $XDG_CONFIG_HOME/glib-2.0/settings/keyfile, so
    // the rig's settings are its own and never the machine's dconf.
    const std::string config = dir + "/config";
    std::filesystem::create_directories(config + "/glib-2.0/settings");
    if (!xkb_layout.empty())
        std::ofstream(config + "/glib-2.0/settings/keyfile")
            << "[org/gnome/desktop/input-sources]\nsources=[('xkb', '" << xkb_layout << "')]\n";
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        // A process group of its own, ended as a whole; and it dies with the test.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const std::string log = dir + "/rig.log";
        if (FILE* out = std::freopen(log.c_str(), "w", stdout)) dup2(fileno(out), STDERR_FILENO);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "mutter", 1);
        setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        unsetenv("DISPLAY");
        const std::string script = dir + "/rig.sh";
        execlp("dbus-run-session", "dbus-run-session", "--", "sh", script.c_str(), dir.c_str(), compositor,
               static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    std::unique_ptr<HeadlessMutter> mutter(new HeadlessMutter(pid, dir));

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    std::string bus;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            mutter->group_ = -1;
            *error = "the rig ended at start: " + mutter->log();
            return nullptr;
        }
        if (bus.empty()) bus = read_line(dir + "/bus");
        if (!bus.empty() && accepts_clients(mutter->socket_) &&
            owned(bus, "org.gnome.Mutter.RemoteDesktop") && owned(bus, "org.freedesktop.portal.Desktop")) {
            setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            mutter->bus_ = bus;
            mutter->shell_ = std::string_view(compositor) == "gnome-shell";
            return mutter;
        }
        std::this_thread::sleep_for(50ms);
    }
    *error = "the rig did not come up within 30 s: " + mutter->log();
    return nullptr;
}

std::string HeadlessMutter::log() const {
    std::stringstream text;
    for (const char* name : {"rig.log", "mutter.log", "portal.log", "pipewire.log", "wireplumber.log"}) {
        std::ifstream in(dir_ + "/" + name);
        text << "--- " << name << "\n";
        // An empty file would put the stream in a failed state and hide the rest.
        if (in.peek() != std::ifstream::traits_type::eof()) text << in.rdbuf();
    }
    return text.str();
}

bool HeadlessMutter::close_overview() {
    if (!shell_) return true;
    const auto property = [this](const char* method, GVariant* parameters, const GVariantType* type) {
        return call_on_own_connection(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                                      method, parameters, type);
    };
    GVariant* reply =
        property("Get", g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), G_VARIANT_TYPE("(v)"));
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool open = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    if (!open) return true;
    GVariant* closed = g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE));
    if (GVariant* reply_to_set = property("Set", closed, nullptr)) g_variant_unref(reply_to_set);
    return false;
}

HeadlessMutter::~HeadlessMutter() {
    if (group_ > 0) {
        kill(-group_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        bool reaped = false;
        while (!(reaped = waitpid(group_, nullptr, WNOHANG) == group_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // Whatever of the group is still there (the bus's own services too).
        kill(-group_, SIGKILL);
        if (!reaped) waitpid(group_, nullptr, 0);
    }
    // The document portal's FUSE mount outlives a killed portal.
    umount2((dir_ + "/doc").c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace corvane::test
