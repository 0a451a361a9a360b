// A private headless GNOME for tests: mutter with a virtual monitor, PipeWire, and
// xdg-desktop-portal with its GNOME backend, all on a session bus of their own. The test
// answers the portal's dialog through mutter's own remote desktop interface (MutterHand).
// Plain mutter always has the US layout; gnome-shell in its place takes its layout from the
// rig's own settings, as a GNOME session does.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace corvane::test {

class HeadlessMutter {
public:
    // Whether mutter, pipewire, dbus-run-session and the portal with its GNOME backend are
    // installed; tests skip without them.
    static bool installed();
    // Whether gnome-shell is installed too, for start_gnome_shell.
    static bool gnome_shell_installed();

    // Starts the rig and waits (bounded) until mutter's socket accepts clients and the
    // portal answers on the bus. This process's DBUS_SESSION_BUS_ADDRESS then points at
    // the rig's bus, so that the programs it starts use it. Null, with the reason in
    // *error, on failure.
    static std::unique_ptr<HeadlessMutter> start(std::string* error);
    // The same with gnome-shell as the compositor, its one input source the XKB layout
    // named (org.gnome.desktop.input-sources in a settings keyfile of the rig's own).
    static std::unique_ptr<HeadlessMutter> start_gnome_shell(const std::string& xkb_layout, std::string* error);
    ~HeadlessMutter();  // ends the rig's processes and removes its directory

    HeadlessMutter(const HeadlessMutter&) = delete;
    HeadlessMutter& operator=(const HeadlessMutter&) = delete;

    // The absolute path of the Wayland socket (a valid WAYLAND_DISPLAY).
    const std::string& socket() const { return socket_; }
    // XDG_RUNTIME_DIR of the rig (PipeWire's socket is there).
    const std::string& runtime_dir() const { return dir_; }
    // The virtual monitor's connector name and size.
    static constexpr const char* kMonitor = "Meta-0";
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;
    std::string log() const;

    // gnome-shell opens its overview at start, which keeps the keyboard's focus from every
    // window: closes it (org.gnome.Shell's OverviewActive) when it is open. Whether it is
    // closed now; true on plain mutter, which has none.
    bool close_overview();

private:
    static std::unique_ptr<HeadlessMutter> start_compositor(const char* compositor, const std::string& xkb_layout,
                                                            std::string* error);
    HeadlessMutter(pid_t group, std::string dir) : group_(group), dir_(std::move(dir)), socket_(dir_ + "/mutter") {}
    pid_t group_;
    std::string dir_;
    std::string bus_;
    bool shell_ = false;
    std::string socket_;
};

}  // namespace corvane::test
