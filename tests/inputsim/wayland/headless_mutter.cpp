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
// starts PipeWire, mutter and the portal. WirePlumber, which links the screen cast to its
// readers, gives up at once when PipeWire is not listening yet: it starts after.
constexpr const char* kRigScript = R"(
dir=$1
dbus-update-activation-environment XDG_RUNTIME_DIR WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
pipewire >"$dir/pipewire.log" 2>&1 &
while [ ! -S "$dir/pipewire-0" ]; do sleep 0.05; done
wireplumber >"$dir/wireplumber.log" 2>&1 &
mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display mutter >"$dir/mutter.log" 2>&1 &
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

// Whether name has an owner on the bus at address.
bool owned(const std::string& address, const char* name) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return has;
}

}  // namespace

bool HeadlessMutter::installed() {
    return std::system("command -v mutter pipewire wireplumber dbus-run-session dbus-update-activation-environment "
                       "gst-launch-1.0 >/dev/null 2>&1") == 0 &&
           access(kPortal, X_OK) == 0 && access(kPortalGnome, X_OK) == 0;
}

std::unique_ptr<HeadlessMutter> HeadlessMutter::start(std::string* error) {
    char templ[] = "/tmp/corvane-mutter-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        *error = "mkdtemp failed";
        return nullptr;
    }
    const std::string dir = templ;
    chmod(dir.c_str(), 0700);
    std::ofstream(dir + "/rig.sh") << kRigScript;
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
        unsetenv("DISPLAY");
        const std::string script = dir + "/rig.sh";
        execlp("dbus-run-session", "dbus-run-session", "--", "sh", script.c_str(), dir.c_str(),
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
