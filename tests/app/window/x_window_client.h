// An independent X client for the window tests: finds a top-level window by its title,
// reads its geometry and properties, takes its picture, clicks into it with XTest and
// asks it to close the way a window manager does. Xlib stays out of this header.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"

struct _XDisplay;

namespace corvane::test {

class XWindowClient {
public:
    static std::unique_ptr<XWindowClient> open();
    ~XWindowClient();

    // A viewable top-level window whose WM_NAME is `title`, if there is one now.
    std::optional<unsigned long> find_viewable(const std::string& title);

    struct Geometry {
        int x, y, width, height;  // position in root coordinates
    };
    Geometry geometry(unsigned long window);
    std::optional<std::string> string_property(unsigned long window, const std::string& name);
    // The icon pixmap of WM_HINTS, as a window manager without _NET_WM_ICON shows it.
    std::optional<Picture> icon(unsigned long window);
    std::pair<int, int> screen_size();

    Picture picture(unsigned long window);
    // A part of it, in window coordinates.
    Picture picture(unsigned long window, int x, int y, int width, int height);
    // Moves the pointer to root coordinates and clicks button 1.
    void click(int x, int y);
    // WM_DELETE_WINDOW through WM_PROTOCOLS, as a window manager's close button sends it.
    void request_close(unsigned long window);

private:
    explicit XWindowClient(_XDisplay* display) : display_(display) {}
    Picture read_drawable(unsigned long drawable, int x, int y, unsigned width, unsigned height);
    _XDisplay* display_;
};

}  // namespace corvane::test
