// The test's hand and eye on a headless mutter: a session of mutter's own remote desktop
// interface (org.gnome.Mutter.RemoteDesktop) with a screen cast of the monitor, which types
// keys, clicks at places on the screen and takes its picture, the way a person answers a
// dialog. The session lives as long as this object's bus connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace corvane::test {

struct Screen {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // row by row, 3 bytes a pixel
    std::uint32_t at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    }
};

class MutterHand {
public:
    // On the session bus of DBUS_SESSION_BUS_ADDRESS, casting the monitor named connector
    // through the PipeWire of runtime_dir; its keyboard and pointer have sent a first event
    // (the seat's clients get them once it has arrived). Null, with the reason in *error.
    static std::unique_ptr<MutterHand> open(const std::string& connector, const std::string& runtime_dir,
                                            std::string* error);
    ~MutterHand();

    // Presses and releases an evdev key code; false when mutter refused.
    bool tap(std::uint32_t evdev_code);
    // Moves the pointer to (x, y) on the monitor.
    bool move_to(double x, double y);
    // Moves the pointer to (x, y) on the monitor and clicks the left button.
    bool click(double x, double y);
    // The monitor's picture now (a frame from the screen cast); nothing on failure.
    std::optional<Screen> picture(int width, int height);

private:
    MutterHand(GDBusConnection* bus) : bus_(bus) {}
    bool key(std::uint32_t evdev_code, bool pressed);
    bool call_session(const char* method, void* parameters);
    GDBusConnection* bus_;
    std::string session_;
    std::string cast_session_;
    std::string stream_;
    std::uint32_t node_ = 0;
    std::string runtime_dir_;
};

}  // namespace corvane::test
