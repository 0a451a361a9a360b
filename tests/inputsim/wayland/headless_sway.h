// A private headless sway for tests. sway refuses to run as root, so under root it runs as
// nobody (uid 65534) with a runtime directory of its own (mode 0700); clients running as
// root still reach its socket.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace corvane::test {

class HeadlessSway {
public:
    // Whether a sway binary is on PATH; tests skip without one.
    static bool installed();

    // Starts sway and waits (bounded) until its socket accepts clients. Null, with the
    // reason in *error, when it could not be started. config_lines (each ending in a newline)
    // are added to its configuration, for example "input * xkb_layout de\n".
    static std::unique_ptr<HeadlessSway> start(std::string* error, const std::string& config_lines = "");
    ~HeadlessSway();  // terminates sway, reaps it and removes its directory

    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    // The absolute path of the Wayland socket (a valid WAYLAND_DISPLAY).
    const std::string& socket() const { return socket_; }
    // The path of sway's IPC socket (a valid SWAYSOCK for swaymsg), empty if it has none.
    std::string ipc_socket() const;
    // sway's own output, for failure messages.
    std::string log() const;

private:
    HeadlessSway(pid_t pid, std::string dir, std::string socket)
        : pid_(pid), dir_(std::move(dir)), socket_(std::move(socket)) {}
    pid_t pid_;
    std::string dir_;
    std::string socket_;
};

// A shell command's standard output (bounded to 5 s), or nothing when it failed: the
// Wayland tools the tests read the compositor with (swaymsg, grim, wl-paste, wl-copy).
std::optional<std::string> command_output(const std::string& command);

}  // namespace corvane::test
