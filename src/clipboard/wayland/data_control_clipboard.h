// The clipboard on Wayland compositors that offer data control (wlroots compositors, KWin):
// a connection of our own, served by one thread that owns every Wayland object, so that
// the text we set is handed out even while no call of ours is running.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace corvane::clipboard::wayland {

class DataControlClipboard {
public:
    // Connects to socket (a name in XDG_RUNTIME_DIR or an absolute path). Null, with the
    // reason in *error, when the compositor cannot be reached or offers no data control.
    static std::unique_ptr<DataControlClipboard> connect(const std::string& socket, std::string* error);
    ~DataControlClipboard();

    // The clipboard's text, or nothing when it holds no text, the connection is gone, or the
    // owner does not hand it over in time.
    std::optional<std::string> get_text();

    // Makes text the clipboard's content; false when the connection is gone.
    bool set_text(const std::string& text);

    struct Session;

private:
    explicit DataControlClipboard(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

}  // namespace corvane::clipboard::wayland
