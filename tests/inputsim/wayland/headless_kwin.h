// A private headless KWin for tests: `kwin_wayland --virtual` on a session bus of its own.
// The installed binary carries a file capability that sandboxes may refuse, so a copy of it
// runs (still named kwin_wayland). KWin offers fake input only to a program named in a
// desktop entry; the rig writes one for the given executable.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

class HeadlessKwin {
public:
    // Whether kwin_wayland and dbus-run-session are on PATH; tests skip without them.
    static bool installed();

    // Starts KWin with desktop entries granting fake input to the trusted programs and, when
    // layout is not empty, that keyboard layout (an XKB layout name such as "de"), and
    // waits (bounded) until its socket accepts clients. Null, with the reason in *error.
    static std::unique_ptr<HeadlessKwin> start(const std::vector<std::string>& trusted_programs, std::string* error,
                                               const std::string& layout = "");
    ~HeadlessKwin();  // terminates KWin and its bus, reaps them and removes the directory

    HeadlessKwin(const HeadlessKwin&) = delete;
    HeadlessKwin& operator=(const HeadlessKwin&) = delete;

    // The absolute path of the Wayland socket (a valid WAYLAND_DISPLAY), and the address of
    // KWin's session bus (a valid DBUS_SESSION_BUS_ADDRESS).
    const std::string& socket() const { return socket_; }
    const std::string& bus() const { return bus_; }
    std::string log() const;

private:
    HeadlessKwin(pid_t pid, std::string dir) : pid_(pid), dir_(std::move(dir)), socket_(dir_ + "/wayland-kwin") {}
    pid_t pid_;
    std::string dir_;
    std::string socket_;
    std::string bus_;
};

}  // namespace corvane::test
