// An independent X client that sees what reaches the server: a full-screen
// override-redirect window with keyboard focus, on its own connection, recording pointer
// motion, buttons and keys. It never includes Xlib in its header so that tests can use
// names (KeyPress, ButtonPress) that Xlib defines as macros.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace corvane::test {

struct Watched {
    enum class Kind { Motion, ButtonDown, ButtonUp, KeyDown, KeyUp };
    Kind kind;
    unsigned detail = 0;       // button number or keycode
    int x = 0;                 // root coordinates
    int y = 0;
    unsigned long time = 0;    // server time, ms
    std::string keysym;        // unshifted keysym name of a key event
    // What an application reads from a key press (XLookupString with the event's state):
    // the keysym's name, its character as UTF-8 (empty for none) and the modifier state.
    std::string typed = {};
    std::string text = {};
    unsigned state = 0;
    bool operator==(const Watched& o) const { return kind == o.kind && detail == o.detail; }
};

std::string to_string(const Watched& event);

class XWatcher {
public:
    // Opens its own connection to DISPLAY, maps the window and waits until it is
    // viewable and focused. Null when no server is reachable.
    static std::unique_ptr<XWatcher> open();
    ~XWatcher();

    // Events seen since the last call, waiting up to timeout for done() to be satisfied
    // by them. Returns whatever arrived, satisfied or not.
    std::vector<Watched> collect(const std::function<bool(const std::vector<Watched>&)>& done,
                                 std::chrono::milliseconds timeout);
    // Waits until n events arrived (or the timeout passed).
    std::vector<Watched> collect(std::size_t n, std::chrono::milliseconds timeout);
    // Everything that arrives within the quiet period: for checking that nothing came.
    std::vector<Watched> collect_for(std::chrono::milliseconds period);
    // Drops what has arrived so far, after a round trip so that earlier posts are in.
    void discard();

    struct Position {
        int x;
        int y;
        bool operator==(const Position&) const = default;
    };
    std::optional<Position> pointer();
    // Places the pointer independently of the code under test.
    void warp(int x, int y);

private:
    XWatcher(_XDisplay* display, unsigned long window) : display_(display), window_(window) {}
    void read_pending(std::vector<Watched>& out);
    bool wait_readable(std::chrono::steady_clock::time_point deadline);

    _XDisplay* display_;
    unsigned long window_;
};

}  // namespace corvane::test
